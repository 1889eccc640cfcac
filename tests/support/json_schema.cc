/*
 * Checks a JSON value against the supported schema subset by recursive descent, giving back the
 * first problem as text or "" on a match. check rejects unknown keywords up front, then applies
 * "$ref", "type", "const", the object keywords and "oneOf" in that order, returning at the first
 * problem. checkRef resolves names only in the root schema's "$defs". eventLineProblem parses the
 * protocol schema once and checks each line against it.
 */
#include "support/json_schema.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace testing_support {

namespace {

using nlohmann::json;

// Recursion through "$ref" deeper than this is a loop in the schema.
constexpr int kMaxDepth = 64;

const std::set<std::string>& knownKeywords() {
  static const std::set<std::string> keywords = {
      "$schema", "title", "description", "$defs",    "type",  "const",
      "properties", "required", "additionalProperties", "oneOf", "$ref"};
  return keywords;
}

// The empty path stands for the top-level value; nested values get "/key" steps, e.g. "/app".
std::string where(const std::string& at) { return at.empty() ? "the value" : at; }

// True or false for a type name of the subset; none for any other name.
std::optional<bool> hasType(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "integer") {
    // A number without a fractional part is an integer, however written.
    if (value.is_number_integer()) return true;
    // Floats count only without a fraction: 3.0 is an integer, 3.5 is not, and non-numbers never
    // are.
    if (!value.is_number_float()) return false;
    double d = value.get<double>();
    // isfinite keeps infinities out, since trunc of an infinity equals itself.
    return std::isfinite(d) && std::trunc(d) == d;
  }
  return std::nullopt;
}

class Checker {
 public:
  explicit Checker(const json& root) : root_(root) {}

  std::string check(const json& schema, const json& value, const std::string& at, int depth) {
    // Depth grows by one for each "$ref", property and "oneOf" branch, so deep but non-looping
    // nesting past 64 levels fails here too.
    if (depth > kMaxDepth) return "schema: $ref nested too deeply";
    // A boolean schema: true accepts any value, false rejects every value.
    if (schema.is_boolean()) return schema.get<bool>() ? "" : where(at) + " is not allowed";
    if (!schema.is_object()) return "schema: a schema must be an object or a boolean";
    // Every keyword is vetted before any is applied, so an unknown keyword is reported even if the
    // value would fail sooner.
    for (const auto& [keyword, argument] : schema.items()) {
      if (!knownKeywords().count(keyword)) return "schema: unsupported keyword " + keyword;
    }
    if (schema.contains("$ref")) {
      std::string problem = checkRef(schema["$ref"], value, at, depth);
      if (!problem.empty()) return problem;
    }
    if (schema.contains("type")) {
      std::string problem = checkType(schema["type"], value, at);
      if (!problem.empty()) return problem;
    }
    if (schema.contains("const") && value != schema["const"]) {
      return where(at) + " is " + value.dump() + ", not " + schema["const"].dump();
    }
    // The object keywords apply only to object values; for other values they are skipped, not
    // failed.
    if (value.is_object()) {
      std::string problem = checkObject(schema, value, at, depth);
      if (!problem.empty()) return problem;
    }
    // "oneOf" runs last and its result is returned as it is.
    if (schema.contains("oneOf")) return checkOneOf(schema["oneOf"], value, at, depth);
    return "";
  }

 private:
  std::string checkRef(const json& ref, const json& value, const std::string& at, int depth) {
    const std::string prefix = "#/$defs/";
    // rfind with position 0 is a starts-with test.
    if (!ref.is_string() || ref.get<std::string>().rfind(prefix, 0) != 0) {
      return "schema: $ref must be \"#/$defs/NAME\"";
    }
    std::string name = ref.get<std::string>().substr(prefix.size());
    if (!root_.contains("$defs") || !root_["$defs"].contains(name)) {
      return "schema: no definition " + name;
    }
    // Resolves against the root schema, not the one holding the "$ref".
    return check(root_["$defs"][name], value, at, depth + 1);
  }

