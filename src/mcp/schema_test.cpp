/*
 * Exercises schema compilation and argument validation, mostly by comparing whole error messages,
 * so the wording of each violation is pinned as well as its detection. A table of cases feeds one
 * parameterised test that picks a schema by name, compiles it, parses the arguments and validates
 * them. Separate tests cover what the table cannot express: numbers rewritten in place, bounded
 * one-line messages, deeply nested values and schemas that must be refused at compile time.
 */
#include "mcp/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp/testing/schemas.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// For schemas a test expects to compile. A failure is reported here with the compiler's own
// message, and the schema is then moved out of the local result.
Schema MustCompile(const ordered_json& s) {
  base::Result<Schema> r = Schema::Compile(s);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return std::move(*r);
}

// One row of the validation table. The error text is compared in full, so rewording a message in
// the validator means updating the rows that quote it.
struct Case {
  const char* schema;  // "search", "fetch" or "research"
  const char* arguments;
  const char* want_error;  // "" when valid
};

class ToolSchemaTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToolSchemaTest, Validates) {
  const Case& c = GetParam();
  std::string which = c.schema;
  // Any name other than "search" and "fetch" selects the research schema, so a misspelt name in a
  // row is not reported as such; the row just runs against that schema.
  Schema schema = MustCompile(which == "search"  ? testing::SearchShapedSchema()
                              : which == "fetch" ? testing::FetchShapedSchema()
                                                 : testing::ResearchShapedSchema());
  // Parsed into a local, mutable value because Validate may rewrite numbers inside it.
  json args = json::parse(c.arguments);
  base::Status st = schema.Validate(args);
  if (std::string(c.want_error).empty()) {
    EXPECT_TRUE(st.ok()) << c.arguments << ": " << st.message();
  } else {
    // The message is compared without checking ok() first: a value accepted by mistake shows up as
    // a message that differs from the expected one.
    EXPECT_EQ(st.message(), c.want_error) << c.arguments;
  }
}

