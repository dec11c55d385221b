/*
 * Checks how a SearXNG answer is turned into records and how its engine failure reports are read.
 * The decoding tests pass whole JSON bodies to decodeRawResponse and look at the records or at the
 * error text. The last test takes the second stage alone, giving parseUnresponsiveEngines the kind
 * of raw text that the first stage captures. Together they fix which input is tolerated, such as
 * nulls, unknown members and broken UTF-8, and which makes the whole answer fail.
 */
#include "search/raw.h"

#include <gtest/gtest.h>

namespace quorvel::search {
namespace {

// A failed decode is recorded without stopping the test, and an empty record is returned. Tests
// that index into the results can therefore assert the size first.
rawResponse MustDecode(std::string_view body) {
  base::Result<rawResponse> r = decodeRawResponse(body);
  EXPECT_TRUE(r.ok()) << body << ": " << r.status().message();
  return r.ok() ? std::move(*r) : rawResponse{};
}

TEST(DecodeRawResponseTest, ReadsTheKnownMembers) {
  // The unknown members, nested ones included, must be skipped without disturbing the fields
  // around them. The engine report is kept as its exact JSON text, not decoded.
  rawResponse r = MustDecode(R"({"query":"x","number_of_results":3,"results":[
      {"title":"T","url":"http://a/","content":"C","engines":["bing","google"],"score":1.5,
       "publishedDate":"2024-05-01","category":"news","extra":{"deep":[1,2,{"x":null}]}},
      {"title":"U","score":2}],
      "answers":[],"unresponsive_engines":[["bing","timeout"]]})");
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].title, "T");
  EXPECT_EQ(r.results[0].url, "http://a/");
  EXPECT_EQ(r.results[0].content, "C");
  EXPECT_EQ(r.results[0].engines, (std::vector<std::string>{"bing", "google"}));
  EXPECT_EQ(r.results[0].score, 1.5);
  EXPECT_EQ(r.results[0].published_date, "2024-05-01");
  EXPECT_EQ(r.results[0].category, "news");
  EXPECT_EQ(r.results[1].score, 2.0);
  ASSERT_TRUE(r.unresponsive_engines.has_value());
  EXPECT_EQ(*r.unresponsive_engines, R"([["bing","timeout"]])");
}

TEST(DecodeRawResponseTest, NullsAndAbsentMembers) {
  // A null element still adds an empty result, so the list has two entries and the second object
  // lands at index 1.
  rawResponse r = MustDecode(R"({"results":[null,{"title":null,"score":null,"engines":null,"url":"u"}]})");
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].url, "");
  EXPECT_FALSE(r.results[1].score.has_value());
  EXPECT_FALSE(r.unresponsive_engines.has_value());

  // null keeps a text, resets a list or the score.
  r = MustDecode(R"({"results":[{"title":"a","title":null,"score":1,"score":null,"engines":["x"],"engines":null}]})");
  EXPECT_EQ(r.results[0].title, "a");
  EXPECT_FALSE(r.results[0].score.has_value());
  EXPECT_TRUE(r.results[0].engines.empty());

  // Inside engines a null becomes an empty string and keeps its place. A null engine report is
  // captured as the text null, so it can be told from an absent member, which leaves nullopt.
  r = MustDecode(R"({"results":[{"engines":["a",null,"b"]}],"unresponsive_engines":null})");
  EXPECT_EQ(r.results[0].engines, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(r.unresponsive_engines.has_value());
  EXPECT_EQ(*r.unresponsive_engines, "null");

  EXPECT_TRUE(MustDecode("null").results.empty());
  EXPECT_TRUE(MustDecode(" {} ").results.empty());
  EXPECT_TRUE(MustDecode(R"({"results":null})").results.empty());
}

TEST(DecodeRawResponseTest, MemberNamesMatchExactlyThenIgnoringCase) {
  // None of these spellings equals a known name exactly, so each is found by the second,
  // case-folding pass.
  rawResponse r = MustDecode(R"({"RESULTS":[{"Title":"t","URL":"u","PublishedDate":"d"}]})");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].title, "t");
  EXPECT_EQ(r.results[0].url, "u");
  EXPECT_EQ(r.results[0].published_date, "d");
  // The long s (U+017F) matches an s.
  r = MustDecode("{\"re\xC5\xBFults\":[{\"title\":\"x\"}],\"Unresponsive_Engines\":[\"e\"]}");
  EXPECT_EQ(r.results.size(), 1u);
  EXPECT_TRUE(r.unresponsive_engines.has_value());
  // A later member overrides an earlier one of the same field.
  r = MustDecode(R"({"results":[{"url":"first","Url":"second"}]})");
  EXPECT_EQ(r.results[0].url, "second");
  // Names that only look alike are ignored.
  r = MustDecode(R"({"result":[{"title":"x"}],"results_":1})");
  EXPECT_TRUE(r.results.empty());
}