  std::string checkType(const json& type, const json& value, const std::string& at) {
    std::vector<std::string> names;
    if (type.is_string()) {
      names.push_back(type.get<std::string>());
    } else if (type.is_array() && !type.empty()) {
      for (const json& name : type) {
        if (!name.is_string()) return "schema: type names must be texts";
        names.push_back(name.get<std::string>());
      }
    } else {
      return "schema: type must be a name or a list of names";
    }
    // Names are tried in order and the first match ends the check, so an unsupported name is
    // reported only when reached before a match.
    for (const std::string& name : names) {
      std::optional<bool> matches = hasType(value, name);
      if (!matches) return "schema: unsupported type " + name;
      if (*matches) return "";
    }
    return where(at) + " is " + value.dump() + ", not of type " + type.dump();
  }

  std::string checkObject(const json& schema, const json& value, const std::string& at,
                          int depth) {
    // Without "properties" an empty object stands in, so every member falls to
    // "additionalProperties".
    const json empty = json::object();
    const json& properties = schema.contains("properties") ? schema["properties"] : empty;
    if (!properties.is_object()) return "schema: properties must be an object";
    if (schema.contains("required")) {
      const json& required = schema["required"];
      if (!required.is_array()) return "schema: required must be a list";
      // Required keys are checked before any member, so a missing key is reported ahead of a bad
      // member.
      for (const json& key : required) {
        if (!key.is_string()) return "schema: required keys must be texts";
        if (!value.contains(key.get<std::string>())) {
          return where(at) + " lacks the key " + key.dump();
        }
      }
    }
    bool othersAllowed = true;
    if (schema.contains("additionalProperties")) {
      const json& additional = schema["additionalProperties"];
      if (!additional.is_boolean()) return "schema: additionalProperties must be true or false";
      othersAllowed = additional.get<bool>();
    }
    // nlohmann's default object keeps keys sorted, so the first reported member problem is the
    // alphabetically first one.
    for (const auto& [key, member] : value.items()) {
      std::string inner = at + "/" + key;
      if (properties.contains(key)) {
        // The path grows by one step: at "" with key "app" the inner path is "/app".
        std::string problem = check(properties[key], member, inner, depth + 1);
        if (!problem.empty()) return problem;
      } else if (!othersAllowed) {
        return where(at) + " has the key \"" + key + "\", which is not allowed";
      }
    }
    return "";
  }

  std::string checkOneOf(const json& branches, const json& value, const std::string& at,
                         int depth) {
    if (!branches.is_array() || branches.empty()) return "schema: oneOf must be a list";
    size_t matches = 0;
    std::string problems;
    for (const json& branch : branches) {
      std::string problem = check(branch, value, at, depth + 1);
      // A schema fault in any branch aborts at once instead of counting as a mismatch.
      if (problem.rfind("schema: ", 0) == 0) return problem;
      if (problem.empty()) {
        ++matches;
      } else {
        problems += (problems.empty() ? "" : "; ") + problem;
      }
    }
    if (matches == 1) return "";
    if (matches == 0) return where(at) + " matches none of the choices (" + problems + ")";
    // E.g. two matching branches give "the value matches 2 choices, not one".
    return where(at) + " matches " + std::to_string(matches) + " choices, not one";
  }

  const json& root_;
};

}  // namespace

std::string schemaProblem(const json& schema, const json& value) {
  return Checker(schema).check(schema, value, "", 0);
}

std::string eventLineProblem(std::string_view line) {
  // Built on first call and kept for the program's life; with exceptions off, an unreadable file
  // or bad text becomes a discarded value instead of throwing.
  static const json* schema = [] {
    std::ifstream file(QAVEX_PROTOCOL_SCHEMA);
    std::stringstream text;
    text << file.rdbuf();
    return new json(json::parse(text.str(), nullptr, false));
  }();
  // Relies on QAVEX_PROTOCOL_SCHEMA being a string literal, joined to the message at compile time.
  if (schema->is_discarded()) return "cannot read " QAVEX_PROTOCOL_SCHEMA;
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return "not JSON";
  return schemaProblem(*schema, value);
}

}  // namespace testing_support
