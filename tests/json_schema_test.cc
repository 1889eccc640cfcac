// The schema checker that the black-box tests run every event line through,
// and the event schema itself.
#include "support/json_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using testing_support::eventLineProblem;
using testing_support::schemaProblem;

struct Case {
  const char* schema;
  const char* value;
  const char* problem;  // "" when the value matches; else a part of the reason
};

TEST(JsonSchema, ChecksEachKeywordOfTheSubset) {
  const Case cases[] = {
      {R"({"type":"integer"})", "12", ""},
      {R"({"type":"integer"})", "-3", ""},
      {R"({"type":"integer"})", "12.0", ""},
      {R"({"type":"integer"})", "12.5", "not of type"},
      {R"({"type":"integer"})", R"("12")", "not of type"},
      {R"({"type":"integer"})", "true", "not of type"},
      {R"({"type":"boolean"})", "false", ""},
      {R"({"type":"boolean"})", "0", "not of type"},
      {R"({"type":"null"})", "null", ""},
      {R"({"type":"object"})", "[]", "not of type"},
      {R"({"type":["string","null"]})", R"("x")", ""},
      {R"({"type":["string","null"]})", "null", ""},
      {R"({"type":["string","null"]})", "1", "not of type"},
      {R"({"const":"down"})", R"("down")", ""},
      {R"({"const":"down"})", R"("up")", "not \"down\""},
      {R"({"required":["t"]})", R"({"t":1})", ""},
      {R"({"required":["t"]})", R"({"u":1})", "lacks the key \"t\""},
      {R"({"properties":{"a":{"type":"boolean"}}})", R"({"a":1})", "/a is 1"},
      {R"({"properties":{"a":{"type":"boolean"}}})", R"({"b":1})", ""},
      {R"({"properties":{"a":{"type":"boolean"}}})", "5", ""},
      {R"({"properties":{"a":true},"additionalProperties":false})", R"({"a":1,"b":2})",
       "key \"b\""},
      {R"({"properties":{"a":true},"additionalProperties":true})", R"({"a":1,"b":2})", ""},
      {"false", "1", "not allowed"},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", "1", ""},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", "null", "matches none"},
      {R"({"oneOf":[{"type":"integer"},{"const":1}]})", "1", "matches 2 choices"},
      {R"({"$defs":{"n":{"type":"null"}},"$ref":"#/$defs/n"})", "null", ""},
      {R"({"$defs":{"n":{"type":"null"}},"$ref":"#/$defs/n"})", "0", "not of type"},
      {R"({"title":"t","description":"d","$schema":"s"})", "0", ""},
      // Faults of the schema are never taken as a pass.
      {R"({"$ref":"#/$defs/missing"})", "0", "schema: no definition missing"},
      {R"({"$ref":"other.json"})", "0", "schema: $ref must be"},
      {R"({"$defs":{"x":{"$ref":"#/$defs/x"}},"$ref":"#/$defs/x"})", "0", "schema: $ref nested"},
      {R"({"minimum":3})", "5", "schema: unsupported keyword minimum"},
      {R"({"type":"number"})", "5", "schema: unsupported type number"},
      {R"({"additionalProperties":{"type":"string"}})", "{}", "schema: additionalProperties"},
      {R"({"oneOf":[{"type":"string"},{"enum":[1]}]})", "1", "schema: unsupported keyword enum"},
  };
  for (const Case& c : cases) {
    std::string problem = schemaProblem(json::parse(c.schema), json::parse(c.value));
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(problem, "") << c.schema << " with " << c.value;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos)
          << c.schema << " with " << c.value << ": " << problem;
    }
  }
}

TEST(JsonSchema, EventSchemaAllowsEveryKindWithExactlyItsKeys) {
  const char* valid[] = {
      R"({"key":0,"t":"down"})",
      R"({"key":179,"t":"up"})",
      R"({"alt":false,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"})",
      R"({"t":"ready"})",
      R"({"t":"reset"})",
      R"({"reason":"no-permission","t":"error"})",
      R"({"accessibility":true,"inputMonitoring":false,"t":"permissions"})",
      R"({"accessibility":false,"inputMonitoring":true,"t":"permissions"})",
      R"({"app":"Remapper","t":"conflict"})",
      R"({"app":null,"t":"conflict"})",
      R"({"app":"TextEdit","id":"com.apple.TextEdit","t":"focus","textField":true})",
      R"({"app":null,"id":null,"t":"focus","textField":null})",
      R"({"app":"a\/b \"c\" \u0001","id":"x","t":"focus","textField":false})",
  };
  for (const char* line : valid) EXPECT_EQ(eventLineProblem(line), "") << line;

  const char* invalid[] = {
      "",
      "ready",
      R"({"t":"ready"} x)",
      R"(["t","ready"])",
      R"({"key":12})",
      R"({"t":"quit"})",
      R"({"t":"ready","x":1})",
      R"({"key":"12","t":"down"})",
      R"({"key":1.5,"t":"down"})",
      R"({"key":null,"t":"up"})",
      R"({"alt":false,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"t":"flags"})",
      R"({"alt":0,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"})",
      R"({"reason":"other","t":"error"})",
      R"({"t":"error"})",
      R"({"accessibility":true,"t":"permissions"})",
      R"({"inputMonitoring":true,"t":"permissions"})",
      R"({"accessibility":"yes","inputMonitoring":true,"t":"permissions"})",
      R"({"accessibility":true,"inputMonitoring":1,"t":"permissions"})",
      R"({"accessibility":true,"inputMonitoring":null,"t":"permissions"})",
      R"({"accessibility":true,"inputMonitoring":true,"listen":true,"t":"permissions"})",
      R"({"app":7,"t":"conflict"})",
      R"({"t":"conflict"})",
      R"({"app":null,"id":null,"t":"focus"})",
      R"({"app":null,"id":null,"t":"focus","textField":"yes"})",
      "{\"app\":\"\xff\",\"t\":\"conflict\"}",
  };
  for (const char* line : invalid) EXPECT_NE(eventLineProblem(line), "") << line;
}

}  // namespace
