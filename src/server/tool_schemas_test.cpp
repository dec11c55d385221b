// The input schemas of the server's tools: which arguments each tool takes,
// and the bounds, enums and required properties its schema declares.
#include <gtest/gtest.h>

#include <string>

#include "mcp/schema.h"
#include "server/tools.h"

namespace quorvel::server {
namespace {

using nlohmann::json;

// One set of arguments to validate, kept as JSON text so that a row reads just as a client would
// send it.
struct Case {
  const char* tool;  // "search", "fetch" or "research"
  const char* arguments;
  const char* want_error;  // "" when valid
};

class ToolSchemaTest : public ::testing::TestWithParam<Case> {};

// Compiles the tool's schema and validates the row's arguments against it. Error texts are
// compared in full, so their wording is pinned too. A tool name other than "search" and "fetch"
// selects the research schema.
TEST_P(ToolSchemaTest, Validates) {
  const Case& c = GetParam();
  std::string tool = c.tool;
  base::Result<mcp::Schema> schema = mcp::Schema::Compile(tool == "search"  ? SearchInputSchema()
                                                          : tool == "fetch" ? FetchInputSchema()
                                                                            : ResearchInputSchema());
  // Ends the test if the schema does not compile, since schema-> below needs a value.
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  json args = json::parse(c.arguments);
  base::Status st = schema->Validate(args);
  // A valid row checks ok() and prints the message, so an unexpected refusal shows its reason.
  if (std::string(c.want_error).empty()) {
    EXPECT_TRUE(st.ok()) << c.arguments << ": " << st.message();
  } else {
    EXPECT_EQ(st.message(), c.want_error) << c.arguments;
  }
}

// Several bounds are tried on both sides: max_results 20 passes and 30 fails, four queries pass
// and five fail. The second row shows that the date-time format is not enforced, as "not a date"
// and an empty string both pass. "item 1" in the last row counts from zero: the empty query is the
// second one.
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
        Case{"search", R"({"query":"x","safe":1})", R"(unexpected property "safe")"},
        Case{"search", R"({"query":"x","time_range":"week"})",
             R"(property "time_range": "week" is not one of "day", "month", "year")"},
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
             R"(property "queries" item 1: length 0 is less than minLength 1)"}));

}  // namespace
}  // namespace quorvel::server
