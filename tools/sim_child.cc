/*
 * Starts the simulator as a child with the descriptors a Launch asks for, and reads its streams
 * through LineReader buffers with a bound on every wait. startSim makes the pipes and the socket
 * pair, forks, lets runChild move them onto descriptors 0 to 3 before exec, and closes the child's
 * ends in the parent. readSome and takeLine are the primitives: one read appends to pending, one
 * take removes its first whole line. readLine, readToEnd, readAvailable and availableLines are
 * built on them, and waitExit and killChild end the child's life.
 */
#include "sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace simchild {

namespace {

using Clock = std::chrono::steady_clock;

// Setting fd to -1 makes a second call harmless, as when closePipes runs after some ends were
// already closed.
void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void runChild(const Launch& launch, int in, int out, int err, int world) {
  int null = open("/dev/null", O_RDWR);
  dup2(in, 0);
  if (launch.output == Sink::null) dup2(null, 1);
  if (launch.output == Sink::pipe) dup2(out, 1);
  switch (launch.error) {
    case Sink::pipe: dup2(err, 2); break;
    case Sink::merged: dup2(out, 2); break;
    case Sink::null: dup2(null, 2); break;
    case Sink::inherit: break;
  }
  if (launch.worldChannel) dup2(world, 3);
  if (launch.nonBlockingOutput) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  // Starting at 4 keeps the world channel on 3. Without it, 3 is closed too, so the simulator sees
  // no channel. Either way the original pipe ends and /dev/null are dropped here.
  for (int fd = launch.worldChannel ? 4 : 3; fd < 1024; ++fd) close(fd);
  // execl returns only on failure. The message is put together with plain write calls because only
  // async-signal-safe calls are allowed after fork.
  execl(launch.path.c_str(), "qavex-keys-sim", static_cast<char*>(nullptr));
  const char* reason = std::strerror(errno);
  for (const char* piece : {"cannot run ", launch.path.c_str(), ": ", reason, "\n"}) {
    if (write(2, piece, std::strlen(piece)) < 0) break;
  }
  _exit(127);
}

}  // namespace

Child startSim(const Launch& launch) {
  // Ignored before any pipe exists, so a write to an ended child fails inside writeAll instead of
  // ending this process.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, world[2] = {-1, -1};
  bool outPipe = launch.output == Sink::pipe;
  bool errPipe = launch.error == Sink::pipe;
  auto closePipes = [&] {
    for (int* ends : {in, out, err, world}) {
      closeIfOpen(ends[0]);
      closeIfOpen(ends[1]);
    }
  };
  // With launch.input given, no input pipe is made. Any failure closes what was made so far, keeps
  // errno across those closes, and answers pid -1.
  if ((launch.input < 0 && pipe(in) != 0) || (outPipe && pipe(out) != 0) ||
      (errPipe && pipe(err) != 0) ||
      (launch.worldChannel && socketpair(AF_UNIX, SOCK_STREAM, 0, world) != 0)) {
    int saved = errno;
    closePipes();
    errno = saved;
    return {};
  }
  // The child gets its own copy, so closing in[0] below leaves the caller's descriptor open.
  if (launch.input >= 0) in[0] = dup(launch.input);
  Child child;
  child.pid = fork();
  if (child.pid == 0) runChild(launch, in[0], out[1], err[1], world[1]);
  int saved = errno;
  // While the parent held out[1] or world[1], its reads would never see the end of the stream
  // after the child exits.
  closeIfOpen(in[0]);
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  closeIfOpen(world[1]);
  if (child.pid < 0) {
    closePipes();
    errno = saved;
    return {};
  }
  child.input = in[1];
  child.output = out[0];
  child.error = err[0];
  child.world = world[0];
  // Keeps these ends out of any later child of this process, which would otherwise hold the pipes
  // open.
  for (int fd : {child.input, child.output, child.error, child.world}) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return child;
}

void closeAll(Child& child) {
  closeIfOpen(child.input);
  closeIfOpen(child.output);
  closeIfOpen(child.error);
  closeIfOpen(child.world);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 or a failure other than EINTR ends it. With SIGPIPE ignored, that is how a
    // closed reader shows.
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::optional<std::string> takeLine(LineReader& reader) {
  size_t feed = reader.pending.find('\n');
  if (feed == std::string::npos) return std::nullopt;
  std::string line = reader.pending.substr(0, feed);
  // With pending "ab\ncd", the call answers "ab" and leaves "cd".
  reader.pending.erase(0, feed + 1);
  return line;
}

bool readSome(LineReader& reader) {
  if (reader.fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(reader.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // At the end (0) or on a failure, pending is left as it was.
    if (got <= 0) return false;
    reader.pending.append(buffer, static_cast<size_t>(got));
    return true;
  }
}

namespace {

// Reads into pending until done says so, for at most limit: false, with why
// (when given) saying what had arrived, when the stream ended before (and
// endIsDone is false) or the time ran out.
template <class Done>
bool readUntil(LineReader& reader, std::chrono::milliseconds limit, bool endIsDone, Done done,
               std::string* why) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Checked before polling, so a line already pending is taken without waiting.
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{reader.fd, POLLIN, 0};
    // With no time left, poll is skipped and ready 0 reports the timeout.
    int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    const char* failure = nullptr;
    if (reader.fd < 0) {
      failure = "the stream is closed";
    } else if (ready == 0) {
      failure = "nothing more within the time allowed";
    } else if (ready < 0 || !readSome(reader)) {
      // For readToEnd, reaching the end is the goal.
      if (endIsDone) return true;
      failure = "the stream ended first";
    }
    if (failure) {
      if (why) {
        *why = std::string(failure) + " (" + std::to_string(limit.count()) +
               " ms); had arrived: \"" + reader.pending + "\"";
      }
      return false;
    }
  }
}

}  // namespace

std::optional<std::string> readLine(LineReader& reader, std::chrono::milliseconds limit,
                                    std::string* why) {
  std::optional<std::string> line;
  // The lambda both takes the line and tests for it, leaving it in line.
  if (!readUntil(reader, limit, false, [&] { return (line = takeLine(reader)).has_value(); }, why)) {
    return std::nullopt;
  }
  return line;
}

std::optional<std::string> readToEnd(LineReader& reader, std::chrono::milliseconds limit,
                                     std::string* why) {
  // done is never true, so only the stream's end succeeds. All of pending is then handed over, and
  // pending is left empty.
  if (!readUntil(reader, limit, true, [] { return false; }, why)) return std::nullopt;
  return std::exchange(reader.pending, std::string());
}

void readAvailable(LineReader& reader) {
  for (;;) {
    pollfd p{reader.fd, POLLIN, 0};
    if (reader.fd < 0 || poll(&p, 1, 0) <= 0 || !readSome(reader)) break;
  }
}

std::vector<std::string> availableLines(LineReader& reader) {
  readAvailable(reader);
  std::vector<std::string> lines;
  while (std::optional<std::string> line = takeLine(reader)) lines.push_back(std::move(*line));
  return lines;
}

std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Exit 3 answers 3. A SIGKILL (signal 9) answers 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() > deadline) return std::nullopt;
    usleep(1000);
  }
}

void killChild(pid_t pid) {
  // Guards against kill with 0 or -1, which signal a whole group or every process, as with a
  // failed startSim's pid.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  // Reaps the child, going on after interruptions.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace simchild
