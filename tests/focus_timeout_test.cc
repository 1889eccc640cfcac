// An application that hangs must cost a focus request a few of our short
// messaging time-outs, never the system's default of about six seconds.
#include <chrono>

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

}  // namespace
