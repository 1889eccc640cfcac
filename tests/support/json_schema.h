// Checks JSON values against a JSON Schema (draft 2020-12), for exactly the
// keywords docs/protocol.schema.json uses: "type" (object, string, integer,
// boolean, null, alone or in a list), "const", "properties", "required",
// "additionalProperties" (true or false), "oneOf", "$ref" to "#/$defs/NAME",
// and the annotations "$schema", "title", "description" and "$defs". A schema
// with any other keyword is reported as wrong rather than checked loosely, so
// the event schema cannot outgrow this checker unnoticed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testing_support {

// Why value does not match schema, or "" when it does. "$ref"s resolve in
// schema itself. A fault of the schema comes back as a text starting "schema: ".
std::string schemaProblem(const nlohmann::json& schema, const nlohmann::json& value);

// Why line is not an event line that docs/protocol.schema.json allows (not
// JSON, or not matching), or "" when it is one. Any thread.
std::string eventLineProblem(std::string_view line);

}  // namespace testing_support
