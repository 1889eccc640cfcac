// An application that hangs must cost a focus request a few of our short
// messaging time-outs, never the system's default of about six seconds.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

double secondsFor(SimProcess& helper) {
  auto begin = std::chrono::steady_clock::now();
  helper.input("focus\n");
  EXPECT_EQ(helper.world("sync"), "ok");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

TEST(FocusTimeout, HungElementCostsAtMostFourShortTimeouts) {
  SimProcess helper;
  helper.start({"focus element role AXButton delay 10000"});
  helper.out();
  // Role, editable and settable each give up after 0.25 s.
  double seconds = secondsFor(helper);
  EXPECT_LT(seconds, 2.5);
  EXPECT_GE(seconds, 0.7);
  // It answered nothing in time, so whether it takes text cannot be told.
  EXPECT_EQ(helper.out(), std::vector<std::string>{
                              R"({"app":null,"id":null,"t":"focus","textField":null})"});
  EXPECT_EQ(helper.world("query ax"), "ax calls=4 created=2 released=2");
}

TEST(FocusTimeout, HungSystemGivesNoAnswer) {
  SimProcess helper;
  helper.start({"focus element role AXTextField", "focus slow 10000"});
  helper.out();
  double seconds = secondsFor(helper);
  EXPECT_LT(seconds, 2.5);
  EXPECT_EQ(helper.out(), std::vector<std::string>{
                              R"({"app":null,"id":null,"t":"focus","textField":null})"});
}

// Opening a Chromium-style application's tree stays within the same bound: a
// tree that never comes, an application slow to answer every question, and
// one that hangs outright each cost a request about a second at most.
TEST(FocusTimeout, OpeningATreeStaysWithinTheBound) {
  const std::string kNull = R"({"app":"Slack","id":null,"t":"focus","textField":null})";
  struct Case {
    const char* chromium;  // how the application is marked
    const char* delay;     // how long it takes to answer, in ms
    const char* sets;      // what query chromium says afterwards
  } cases[] = {
      // Looks at the bare web area until the next could run past the bound.
      {"chromium build 10000", "0", "chromium manual=1 enhanced=0 open=no"},
      // Four slow answers, then the set, leave no time for a look.
      {"chromium build 10000", "200", "chromium manual=1 enhanced=0 open=no"},
      // The tree opens as the set is answered: for the next request.
      {"chromium build 0 unsupported", "200", "chromium manual=1 enhanced=0 open=yes"},
      // Hung: not even the role comes, so there is nothing to open.
      {"chromium build 0", "10000", "chromium manual=0 enhanced=0 open=no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chromium) + " delay " + c.delay);
    SimProcess helper;
    helper.start({"process 600 app name Slack", std::string("process 600 ") + c.chromium,
                  "frontmost 600", std::string("focus element role AXTextArea delay ") + c.delay});
    helper.out();
    helper.input("open-trees\n");
    double seconds = secondsFor(helper);
    EXPECT_LT(seconds, 1.6);
    EXPECT_EQ(helper.out(), std::vector<std::string>{kNull});
    EXPECT_EQ(helper.world("query chromium 600"), c.sets);
    // Every element the request came to own, it gave back.
    std::string counts = helper.world("query ax");
    std::string created = counts.substr(counts.find(" created=") + 9);
    created = created.substr(0, created.find(' '));
    EXPECT_NE(counts.find(" released=" + created), std::string::npos) << counts;
  }
}

// The application is asked once: a request after one that waited for a tree
// in vain only looks.
TEST(FocusTimeout, ATreeThatNeverCameIsWaitedForOnce) {
  SimProcess helper;
  helper.start({"process 600 app name Slack", "process 600 chromium build 10000",
                "frontmost 600", "focus element role AXTextArea"});
  helper.out();
  helper.input("open-trees\n");
  EXPECT_GE(secondsFor(helper), 0.5);
  EXPECT_LT(secondsFor(helper), 0.5);
  EXPECT_EQ(helper.out().size(), 2u);
  EXPECT_EQ(helper.world("query chromium 600"), "chromium manual=1 enhanced=0 open=no");
}

}  // namespace
