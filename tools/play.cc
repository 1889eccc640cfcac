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
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace {

struct Child {
  pid_t pid = -1;
  // Standard output and standard error share one pipe, so lines show in the
  // order they were written; event lines are the ones that are JSON objects.
  int in = -1, out = -1, world = -1;
  std::string outPending, worldPending;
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
  char buffer[4096];
  ssize_t got = read(child.out, buffer, sizeof buffer);
  if (got <= 0) return false;
  child.outPending.append(buffer, static_cast<size_t>(got));
  for (size_t feed; (feed = child.outPending.find('\n')) != std::string::npos;) {
    std::string line = child.outPending.substr(0, feed);
    child.outPending.erase(0, feed + 1);
    if (line.compare(0, 1, "{") == 0) {
      show("event", "1;32", line);
    } else {
      show("log", "33", line);
    }
  }
  return true;
}

// Shows what the helper has written so far without waiting for more.
void relayAvailable(Child& child) {
  pollfd p{child.out, POLLIN, 0};
  while (child.out >= 0 && poll(&p, 1, 0) > 0 && relay(child)) {
  }
}

// A helper silent this long has hung: the player says so and ends it rather
// than wait for ever.
constexpr int kSilenceMs = 20000;
const std::string kSilent = "(nothing from the helper for 20 s)";

// Serves the helper's output until a world reply line is complete (when
// wantReply) or until its output has ended; kSilent when neither comes.
std::string pump(Child& child, bool wantReply) {
  for (;;) {
    if (wantReply) {
      size_t feed = child.worldPending.find('\n');
      if (feed != std::string::npos) {
        std::string reply = child.worldPending.substr(0, feed);
        child.worldPending.erase(0, feed + 1);
        // What the command caused was written before its reply.
        relayAvailable(child);
        return reply;
      }
    }
    if (child.out < 0 && !wantReply) return "";
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.world, POLLIN, 0}};
    int ready = poll(fds, 2, kSilenceMs);
    if (ready < 0) continue;
    if (ready == 0) return kSilent;
    if (fds[0].revents && !relay(child)) {
      close(child.out);
      child.out = -1;
    }
    if (fds[1].revents) {
      char buffer[4096];
      ssize_t got = read(child.world, buffer, sizeof buffer);
      if (got <= 0) return "(world channel closed)";
      child.worldPending.append(buffer, static_cast<size_t>(got));
    }
  }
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
  signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], world[2];
  if (pipe(in) || pipe(out) || socketpair(AF_UNIX, SOCK_STREAM, 0, world)) {
    std::perror("qavex-keys-play");
    return 1;
  }
  Child child;
  std::string sim = simPath(argv[0]);
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    dup2(world[1], 3);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    execl(sim.c_str(), "qavex-keys-sim", static_cast<char*>(nullptr));
    std::perror(sim.c_str());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(world[1]);
  child.in = in[1];
  child.out = out[0];
  child.world = world[0];

  const std::string hostMark = "# host: ";
  bool begun = false;  // comments before the first command are the file's header
  bool hung = false;
  for (std::string line; std::getline(script, line);) {
    if (line.compare(0, hostMark.size(), hostMark) == 0) {
      std::string command = line.substr(hostMark.size()) + "\n";
      show("host", "1;36", line.substr(hostMark.size()));
      if (write(child.in, command.data(), command.size()) < 0) break;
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
    if (write(child.world, command.data(), command.size()) < 0) break;
    std::string reply = pump(child, true);
    if (reply != "ok" && reply != "pass") show("", "2", "-> " + reply);
    hung = reply == kSilent;
    if (hung) break;
  }

  show("host", "1;36", "quit");
  if (write(child.in, "quit\n", 5) < 0) {
    // The helper has gone already; its status says why.
  }
  close(child.in);
  if (hung || pump(child, false) == kSilent) {
    show("", "2", kSilent + ": ending it");
    kill(child.pid, SIGKILL);
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
