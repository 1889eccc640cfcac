#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "support/json_schema.h"

namespace testing_support {

namespace {

constexpr int kReplyTimeoutMs = 20000;

void setCloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Whatever can be read from fd now, appended to pending, so that lines a
// failure message shows are still there for the checks after it.
void takeWhatIsThere(int fd, std::string& pending) {
  if (fd < 0) return;
  char buffer[65536];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
  }
}

// The last part of a stream for a failure message.
std::string tail(const std::string& text) {
  constexpr size_t kShown = 2000;
  if (text.empty()) return "nothing";
  if (text.size() <= kShown) return "\n" + text;
  return "\n..." + text.substr(text.size() - kShown);
}

}  // namespace

SimProcess::SimProcess(bool merged, bool nonBlockingOutput) : merged_(merged) {
  // Writing to a helper that has already ended must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2], world[2];
  if (pipe(in) || pipe(out) || pipe(err) || socketpair(AF_UNIX, SOCK_STREAM, 0, world)) {
    ADD_FAILURE() << "cannot make pipes";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(merged ? out[1] : err[1], 2);
    dup2(world[1], 3);
    if (nonBlockingOutput) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    execl(QAVEX_KEYS_SIM, "qavex-keys-sim", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(world[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  world_ = world[0];
  for (int fd : {in_, out_, err_, world_}) setCloexec(fd);
  if (merged) {
    close(err_);
    err_ = -1;
  }
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_, world_}) {
    if (fd >= 0) close(fd);
  }
}

std::string SimProcess::world(std::string_view command) {
  std::string line(command);
  line += '\n';
  if (write(world_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "world channel closed at: " << command;
    return "";
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  for (;;) {
    size_t feed = worldPending_.find('\n');
    if (feed != std::string::npos) {
      std::string reply = worldPending_.substr(0, feed);
      worldPending_.erase(0, feed + 1);
      return reply;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{world_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no world reply within " << kReplyTimeoutMs / 1000
                    << " s to: " << command << seenSoFar();
      return "";
    }
    char buffer[4096];
    ssize_t got = read(world_, buffer, sizeof buffer);
    if (got <= 0) {
      ADD_FAILURE() << "world channel ended at: " << command << seenSoFar();
      return "";
    }
    worldPending_.append(buffer, static_cast<size_t>(got));
  }
}

void SimProcess::start(const std::vector<std::string>& setup) {
  EXPECT_EQ(world("clock manual"), "ok");
  for (const std::string& command : setup) {
    std::string reply = world(command);
    EXPECT_EQ(reply.rfind("error", 0), std::string::npos) << command << " -> " << reply;
  }
  EXPECT_EQ(world("start"), "ok");
}

void SimProcess::input(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(in_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the helper may have ended; tests check its status
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

void SimProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void SimProcess::closeOutput() {
  closeStandardOutput();
  if (err_ >= 0) close(err_);
  err_ = -1;
}

void SimProcess::closeStandardOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool SimProcess::setOutputPipeSize(int bytes) {
#ifdef F_SETPIPE_SZ
  return fcntl(out_, F_SETPIPE_SZ, bytes) >= bytes;
#else
  (void)bytes;
  return false;
#endif
}

std::string SimProcess::seenSoFar() {
  takeWhatIsThere(out_, outPending_);
  takeWhatIsThere(err_, errPending_);
  std::string text = "\nunread on stdout: " + tail(outPending_);
  if (!merged_) text += "\nunread on stderr: " + tail(errPending_);
  if (!worldPending_.empty()) text += "\npartial world reply: " + worldPending_;
  return text;
}

std::vector<std::string> SimProcess::drain(int fd, std::string& pending) {
  std::vector<std::string> lines;
  if (fd < 0) return lines;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
  }
  size_t feed;
  while ((feed = pending.find('\n')) != std::string::npos) {
    lines.push_back(pending.substr(0, feed));
    pending.erase(0, feed + 1);
  }
  return lines;
}

std::vector<std::string> SimProcess::drainEvents() {
  std::vector<std::string> lines = drain(out_, outPending_);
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
  EXPECT_EQ(world("sync"), "ok");
  return drainEvents();
}

std::vector<std::string> SimProcess::err() {
  EXPECT_EQ(world("sync"), "ok");
  return drain(err_, errPending_);
}

std::vector<std::string> SimProcess::outNow() { return drainEvents(); }

int SimProcess::waitExit() {
  if (status_ >= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "qavex-keys-sim did not exit within " << kReplyTimeoutMs / 1000 << " s"
                    << seenSoFar();
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(1000);
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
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
        if (i + 2 < text.size()) {
          out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        }
        break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace testing_support
