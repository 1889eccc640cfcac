// UTF-8 repair and the naming of processes: any bytes repair to UTF-8 with
// each maximal ill-formed subsequence replaced by one U+FFFD, and every name
// the helper gives a process (from its application or its executable path, as
// the system hands them over) is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/sim/world.h"
#include "supervision/rivals.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

const char kReplacement[] = "\xEF\xBF\xBD";

// The repair spelled out from the table of well-formed byte sequences: a
// sequence ends at the first byte out of its range, and what it had so far
// (at least its first byte) is one replacement.
std::string repairedByTable(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      need = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    size_t have = 1;
    while (need > 0 && have < need && i + have < text.size()) {
      auto next = static_cast<unsigned char>(text[i + have]);
      if (next < (have == 1 ? low : 0x80) || next > (have == 1 ? high : 0xBF)) break;
      ++have;
    }
    if (need > 0 && have == need) {
      out.append(text.substr(i, need));
    } else {
      out += kReplacement;
    }
    i += have;
  }
  return out;
}

std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    if (slash != 0) out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void checkNameFromPath(std::string_view path) {
  std::optional<std::string> name = qavex::nameFromPath(path);
  std::string repaired = repairedByTable(path);
  std::vector<std::string_view> all = pieces(repaired);
  check(name.has_value() == !all.empty());
  if (!name) return;
  check(qavex::isValidUtf8(*name) && name->find('/') == std::string::npos);
  std::optional<std::string> bundle;
  for (std::string_view piece : all) {
    if (piece.size() >= 4 && piece.substr(piece.size() - 4) == ".app") {
      bundle = std::string(piece.substr(0, piece.size() - 4));
      break;
    }
  }
  check(*name == bundle.value_or(std::string(all.back())));
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    out += escape;
  }
  return out + "\"";
}

// Through the simulated system: a process named by its application or by its
// executable path, which the system gives as at most 4095 bytes.
void checkProcessName(std::string_view text, bool application) {
  constexpr platform::ProcessId pid = 77;
  std::string command = "process 77 " + std::string(application ? "app name " : "path ") + quoted(text);
  check(platform::sim::worldCommand(command) == "ok");
  std::string name = qavex::processName(pid);
  check(qavex::isValidUtf8(name));
  if (application) {
    check(name == text);
    return;
  }
  std::string_view path = text.substr(0, 4095);
  path = path.substr(0, strnlen(path.data(), path.size()));
  check(name == qavex::nameFromPath(path).value_or("pid 77"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string repaired = qavex::repairUtf8(text);
  check(repaired == repairedByTable(text));
  check(qavex::isValidUtf8(repaired));
  check(qavex::isValidUtf8(text) == (repaired == text));
  check(qavex::repairUtf8(repaired) == repaired);

  checkNameFromPath(text);
  // The system hands out UTF-8 only.
  if (qavex::isValidUtf8(text)) checkProcessName(text, data[0] & 1);
  return 0;
}
