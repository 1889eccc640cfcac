// Any event message becomes one line that a real JSON parser reads back to the
// same values, in the line form hosts rely on, or it is dropped: exactly when a
// key or text is not UTF-8, or a key occurs twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/utf8.h"
#include "io/json.h"
#include "io/message.h"
#include "io/output.h"

using qavex::Message;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Standard output goes to a file of our own, read back after each emit.
int outputFile = -1;

std::string emitted(const Message& m) {
  check(ftruncate(outputFile, 0) == 0 && lseek(outputFile, 0, SEEK_SET) == 0);
  qavex::emit(m);
  off_t end = lseek(outputFile, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(end), '\0');
  check(pread(outputFile, bytes.data(), bytes.size(), 0) == end);
  return bytes;
}

// The line form beyond what a parser checks: no white space between tokens,
// "/" always escaped, \u only for control characters, nothing below 0x20 raw.
void checkForm(const std::string& line) {
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    check(c >= 0x20);
    if (!inString) {
      check(c != ' ');
      if (c == '"') inString = true;
      continue;
    }
    check(c != '/');
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      check(i + 1 < line.size());
      char escape = line[++i];
      if (escape == 'u') {
        check(i + 4 < line.size() && line.compare(i + 1, 2, "00") == 0 && line[i + 3] <= '1');
        i += 4;
      }
    }
  }
  check(!inString);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  outputFile = memfd_create("stdout", 0);
  if (outputFile < 0 || dup2(outputFile, 1) < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::deque<std::string> texts;  // the message borrows its keys and texts
  auto text = [&](size_t most) -> std::string_view {
    texts.push_back(in.ConsumeRandomLengthString(most));
    return texts.back();
  };

  // Through the setters, as the program builds messages, or field by field,
  // which may repeat a key or claim more fields than a message holds.
  Message m;
  const bool direct = in.ConsumeBool();
  if (!direct) m = qavex::message(text(16));
  size_t fields = in.ConsumeIntegralInRange<size_t>(0, Message::kMaxFields + 1);
  for (size_t i = 0; i < fields; ++i) {
    std::string_view key = text(12);
    auto kind = static_cast<Message::Kind>(in.ConsumeIntegralInRange<int>(0, 3));
    bool flag = in.ConsumeBool();
    auto integer = in.ConsumeIntegral<int64_t>();
    std::string_view value = kind == Message::Kind::text ? text(64) : std::string_view();
    if (direct) {
      if (m.count == Message::kMaxFields) break;
      m.fields[m.count++] = Message::Field{key, kind, flag, integer, value};
      continue;
    }
    switch (kind) {
      case Message::Kind::null: qavex::setNull(m, key); break;
      case Message::Kind::boolean: qavex::setBool(m, key, flag); break;
      case Message::Kind::integer: qavex::setInt(m, key, integer); break;
      case Message::Kind::text: qavex::setText(m, key, value); break;
    }
  }
  if (direct && in.ConsumeBool() && in.ConsumeBool()) m.count = Message::kMaxFields + 1;

  bool writable = m.count <= Message::kMaxFields;
  std::map<std::string, const Message::Field*> byKey;
  for (size_t i = 0; writable && i < m.count; ++i) {
    const Message::Field& field = m.fields[i];
    writable = qavex::isValidUtf8(field.key) &&
               (field.kind != Message::Kind::text || qavex::isValidUtf8(field.text)) &&
               byKey.emplace(std::string(field.key), &field).second;
  }

  std::optional<std::string> json = qavex::toJson(m);
  check(json.has_value() == writable);
  std::string line = emitted(m);
  if (!writable) {
    check(line.empty());
    return 0;
  }
  check(line == *json + "\n");

  // A buffer too small for the object says how much room it needs.
  if (!json->empty()) {
    std::string small(json->size() - 1, '\0');
    qavex::JsonResult result = qavex::writeJson(m, small.data(), small.size());
    check(result.ok && result.size == json->size());
  }

  checkForm(*json);
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(*json, nullptr, false);
  check(parsed.is_object() && parsed.size() == byKey.size());
  const std::string* previous = nullptr;
  for (auto& [key, value] : parsed.items()) {
    // Keys in ascending byte order: std::string compares bytes as unsigned.
    if (previous) check(*previous < key);
    auto found = byKey.find(key);
    check(found != byKey.end());
    const Message::Field& field = *found->second;
    switch (field.kind) {
      case Message::Kind::null: check(value.is_null()); break;
      case Message::Kind::boolean: check(value.is_boolean() && value.get<bool>() == field.boolean); break;
      case Message::Kind::integer:
        check(value.is_number_integer() && value.get<int64_t>() == field.integer);
        break;
      case Message::Kind::text: check(value.is_string() && value.get<std::string>() == field.text); break;
    }
    previous = &found->first;
  }
  return 0;
}