TEST(DecodeRawResponseTest, InvalidUTF8AndLoneSurrogatesReadAsReplacement) {
  rawResponse r = MustDecode("{\"results\":[{\"title\":\"a\xff" "b\",\"content\":\"x\\ud83dy\\ude00z\\ud83d\\ude00\"}]}");
  EXPECT_EQ(r.results[0].title, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(r.results[0].content, "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xF0\x9F\x98\x80");
}

TEST(DecodeRawResponseTest, Failures) {
  // The bodies fall into three groups: text that is not one complete JSON value, including a
  // leading byte order mark and a raw control character in a string; values of the wrong type for
  // a known member; and a score, 1e999, that is too large for a double.
  const char* bodies[] = {
      "",
      "<html><body>oops</body></html>",
      "{\"results\":[",
      "{\"results\":[]}x",
      "\xEF\xBB\xBF{}",
      "[]",
      "\"text\"",
      "42",
      R"({"results":{}})",
      R"({"results":"x"})",
      R"({"results":[1]})",
      R"({"results":[{"title":5}]})",
      R"({"results":[{"url":true}]})",
      R"({"results":[{"engines":"bing"}]})",
      R"({"results":[{"engines":[1]}]})",
      R"({"results":[{"engines":[["x"]]}]})",
      R"({"results":[{"score":"high"}]})",
      R"({"results":[{"category":{}}]})",
      R"({"results":[{"publishedDate":[]}]})",
      R"({"results":[{"score":1e999}]})",
      "{\"x\":\"a\x01b\"}",
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(decodeRawResponse(body).ok()) << body;
  }
}

TEST(DecodeRawResponseTest, IgnoredMembersAreOnlyChecked) {
  // 1e400 passes here because a skipped number is checked for syntax but never converted, unlike
  // the score 1e999 that fails above.
  rawResponse r = MustDecode(R"({"number_of_results":1e400,"x":[{"y":"\ud800"}],"results":[{"title":"t","n":-0.5e-3}]})");
  EXPECT_EQ(r.results.size(), 1u);
  // From here on the errors sit mostly inside ignored members, which proves that skipping a value
  // does not skip its syntax check.
  EXPECT_FALSE(decodeRawResponse(R"({"x":01})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":[1,]})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":{"a" 1}})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":"\q"})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":"\u12"})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":tru})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"x":1.})").ok());
  EXPECT_FALSE(decodeRawResponse(R"({"results":[],})").ok());
  EXPECT_EQ(decodeRawResponse("<html>").status().message(), "invalid character '<' looking for beginning of value");
  EXPECT_EQ(decodeRawResponse("").status().message(), "unexpected end of JSON input");
}

TEST(DecodeRawResponseTest, SyntaxErrorWinsOverTypeError) {
  // The type error on title comes first in the text, but the scan runs on and meets the bare word
  // bad, so the syntax error is the one reported.
  base::Result<rawResponse> r = decodeRawResponse(R"({"results":[{"title":5}], bad})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().find("cannot unmarshal"), std::string::npos) << r.status().message();
  r = decodeRawResponse(R"({"results":[{"title":5}]})");
  EXPECT_EQ(r.status().message(), "cannot unmarshal number into results.title of type string");
}

TEST(DecodeRawResponseTest, NestingDepthIsBounded) {
  // The outer object adds one level: 9000 brackets make 9001, under the limit of 10000, while
  // 20000 exceed it.
  std::string ok = "{\"other\":" + std::string(9000, '[') + std::string(9000, ']') + "}";
  EXPECT_TRUE(decodeRawResponse(ok).ok());
  std::string deep = "{\"other\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  base::Result<rawResponse> r = decodeRawResponse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "exceeded max depth");
  // Here the deep value is captured, not ignored, and its 9991 levels must still close back to the
  // right depth.
  std::string deep_capture = "{\"unresponsive_engines\":" + std::string(9990, '[') + std::string(9990, ']') + "}";
  EXPECT_TRUE(decodeRawResponse(deep_capture).ok());
}

// Flattens the result into one string for the table below. An empty argument stands for an absent
// member; "null" means no report at all and "[]" a report without usable entries, so the two stay
// distinct.
std::string Diagnostics(std::string_view raw_json) {
  std::optional<std::string> raw;
  if (!raw_json.empty()) raw = std::string(raw_json);
  auto list = parseUnresponsiveEngines(raw);
  if (!list) return "null";
  std::string out;
  for (const EngineDiagnostic& d : *list) out += "[" + d.engine + "|" + d.error + "]";
  return out.empty() ? "[]" : out;
}

TEST(ParseUnresponsiveEnginesTest, Shapes) {
  struct Case {
    const char* raw;  // empty: member absent
    const char* want;
  };
  // A part that is not a string reads as empty, so [5, "err"] keeps only its error, and an entry
  // with both parts empty is dropped. Text that is not an array, or fails to decode as with 1e400,
  // gives the single placeholder entry.
  const Case cases[] = {
      {"", "null"},
      {"null", "null"},
      {"[]", "[]"},
      {R"([["bing","timeout"]])", "[bing|timeout]"},
      {R"([[" bing ", " HTTP error "], ["wikipedia"], [5, "err"], [null, null]])",
       "[bing|HTTP error][wikipedia|][|err]"},
      {R"([{"engine":"ddg"}])", "[ddg|]"},
      {R"([{"engine":"ddg","error":"captcha","extra":1}, {"error":"only error"}, {"engine":3}])",
       "[ddg|captcha][|only error]"},
      {R"(["google", "  ", ""])", "[google|]"},
      {R"(["", 5])", "[]"},
      {R"({"bing":"timeout"})", "[|unrecognized SearXNG diagnostic format]"},
      {"5", "[|unrecognized SearXNG diagnostic format]"},
      {"[1e400]", "[|unrecognized SearXNG diagnostic format]"},
      {" null ", "null"},
      {"[\"a\\ud800\xff\"]", "[a\xEF\xBF\xBD\xEF\xBF\xBD|]"},
      {R"("text")", "[|unrecognized SearXNG diagnostic format]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Diagnostics(c.raw), c.want) << c.raw;
  }
}

}  // namespace
}  // namespace quorvel::search