// Rows sit on both sides of a limit where they can: 20 passes for "max_results" and 30 fails.
// 9223372036854775808 is one above the largest signed 64-bit value and fails the range check,
// while -9223372036854775808 still fits and therefore fails the minimum instead. {"Query":"x"}
// breaks two rules, and its row fixes which one is reported: the unexpected property, not the
// missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSchemaTest,
    ::testing::Values(
        Case{"search", R"({"query":"x"})", ""},
        Case{"search",
             R"({"query":"x","max_results":20,"language":"de","page":50,"time_range":"year",
                 "category":"news","published_after":"not a date","published_before":"",
                 "require_published_date":true})",
             ""},
        Case{"search", R"({})", R"(missing required property "query")"},
        Case{"search", R"({"query":""})", R"(property "query": length 0 is less than minLength 1)"},
        Case{"search", R"({"query":"x","max_results":30})",
             R"(property "max_results": 30 is greater than maximum 20)"},
        Case{"search", R"({"query":"x","max_results":0})",
             R"(property "max_results": 0 is less than minimum 1)"},
        Case{"search", R"({"query":"x","max_results":5.0})", ""},
        Case{"search", R"({"query":"x","max_results":5.5})",
             R"(property "max_results": 5.5 is not an integer)"},
        Case{"search", R"({"query":"x","max_results":"5"})",
             R"(property "max_results": got string, want integer)"},
        Case{"search", R"({"query":"x","page":1e30})",
             R"(property "page": 1e+30 is outside the 64-bit integer range)"},
        Case{"search", R"({"query":"x","page":9223372036854775808})",
             R"(property "page": 9223372036854775808 is outside the 64-bit integer range)"},
        Case{"search", R"({"query":"x","page":-9223372036854775808})",
             R"(property "page": -9223372036854775808 is less than minimum 1)"},
        Case{"search", R"({"query":"x","safe":1})", R"(unexpected property "safe")"},
        Case{"search", R"({"Query":"x"})", R"(unexpected property "Query")"},
        Case{"search", R"({"query":"x","time_range":"week"})",
             R"(property "time_range": "week" is not one of "day", "month", "year")"},
        Case{"search", R"({"query":null})", R"(property "query": got null, want string)"},
        Case{"search", R"({"query":"x","language":null})",
             R"(property "language": got null, want string)"},
        Case{"search", R"({"query":"x","require_published_date":"true"})",
             R"(property "require_published_date": got string, want boolean)"},
        Case{"search", R"({"query":["x"]})", R"(property "query": got array, want string)"},
        Case{"search", R"([])", R"(got array, want object)"},
        // Lengths count code points: 35 three-byte characters fit, 36 do not.
        Case{"search",
             R"({"query":"x","language":"ééééééééééééééééééééééééééééééééééé"})", ""},
        Case{"search",
             R"({"query":"x","language":"€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€"})",
             R"(property "language": length 36 is greater than maxLength 35)"},
        Case{"fetch", R"({"url":"https://example.org/","max_chars":255})",
             R"(property "max_chars": 255 is less than minimum 256)"},
        Case{"fetch", R"({"url":"https://example.org/","max_chars":48000,"metadata_only":false})",
             ""},
        Case{"fetch", R"({"url":""})", R"(property "url": length 0 is less than minLength 1)"},
        Case{"research", R"({"queries":["a"],"freshness_hours":24})", ""},
        Case{"research", R"({"queries":["a","b","c","d"],"freshness_hours":168,
                            "response_mode":"deep","min_distinct_domains":3})",
             ""},
        Case{"research", R"({"queries":["a"]})",
             R"(missing required property "freshness_hours")"},
        Case{"research", R"({"queries":[],"freshness_hours":1})",
             R"(property "queries": 0 items is fewer than minItems 1)"},
        Case{"research", R"({"queries":["a","b","c","d","e"],"freshness_hours":1})",
             R"(property "queries": 5 items is more than maxItems 4)"},
        Case{"research", R"({"queries":["a",""],"freshness_hours":1})",
             R"(property "queries" item 1: length 0 is less than minLength 1)"},
        Case{"research", R"({"queries":["a",null],"freshness_hours":1})",
             R"(property "queries" item 1: got null, want string)"},
        Case{"research", R"({"queries":[" "],"freshness_hours":1,"response_mode":7})",
             R"(property "response_mode": got number, want string)"},
        Case{"research", R"({"queries":"a","freshness_hours":1})",
             R"(property "queries": got string, want array)"}));

// Covers the write-back that handlers rely on: 5.0 must be stored as an integer afterwards, while
// 3, already an integer, stays as it is.
TEST(SchemaTest, IntegersAreNormalised) {
  Schema schema = MustCompile(testing::SearchShapedSchema());
  json args = json::parse(R"({"query":"x","max_results":5.0,"page":3})");
  ASSERT_TRUE(schema.Validate(args).ok());
  EXPECT_TRUE(args["max_results"].is_number_integer());
  EXPECT_EQ(args["max_results"].get<int64_t>(), 5);
  // nlohmann::json keeps object keys sorted, so the expected text is alphabetical and not in input
  // order. The 5 without a fraction shows that the stored value changed, not just the way it is
  // read.
  EXPECT_EQ(args.dump(), R"({"max_results":5,"page":3,"query":"x"})");
}

TEST(SchemaTest, LongValuesAreCutInMessages) {
  Schema schema = MustCompile(testing::SearchShapedSchema());
  // The value breaks the enum, whose message quotes the offending string. Quoted in full it would
  // make a message of over 10000 characters.
  json args = {{"query", "x"}, {"time_range", std::string(10000, 'w')}};
  base::Status st = schema.Validate(args);
  ASSERT_FALSE(st.ok());
  EXPECT_LT(st.message().size(), 200u);
  EXPECT_EQ(st.message().find('\n'), std::string::npos);
}

TEST(SchemaTest, ControlCharactersInKeysStayOnOneLine) {
  Schema schema = MustCompile(testing::SearchShapedSchema());
  // Inside the raw string literal, \n is a JSON escape, so the parsed key holds a real line feed.
  // The message has to escape it again, or it would span two lines.
  json args = json::parse(R"({"query":"x","bad\nkey":1})");
  base::Status st = schema.Validate(args);
  EXPECT_EQ(st.message(), R"(unexpected property "bad\nkey")");
}

