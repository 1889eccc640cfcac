// The world channel on descriptor 3 around start-up: commands before `start`
// set up the world, start-up waits for `start`, and its reply waits for
// afterStartup.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "sim_support.h"

namespace {

class Channel {
 public:
  Channel() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Either end may have landed on 3 itself: move both out of the way first.
    fd_ = fcntl(ends[0], F_DUPFD, 10);
    int worldEnd = fcntl(ends[1], F_DUPFD, 10);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(dup2(worldEnd, 3), 3);
    close(worldEnd);
  }
  ~Channel() { close(fd_); }

  void send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next reply line; a reply missing for 20 s fails the test with what
  // came of it.
  std::string reply() {
    std::string line;
    char c;
    for (pollfd p{fd_, POLLIN, 0};;) {
      if (poll(&p, 1, 20000) <= 0) {
        ADD_FAILURE() << "no world reply within 20 s; got: " << (line.empty() ? "nothing" : line);
        return line;
      }
      if (read(fd_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  bool replyWaiting() {
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }

 private:
  int fd_ = -1;
};

TEST(SimChannel, StartUpWaitsForTheWorld) {
  static bool ran = false;
  if (std::exchange(ran, true)) GTEST_SKIP() << "start-up happens once per process";
  Channel world;
  simtest::Latch beforeDone;
  simtest::Latch mayFinish;
  std::thread main([&] {
    platform::beforeStartup();
    beforeDone.open();
    mayFinish.wait();
    platform::afterStartup();
    platform::runLoopRun();
  });
  const std::thread::id mainId = main.get_id();
  main.detach();

  world.send("# set-up\n\nmodstate 0x20002\nbogus\n");
  EXPECT_EQ(world.reply(), "ok");
  EXPECT_EQ(world.reply(), "error: unknown command 'bogus'");
  EXPECT_EQ(platform::eventSourceFlagsState(0), 0x20002u);

  world.send("start\n");
  beforeDone.wait();
  EXPECT_FALSE(world.replyWaiting());  // start-up is not finished yet
  mayFinish.open();
  EXPECT_EQ(world.reply(), "ok");

  // The main loop is served now. (No `sync` here: in a process started by
  // beforeStartup it also waits for a standard input reader, which this test
  // has not got.)
  std::thread::id jobRanOn;
  std::thread::id handlerRanOn;
  platform::dispatchMainAsync([&] { jobRanOn = std::this_thread::get_id(); });
  platform::addWorkspaceObserver(platform::WorkspaceNotification::didWake,
                                 [&](const std::string&) { handlerRanOn = std::this_thread::get_id(); });
  world.send("wake did\nstart\n");
  EXPECT_EQ(world.reply(), "ok");
  EXPECT_EQ(jobRanOn, mainId);
  EXPECT_EQ(handlerRanOn, mainId);
  EXPECT_EQ(world.reply(), "error: already started");
}

}  // namespace
