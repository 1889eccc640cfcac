// An event message: a flat map from text keys to values, one line of the event
// stream once emitted. Built by its writer, handed to emit, not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qavex {

// A value record. Keys and text values are borrowed: they must outlive the
// emit call the message is handed to. Holds at most kMaxFields keys, "t"
// included, so building one never allocates.
struct Message {
  enum class Kind : uint8_t { null, boolean, integer, text };
  struct Field {
    std::string_view key;
    Kind kind = Kind::null;
    bool boolean = false;
    int64_t integer = 0;
    std::string_view text;
  };
  static constexpr size_t kMaxFields = 8;
  std::array<Field, kMaxFields> fields{};
  size_t count = 0;
};

// A message whose "t" is kind.
Message message(std::string_view kind);
// Setting a key already present replaces its value. A key beyond kMaxFields is
// a programming error and is ignored.
void setNull(Message& m, std::string_view key);
void setBool(Message& m, std::string_view key, bool value);
void setInt(Message& m, std::string_view key, int64_t value);
void setText(Message& m, std::string_view key, std::string_view value);
// Text, or null when absent.
void setOptionalText(Message& m, std::string_view key, const std::optional<std::string>& value);
void setOptionalBool(Message& m, std::string_view key, std::optional<bool> value);

}  // namespace qavex
