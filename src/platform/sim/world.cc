// The world channel: start-up around it, the reader thread on descriptor 3,
// and the in-process entry points for the simulation's tests. Nothing here
// ever writes to standard output or standard error.

#include "platform/sim/world.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/state.h"
#include "platform/sim/world_commands.h"
#include "platform/sim/world_parse.h"

namespace platform::sim {

namespace {

constexpr int kWorldDescriptor = 3;

void writeReply(int fd, const std::string& reply) {
  std::string line = reply + "\n";
  size_t written = 0;
  while (written < line.size()) {
    ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads replies (e.g. a read-only file): drop them
    written += static_cast<size_t>(n);
  }
}

void worldThread(int fd) {
  // A reader that went away must not end the process by SIGPIPE, even before
  // the program ignores it; the signal stays pending on this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  auto answer = [fd](const std::string& line) {
    std::string reply = worldCommand(line);
    if (!reply.empty()) writeReply(fd, reply);
  };
  LineSplitter lines;
  char chunk[4096];
  for (;;) {
    while (std::optional<std::string> line = lines.nextLine()) answer(*line);
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.append(std::string_view(chunk, static_cast<size_t>(n)));
  }
  if (std::optional<std::string> last = lines.rest()) answer(*last);
  // A world that ends before `start` lets the program start in it as it is.
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.startup == Startup::awaitingStart) s.startup = Startup::startingUp;
  s.progress.notify_all();
}

}  // namespace

std::string worldCommand(std::string_view line) {
  try {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') return "";
    std::string error;
    std::vector<Word> words = splitWords(line, &error);
    if (!error.empty()) return "error: " + error;
    // macOS hands out UTF-8 only, so the world's texts are UTF-8 too.
    for (const Word& word : words) {
      if (!isUtf8(word.text)) return "error: text is not valid UTF-8";
    }
    return runWorldCommand(std::move(words));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

void worldReset() {
  State& s = state();
  std::vector<Observer> observers;
  {
    std::lock_guard lock(s.mutex);
    setManualClockLocked(s, false);
    resetTapsLocked(s);
    observers.swap(s.observers);  // handlers are destroyed without the lock
    resetWorkspaceLocked(s);
    resetAccessibilityLocked(s);
  }
}

void worldBecomeMainThread() {
  becomeMainThread();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.startup = Startup::mainThreadOnly;
  s.progress.notify_all();
}

}  // namespace platform::sim

namespace platform {

using sim::Startup;
using sim::State;
using sim::state;

void beforeStartup() {
  State& s = state();
  bool startAsked;
  {
    std::lock_guard lock(s.mutex);
    if (s.startup != Startup::notBegun && s.startup != Startup::worldOnly) return;
    startAsked = s.startup == Startup::worldOnly;
    s.startup = Startup::startingUp;
  }
  sim::becomeMainThread();
  // Without the world channel the default world starts at once.
  if (fcntl(sim::kWorldDescriptor, F_GETFD) == -1) return;
  std::unique_lock lock(s.mutex);
  if (!startAsked) s.startup = Startup::awaitingStart;
  try {
    std::thread(sim::worldThread, sim::kWorldDescriptor).detach();
  } catch (const std::exception&) {
    s.startup = Startup::startingUp;
    return;
  }
  s.progress.wait(lock, [&] { return s.startup != Startup::awaitingStart; });
}

void afterStartup() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.startup = Startup::running;
  s.progress.notify_all();
}

}  // namespace platform
