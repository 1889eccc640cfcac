// qavex-keys-play: plays a world file through qavex-keys-sim the way a host
// would, and shows side by side what the world did, what the helper wrote on
// its event stream and what it logged.
//
//   qavex-keys-play examples/demo.world
//
// Every line of the file is a world command (see docs/simulation.md), except
// comments; a comment of the form "# host: TEXT" is written to the helper's
// standard input instead, as the host's command. The same file can be played
// without this tool as `qavex-keys-sim 3< file`, where the host lines are
// plain comments. At the end the host sends "quit".
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "sim_child.h"

namespace {

// The helper's standard output and standard error share one pipe, so lines
// show in the order they were written; event lines are the ones that are
// JSON objects.
struct Child {
  simchild::Child process;
  simchild::LineReader out, world;
};

bool colour = false;

void show(const char* tag, const char* ansi, const std::string& text) {
  if (colour) {
    std::printf("\033[%sm%-6s\033[0m %s\n", ansi, tag, text.c_str());
  } else {
    std::printf("%-6s %s\n", tag, text.c_str());
  }
  std::fflush(stdout);
}

// Reads what is there on the helper's output and shows each whole line; false
// at its end.
bool relay(Child& child) {
  if (!simchild::readSome(child.out)) return false;
  while (std::optional<std::string> line = simchild::takeLine(child.out)) {
    if (line->compare(0, 1, "{") == 0) {
      show("event", "1;32", *line);
    } else {
      show("log", "33", *line);
    }
  }
  return true;
}

// Shows what the helper has written so far without waiting for more.
void relayAvailable(Child& child) {
  pollfd p{child.out.fd, POLLIN, 0};
  while (child.out.fd >= 0 && poll(&p, 1, 0) > 0 && relay(child)) {
  }
}

void endOutput(Child& child) {
  close(child.out.fd);
  child.out.fd = child.process.output = -1;
}

// Serves the helper's output until a world reply line is complete, for at
// most limit: the reply, or none when it did not come in time or the world
// channel closed (why says which).
std::optional<std::string> awaitReply(Child& child, std::chrono::milliseconds limit,
                                      std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<std::string> reply = simchild::takeLine(child.world)) {
      // What the command caused was written before its reply.
      relayAvailable(child);
      return reply;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no reply within " + std::to_string(limit.count() / 1000) + " s";
      return std::nullopt;
    }
    pollfd fds[2] = {{child.out.fd, POLLIN, 0}, {child.world.fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    if (fds[0].revents && !relay(child)) endOutput(child);
    if (fds[1].revents && !simchild::readSome(child.world)) {
      why = "the world channel closed";
      return std::nullopt;
    }
  }
}

// Shows the helper's output up to its end, for at most limit; false when it
// did not end in time.
bool relayToEnd(Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (child.out.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{child.out.fd, POLLIN, 0};
    if (left.count() <= 0) return false;
    if (poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
    if (p.revents && !relay(child)) endOutput(child);
  }
  return true;
}

// How long the world's reply to line may take: a paced "sleep MS" its
// milliseconds more than any other command.
std::chrono::milliseconds replyLimit(const std::string& line) {
  std::chrono::milliseconds limit = simchild::kLineLimit;
  if (line.compare(0, 6, "sleep ") == 0) limit += std::chrono::milliseconds(std::atoll(line.c_str() + 6));
  return limit;
}

// The file this program runs from, with links resolved: argv[0] holds only
// the name when the shell found it through PATH, and a link's own folder when
// it was started through a symbolic link.
std::string selfPath(const char* argv0) {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) == 0) {
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
    return path;
  }
#else
  if (char* real = realpath("/proc/self/exe", nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
#endif
  return argv0;
}

// qavex-keys-sim is built and installed beside this program.
std::string simPath(const char* argv0) {
  std::string self = selfPath(argv0);
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/qavex-keys-sim";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qavex-keys-play WORLD-FILE\n");
    return 2;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    std::fprintf(stderr, "qavex-keys-play: cannot read %s\n", argv[1]);
    return 2;
  }
  colour = isatty(1);

  simchild::Launch launch;
  launch.path = simPath(argv[0]);
  launch.error = simchild::Sink::merged;
  Child child;
  child.process = simchild::startSim(launch);
  if (child.process.pid < 0) {
    std::perror("qavex-keys-play");
    return 1;
  }
  child.out.fd = child.process.output;
  child.world.fd = child.process.world;

  const std::string hostMark = "# host: ";
  bool begun = false;  // comments before the first command are the file's header
  for (std::string line; std::getline(script, line);) {
    if (line.compare(0, hostMark.size(), hostMark) == 0) {
      std::string command = line.substr(hostMark.size()) + "\n";
      show("host", "1;36", line.substr(hostMark.size()));
      if (!simchild::writeAll(child.process.input, command)) break;
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (begun) show("", "3", line.substr(1));
      continue;
    }
    begun = true;
    bool pacing = line.compare(0, 6, "sleep ") == 0;
    if (!pacing) show("world", "2", line);
    std::string command = line + "\n";
    if (!simchild::writeAll(child.process.world, command)) break;
    std::string why;
    std::optional<std::string> reply = awaitReply(child, replyLimit(line), why);
    if (!reply) {
      show("", "2", "-> " + why);
      break;
    }
    if (*reply != "ok" && *reply != "pass") show("", "2", "-> " + *reply);
  }

  show("host", "1;36", "quit");
  if (!simchild::writeAll(child.process.input, "quit\n")) {
    // The helper has gone already; its status says why.
  }
  close(child.process.input);
  child.process.input = -1;
  if (!relayToEnd(child, simchild::kLineLimit)) {
    show("", "2", "the helper did not end within " +
                      std::to_string(simchild::kLineLimit.count() / 1000) + " s of quit");
    simchild::killChild(child.process.pid);
    return 1;
  }
  std::optional<int> status = simchild::waitExit(child.process.pid);
  if (!status) simchild::killChild(child.process.pid);
  simchild::closeAll(child.process);
  // The helper's exit status; 1 when it did not exit by itself.
  return status && *status < 128 ? *status : 1;
}
