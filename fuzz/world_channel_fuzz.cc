// The world channel of the simulation: any bytes, cut into lines however they
// arrive, get one reply line per command, never crash or hang the simulation,
// and an error reply leaves the world as it was.
//
// The world runs as in qavex-keys-sim: a main thread serving the main loop,
// and a tap thread whose loop serves two taps of ours and a repeating timer
// like the watchdog's. Only `sleep`, which waits in real time by design, is
// left out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/world.h"
#include "platform/sim/world_parse.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

platform::RunLoop* tapLoop = nullptr;

platform::Event* passEverything(platform::TapProxy*, platform::EventType, platform::Event* event,
                                void*) {
  return event;
}

// Our two taps, made afresh for every input (resetting the world ends them).
void installTaps() {
  static platform::Ref<platform::TapPort> ports[2];
  static platform::Ref<platform::RunLoopSource> sources[2];
  const platform::TapLocation locations[2] = {platform::kHIDEventTap, platform::kSessionEventTap};
  const platform::EventMask masks[2] = {0x1C00, 0xC00};
  for (int i = 0; i < 2; ++i) {
    ports[i] = platform::eventTapCreate(locations[i], platform::kHeadInsertEventTap,
                                        platform::kEventTapOptionDefault, masks[i],
                                        passEverything, nullptr);
    check(static_cast<bool>(ports[i]));
    sources[i] = platform::machPortCreateRunLoopSource(ports[i].get(), 0);
    platform::runLoopAddSource(tapLoop, sources[i].get());
  }
}

// What no malformed command may change.
std::string snapshot() {
  std::string text = platform::sim::worldCommand("query taps");
  text += " flags=" + std::to_string(platform::eventSourceFlagsState(0));
  text += platform::axIsProcessTrusted() ? " trusted" : " untrusted";
  platform::Ref<platform::RunningApplication> front = platform::frontmostApplication();
  text += " front=" + platform::applicationLocalizedName(front.get()).value_or("-");
  if (std::optional<platform::ProcessId> pid = platform::applicationProcessIdentifier(front.get())) {
    text += " " + platform::sim::worldCommand("query chromium " + std::to_string(*pid));
  }
  return text;
}

std::vector<std::string> linesOf(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    size_t feed = bytes.find('\n');
    lines.emplace_back(bytes.substr(0, feed));
    if (feed == std::string_view::npos) break;
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atomic<int> ready{0};
  std::thread([&ready] {
    platform::sim::worldBecomeMainThread();
    ++ready;
    platform::runLoopRun();
  }).detach();
  std::thread([&ready] {
    platform::RunLoop* loop = platform::runLoopGetCurrent();
    platform::Ref<platform::RunLoopTimer> timer = platform::runLoopTimerCreateWithHandler(
        platform::absoluteTimeGetCurrent() + 2.0, 2.0, [] {});
    platform::runLoopAddTimer(loop, timer.get());
    tapLoop = loop;
    ++ready;
    platform::runLoopRun();
  }).detach();
  while (ready < 2) std::this_thread::yield();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::sim::worldReset();
  installTaps();

  // The first byte sets the size of the reads the channel gets.
  size_t readSize = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::sim::LineSplitter splitter;
  std::vector<std::string> lines;
  for (size_t at = 0; at < input.size(); at += readSize) {
    splitter.append(input.substr(at, readSize));
    while (std::optional<std::string> line = splitter.nextLine()) lines.push_back(*line);
  }
  if (std::optional<std::string> last = splitter.rest()) lines.push_back(*last);
  check(lines == linesOf(input));

  for (const std::string& line : lines) {
    std::string error;
    std::vector<platform::sim::Word> words = platform::sim::splitWords(line, &error);
    if (!words.empty() && !words[0].quoted && words[0].text == "sleep") continue;
    std::string before = snapshot();
    std::string reply = platform::sim::worldCommand(line);
    check(reply.find('\n') == std::string::npos);
    size_t first = line.find_first_not_of(" \t");
    bool blank = first == std::string::npos || line[first] == '#' ||
                 (line[first] == '\r' && first + 1 == line.size());
    check(reply.empty() == blank);
    if (reply.rfind("error: ", 0) == 0) check(snapshot() == before);
  }
  return 0;
}