TEST(SchemaTest, DeepValuesAreRejectedWithoutDescending) {
  Schema schema = MustCompile(testing::ResearchShapedSchema());
  // 100000 nested arrays: a validator recursing once per level of the value could exhaust the
  // stack. Both checks below expect an error found at the outermost level of this value.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  json args = json::object();
  args["queries"] = json::array({json::parse(deep)});
  args["freshness_hours"] = 1;
  EXPECT_EQ(schema.Validate(args).message(), R"(property "queries" item 0: got array, want string)");
  json extra = json::object();
  extra["query"] = "x";
  // Here the key is not in the schema, so the value must be refused by its name alone.
  extra["deep"] = json::parse(deep);
  EXPECT_EQ(MustCompile(testing::SearchShapedSchema()).Validate(extra).message(),
            R"(unexpected property "deep")");
}

// Each row is a schema with one thing the compiler cannot honour. The last object row is
// contradictory, not malformed: with additionalProperties false, a required "a" that is not listed
// would be unexpected when present and missing when absent, so no value could pass.
TEST(SchemaTest, CompileRefusesWhatItCannotCheck) {
  struct {
    const char* schema;
    const char* want;
  } cases[] = {
      {R"({"type":"object","properties":{"a":{"type":"string","pattern":"x"}}})",
       R"(property "a": unsupported keyword "pattern")"},
      {R"({"type":"uuid"})", R"(unsupported type "uuid")"},
      {R"({"type":["string","null"]})", R"(unsupported type ["string","null"])"},
      {R"({"minLength":-1})", R"("minLength" must be a non-negative integer)"},
      {R"({"required":"a"})", R"("required" must be an array of strings)"},
      {R"({"additionalProperties":{}})", R"("additionalProperties" must be a boolean)"},
      {R"({"enum":[]})", R"("enum" must be a non-empty array)"},
      {R"({"properties":{},"required":["a"],"additionalProperties":false})",
       R"(required property "a" is not listed)"},
      {R"([])", "schema must be an object"},
  };
  // Compile has to fail before the message is read; the ASSERT ends the test at the first schema
  // that is accepted.
  for (const auto& c : cases) {
    base::Result<Schema> r = Schema::Compile(ordered_json::parse(c.schema));
    ASSERT_FALSE(r.ok()) << c.schema;
    EXPECT_EQ(r.status().message(), c.want) << c.schema;
  }
}

TEST(SchemaTest, AnnotationsAreAccepted) {
  base::Result<Schema> r = Schema::Compile(ordered_json::parse(
      R"({"$schema":"x","title":"t","type":"object","description":"d",
          "properties":{"d":{"type":"string","format":"date-time","default":"","examples":[]}}})"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  // "d" is not a date, yet passes because format is only an annotation. "other" is not listed and
  // the schema does not forbid additional properties, so its value is accepted unchecked,
  // including the null inside it.
  json args = json::parse(R"({"d":"not a date","other":[1,{"x":null}]})");
  EXPECT_TRUE(r->Validate(args).ok());
}

// Unlike "integer", "number" has no 64-bit range rule: 18446744073709551615, the largest unsigned
// 64-bit value, is refused only for exceeding the maximum. Both limits are inclusive, as 0.5 and
// 1000 pass.
TEST(SchemaTest, NumberTypeAcceptsAnyNumber) {
  Schema schema = MustCompile(ordered_json::parse(
      R"({"type":"object","properties":{"n":{"type":"number","minimum":0.5,"maximum":1e3}}})"));
  struct {
    const char* args;
    const char* want;
  } cases[] = {
      {R"({"n":0.5})", ""},
      {R"({"n":1000})", ""},
      {R"({"n":0.25})", R"(property "n": 0.25 is less than minimum 0.5)"},
      {R"({"n":18446744073709551615})",
       R"(property "n": 18446744073709551615 is greater than maximum 1000)"},
      {R"({"n":true})", R"(property "n": got boolean, want number)"},
  };
  for (const auto& c : cases) {
    json args = json::parse(c.args);
    // A successful status has an empty message, so one comparison serves accepted and refused rows
    // alike.
    EXPECT_EQ(schema.Validate(args).message(), c.want) << c.args;
  }
}

}  // namespace
}  // namespace quorvel::mcp
