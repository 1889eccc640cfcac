/*
 * Runs the simulator child and talks to it over three channels: world commands, each answered by
 * one reply line, raw bytes on standard input, and line readers on standard output and standard
 * error. out and err first send "sync" and wait for its reply before taking the complete lines
 * that have arrived; outNow skips that wait. Every event line taken from standard output is
 * checked against the protocol schema. The exit status is kept once collected, and the destructor
 * kills the child only while none has been.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "support/json_schema.h"

namespace testing_support {

namespace {

// The last part of a stream for a failure message.
std::string tail(const std::string& text) {
  // Only the last 2000 bytes go into a failure message, behind "..." when cut.
  constexpr size_t kShown = 2000;
  if (text.empty()) return "nothing";
  if (text.size() <= kShown) return "\n" + text;
  return "\n..." + text.substr(text.size() - kShown);
}

}  // namespace

SimProcess::SimProcess(bool merged, bool nonBlockingOutput) : merged_(merged) {
  simchild::Launch launch;
  launch.path = QAVEX_KEYS_SIM;
  launch.error = merged ? simchild::Sink::merged : simchild::Sink::pipe;
  launch.nonBlockingOutput = nonBlockingOutput;
  child_ = simchild::startSim(launch);
  if (child_.pid < 0) ADD_FAILURE() << "cannot start " << QAVEX_KEYS_SIM << ": " << strerror(errno);
  out_.fd = child_.output;
  err_.fd = child_.error;
  world_.fd = child_.world;
}

SimProcess::~SimProcess() {
  // status_ stays -1 until waitExit collects a status, so a child never waited for is killed here.
  if (child_.pid > 0 && status_ < 0) simchild::killChild(child_.pid);
  simchild::closeAll(child_);
}

std::string SimProcess::world(std::string_view command) {
  std::string line(command);
  line += '\n';
  if (!simchild::writeAll(child_.world, line)) {
    ADD_FAILURE() << "world channel closed at: " << command << seenSoFar();
    return "";
  }
  std::string why;
  // why receives the reason a reply is missing, for the failure message.
  std::optional<std::string> reply = simchild::readLine(world_, simchild::kLineLimit, &why);
  if (!reply) {
    ADD_FAILURE() << "no world reply to: " << command << " (" << why << ")" << seenSoFar();
    return "";
  }
  return *reply;
}

void SimProcess::start(const std::vector<std::string>& setup) {
  EXPECT_EQ(world("clock manual"), "ok");
  for (const std::string& command : setup) {
    std::string reply = world(command);
    // A reply starting with "error" marks a setup command the simulator rejected.
    EXPECT_EQ(reply.rfind("error", 0), std::string::npos) << command << " -> " << reply;
  }
  EXPECT_EQ(world("start"), "ok");
}

void SimProcess::input(std::string_view bytes) {
  // The helper may have ended; tests check its status.
  simchild::writeAll(child_.input, bytes);
}

void SimProcess::closeInput() {
  if (child_.input >= 0) close(child_.input);
  // -1 marks the descriptor closed, so a second call closes nothing.
  child_.input = -1;
}

void SimProcess::closeOutput() {
  closeStandardOutput();
  if (child_.error >= 0) close(child_.error);
  // The reader's descriptor is cleared too, so later reads do not touch the closed descriptor.
  child_.error = err_.fd = -1;
}

void SimProcess::closeStandardOutput() {
  if (child_.output >= 0) close(child_.output);
  child_.output = out_.fd = -1;
}

bool SimProcess::setOutputPipeSize(int bytes) {
#ifdef F_SETPIPE_SZ
  // Linux may round the room up, so success means at least the requested size was granted.
  return fcntl(child_.output, F_SETPIPE_SZ, bytes) >= bytes;
#else
  (void)bytes;
  return false;
#endif
}

std::string SimProcess::seenSoFar() {
  simchild::readAvailable(out_);
  simchild::readAvailable(err_);
  std::string text = "\nunread on stdout: " + tail(out_.pending);
  if (!merged_) text += "\nunread on stderr: " + tail(err_.pending);
  // A world reply cut off mid-line is shown as well.
  if (!world_.pending.empty()) text += "\npartial world reply: " + world_.pending;
  return text;
}

std::vector<std::string> SimProcess::drainEvents() {
  std::vector<std::string> lines = simchild::availableLines(out_);
  for (const std::string& line : lines) {
    // Merged with standard error, log lines share the stream; none of them
    // starts with a brace.
    if (merged_ && line.rfind('{', 0) != 0) continue;
    std::string problem = eventLineProblem(line);
    if (!problem.empty()) ADD_FAILURE() << "not an event line (" << problem << "): " << line;
  }
  return lines;
}

std::vector<std::string> SimProcess::out() {
  // Unlike outNow, waits for the world "sync" reply before draining.
  EXPECT_EQ(world("sync"), "ok");
  return drainEvents();
}

std::vector<std::string> SimProcess::err() {
  EXPECT_EQ(world("sync"), "ok");
  return simchild::availableLines(err_);
}

std::vector<std::string> SimProcess::outNow() { return drainEvents(); }

int SimProcess::waitExit() {
  if (status_ >= 0) return status_;
  std::optional<int> status = simchild::waitExit(child_.pid);
  if (!status) {
    // Dividing kLineLimit's count by 1000 turns milliseconds into the seconds shown.
    ADD_FAILURE() << "qavex-keys-sim did not exit within "
                  << simchild::kLineLimit.count() / 1000 << " s" << seenSoFar();
    simchild::killChild(child_.pid);
    // A child that had to be killed reports 128 plus the signal, 137 for SIGKILL.
    status = 128 + SIGKILL;
  }
  status_ = *status;
  return status_;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone trailing backslash is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'x':
        // \x needs two characters after it; with fewer, "\x" is dropped and the rest copied, so
        // "a\x4" becomes "a4".
        if (i + 2 < text.size()) {
          // Two hex digits give one byte, e.g. "\x41" gives 'A'.
          out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        }
        break;
      // Any other escaped character, backslash included, loses its backslash: "\q" becomes "q".
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace testing_support
