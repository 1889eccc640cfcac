#include "io/message.h"

namespace qavex {

namespace {

// Keys are a few bytes and mostly differ in length or in their first byte;
// comparing them here is cheaper than a call of memcmp for each.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The field for key, emptied of its old value: the existing one, else a fresh
// one at the end. None when the message is full.
Message::Field* fieldFor(Message& m, std::string_view key, Message::Kind kind) {
  Message::Field* field = nullptr;
  for (size_t i = 0; i < m.count && !field; ++i) {
    if (sameKey(m.fields[i].key, key)) field = &m.fields[i];
  }
  if (!field) {
    if (m.count >= Message::kMaxFields) return nullptr;
    field = &m.fields[m.count++];
  }
  *field = Message::Field{};
  field->key = key;
  field->kind = kind;
  return field;
}

}  // namespace

Message message(std::string_view kind) {
  Message m;
  setText(m, "t", kind);
  return m;
}

void setNull(Message& m, std::string_view key) { fieldFor(m, key, Message::Kind::null); }

void setBool(Message& m, std::string_view key, bool value) {
  if (Message::Field* field = fieldFor(m, key, Message::Kind::boolean)) field->boolean = value;
}

void setInt(Message& m, std::string_view key, int64_t value) {
  if (Message::Field* field = fieldFor(m, key, Message::Kind::integer)) field->integer = value;
}

void setText(Message& m, std::string_view key, std::string_view value) {
  if (Message::Field* field = fieldFor(m, key, Message::Kind::text)) field->text = value;
}

void setOptionalText(Message& m, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    setText(m, key, *value);
  } else {
    setNull(m, key);
  }
}

void setOptionalBool(Message& m, std::string_view key, std::optional<bool> value) {
  if (value) {
    setBool(m, key, *value);
  } else {
    setNull(m, key);
  }
}

}  // namespace qavex
