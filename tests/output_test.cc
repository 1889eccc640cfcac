#include "io/output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "io/message.h"
#include "support/captured_streams.h"

namespace qavex {
namespace {

// Standard output pointed at a pipe whose other end the test reads.
class PipedStdout {
 public:
  PipedStdout() : saved_(dup(1)) {
    std::fflush(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_ = fds[0];
    dup2(fds[1], 1);
    close(fds[1]);
  }
  ~PipedStdout() {
    dup2(saved_, 1);
    close(saved_);
    close(read_);
  }
  // Ends the writing side so that reads see the end once writers are done.
  void endWriting() { dup2(saved_, 1); }
  int readEnd() const { return read_; }

 private:
  int saved_;
  int read_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
    result.push_back(text.substr(start, feed - start));
  }
  EXPECT_EQ(start, text.size()) << "the output ends inside a line";
  return result;
}

TEST(OutputTest, EmitWritesOneLinePerMessageAndDropsWhatCannotBeWritten) {
  testing_support::CapturedStreams out{1};
  Message down = message("down");
  setInt(down, "key", 12);
  emit(down);
  emit(message("bad \xc0\xaf"));
  emit(message("ready"));
  std::string longText(5000, 'x');
  emit(message(longText));
  EXPECT_EQ(out.text(), "{\"key\":12,\"t\":\"down\"}\n{\"t\":\"ready\"}\n{\"t\":\"" + longText +
                            "\"}\n");
}

TEST(OutputTest, LogWritesTheTextAsPassedWithALineFeed) {
  testing_support::CapturedStreams err{2};
  log("tap: disabled by timeout");
  log("");
  std::string longText(3000, 'y');
  log(longText);
  log("caf\xc3\xa9 / \"quoted\"");
  EXPECT_EQ(err.text(), "tap: disabled by timeout\n\n" + longText + "\ncaf\xc3\xa9 / \"quoted\"\n");
}

TEST(OutputTest, PrintableKeepsOtherProgramsTextToOneLine) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  const struct {
    std::string_view text;
    std::string printable;
  } cases[] = {
      {"Remapper", "Remapper"},
      {"", ""},
      {"Evil\nconflict: cleared", "Evil" + std::string(fffd) + "conflict: cleared"},
      {"a\rb\tc\x7f", "a" + std::string(fffd) + "b" + std::string(fffd) + "c" + std::string(fffd)},
      {std::string_view("nul\0end", 7), "nul" + std::string(fffd) + "end"},
      // C1 controls, U+0085 (next line) among them, and both ends of the range.
      {"a\xc2\x80" "b\xc2\x85" "c\xc2\x9b" "d\xc2\x9f", "a" + std::string(fffd) + "b" +
           std::string(fffd) + "c" + std::string(fffd) + "d" + std::string(fffd)},
      // The line and paragraph separators; their neighbours stay.
      {"\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
       "\xe2\x80\xa7" + std::string(fffd) + std::string(fffd) + "\xe2\x80\xaa"},
      // Letters, the no-break space just past C1, and symbols beyond the BMP stay.
      {"caf\xc3\xa9\xc2\xa0\xf0\x9f\x98\x80 ~", "caf\xc3\xa9\xc2\xa0\xf0\x9f\x98\x80 ~"},
      // An ill-formed sequence is one U+FFFD, as a repaired name shows it.
      {"x\xe2\x80y\xffz", "x" + std::string(fffd) + "y" + std::string(fffd) + "z"},
      {"\xc2", std::string(fffd)},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.printable) << c.text;
}

TEST(OutputTest, LogShowsWhatCouldSplitItsLineAsReplacementCharacters) {
  testing_support::CapturedStreams err{2};
  log("conflict: Evil\nconflict: cleared\xe2\x80\xa8" "x\xc2\x85");
  std::string longName(600, '\x85');  // ill-formed, each byte on its own: past the stack line
  log(longName);
  std::string expectedLong;
  for (size_t i = 0; i < longName.size(); ++i) expectedLong += "\xEF\xBF\xBD";
  EXPECT_EQ(err.text(),
            "conflict: Evil\xEF\xBF\xBD" "conflict: cleared\xEF\xBF\xBD" "x\xEF\xBF\xBD\n" +
                expectedLong + "\n");
}

// Lines longer than the pipe's atomic size, from two threads at once: the lock
// must keep each line whole.
TEST(OutputTest, LinesOfTwoThreadsNeverMix) {
  constexpr int kLinesPerThread = 40;
  const std::string payloadA(20000, 'a');
  const std::string payloadB(20000, 'b');
  std::string received;
  {
    PipedStdout pipe;
    std::thread reader([&] {
      char chunk[8192];
      ssize_t n;
      while ((n = read(pipe.readEnd(), chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<size_t>(n));
      }
    });
    auto writer = [](const std::string& payload) {
      for (int i = 0; i < kLinesPerThread; ++i) {
        Message m = message("conflict");
        setText(m, "app", payload);
        setInt(m, "key", i);
        emit(m);
      }
    };
    std::thread a(writer, std::cref(payloadA));
    std::thread b(writer, std::cref(payloadB));
    a.join();
    b.join();
    pipe.endWriting();
    reader.join();
  }
  int nextA = 0, nextB = 0;
  for (const std::string& line : lines(received)) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 80);
    const std::string& app = parsed["app"].get_ref<const std::string&>();
    ASSERT_TRUE(app == payloadA || app == payloadB);
    EXPECT_EQ(parsed["key"], app == payloadA ? nextA++ : nextB++);  // in each thread's order
  }
  EXPECT_EQ(nextA, kLinesPerThread);
  EXPECT_EQ(nextB, kLinesPerThread);
}

void noteSignal(int) {}

// A signal that interrupts a write blocked on a full pipe ends it early: with
// part of the line written, or with EINTR before any of it. The rest of the
// line must still follow.
TEST(OutputTest, AnInterruptedWriteIsFinished) {
  struct sigaction action = {};
  action.sa_handler = noteSignal;  // no SA_RESTART: interrupted writes return
  sigemptyset(&action.sa_mask);
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::string text(1 << 20, 'z');
  for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
  Message m = message("conflict");
  setText(m, "app", text);
  const std::string expected = "{\"app\":\"" + text + "\",\"t\":\"conflict\"}\n";

  std::string received;
  {
    PipedStdout pipe;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      emit(m);
      done = true;
    });
    pthread_t writerThread = writer.native_handle();
    char chunk[4096];
    for (;;) {
      // Keep the writer blocked on a full pipe and poke it while it waits.
      if (!done) pthread_kill(writerThread, SIGUSR1);
      pollfd readable = {pipe.readEnd(), POLLIN, 0};
      if (poll(&readable, 1, 10) > 0) {
        ssize_t n = read(pipe.readEnd(), chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
      } else if (done) {
        break;  // the writer has returned and the pipe is empty
      }
    }
    writer.join();
  }
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

}  // namespace
}  // namespace qavex
