/*
 * Exercises the tool list and its handlers without a transport: Tools is built over fake engines,
 * a handler is picked by tool name and called directly, and its text is compared or parsed back as
 * JSON. The fakes record the requests they receive, so a test can compare them with the arguments
 * or show that the engine was not reached. A test keeps its own pointer to a fake and can change
 * its scripted outcome after Tools has bound it. Schemas and failure messages are matched mostly
 * as exact text, so rewording one means changing its test as well. The last test runs no handler
 * and only relates memory constants to each other.
 */
#include "server/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fetch/read_cost.h"
#include "fetch/testing/fake_page_reader.h"
#include "mcp/jsonrpc.h"
#include "memory/machine.h"
#include "search/testing/fake_searcher.h"
#include "server/tools.h"

namespace quorvel::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using search::testing::FakeSearcher;
using fetch::testing::FakePageReader;

// A searcher that answers every query with one hit.
std::shared_ptr<FakeSearcher> OneHitSearcher() {
  // The hit carries no publication date. Its title and address matter to the research tests, which
  // expect the page to be read with "t" as the focus query.
  auto searcher = std::make_shared<FakeSearcher>();
  search::Response r;
  r.notice = "n";
  search::Result hit;
  hit.rank = 1;
  hit.title = "t";
  hit.url = "http://a/";
  hit.score = 1;
  r.results.push_back(hit);
  searcher->fallback = r;
  return searcher;
}

// A reader that reads every address as an empty page.
std::shared_ptr<FakePageReader> EmptyPageReader() {
  // A default-constructed result still counts as a successful read. It offers no date either, so
  // the research workflow rejects the candidate for its missing date instead of reporting a failed
  // read.
  auto reader = std::make_shared<FakePageReader>();
  reader->fallback = fetch::Result{};
  return reader;
}

// Runs the plain handler with a default cancel token and without checking the arguments against
// the input schema, so even mistyped values reach the decoder. An unknown name records a test
// failure and returns an empty result; the caller carries on, and its own expectations may then
// fail too.
mcp::ToolResult Call(const std::vector<mcp::Tool>& tools, const std::string& name, const json& args) {
  for (const mcp::Tool& tool : tools) {
    if (tool.name == name) return tool.handler(base::CancelToken(), args);
  }
  ADD_FAILURE() << "no tool " << name;
  return {};
}

// The schemas are compared as dumped text. ordered_json keeps insertion order, so the order of the
// properties and of the keywords within them is pinned along with their values.
TEST(ToolsTest, RegistrationOrderAndSchemas) {
  auto tools = Tools(OneHitSearcher(), EmptyPageReader());
  // Fatal, because the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "web_search");
  EXPECT_EQ(tools[1].name, "web_fetch");
  EXPECT_EQ(tools[2].name, "web_news_research");
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // rest of the description may change without failing it.
  EXPECT_EQ(tools[0].description.rfind("Search the current web. Snippets are unverified leads", 0), 0u);
  EXPECT_EQ(tools[1].description.rfind("Read one selected source and extract page metadata", 0), 0u);
  // The numeric bounds are literals here, while the schema takes most of them from the engines'
  // constants. Changing such a constant therefore fails this comparison and shows that the
  // announced contract has moved.
  EXPECT_EQ(
      tools[0].input_schema.dump(),
      R"({"type":"object","properties":{"query":{"type":"string","minLength":1,"description":"Non-empty web search query."},)"
      R"("max_results":{"type":"integer","minimum":1,"maximum":20,"description":"Maximum normalized results; defaults to launcher settings."},)"
      R"("language":{"type":"string","minLength":1,"maxLength":35,"description":"Optional SearXNG language code."},)"
      R"("page":{"type":"integer","minimum":1,"maximum":50,"description":"Results page, default 1."},)"
      R"("time_range":{"type":"string","enum":["day","month","year"]},)"
      R"("category":{"type":"string","enum":["general","news"]},)"
      R"("published_after":{"type":"string","format":"date-time","description":"Exclusive RFC3339 lower bound applied only to parseable SearXNG index dates."},)"
      R"("published_before":{"type":"string","format":"date-time","description":"Exclusive RFC3339 upper bound applied only to parseable SearXNG index dates."},)"
      R"("require_published_date":{"type":"boolean","description":"Exclude results whose SearXNG index date is absent or unparseable. This does not verify the page date."}},)"
      R"("required":["query"],"additionalProperties":false})");
  EXPECT_EQ(
      tools[1].input_schema.dump(),
      R"({"type":"object","properties":{"url":{"type":"string","minLength":1,"description":"Public http/https URL to read. Private and local targets are rejected."},)"
      R"("query":{"type":"string","minLength":1,"maxLength":1000,"description":"Optional focus question or terms used to select relevant original excerpts from a long source."},)"
      R"("max_chars":{"type":"integer","minimum":256,"maximum":48000,"description":"Optional Unicode-character output limit for a focused read; use a small value for one specific fact."},)"
      R"("metadata_only":{"type":"boolean","description":"Fetch and parse retrieval/date/publisher/canonical metadata without returning article content. Cannot be combined with query or max_chars."}},)"
      R"("required":["url"],"additionalProperties":false})");
  EXPECT_EQ(tools[2].description,
            "Preferred deterministic workflow for news from the last N hours. response_mode=standard is intended "
            "for most tasks; use deep only when expanded evidence is necessary. It searches all queries, "
            "round-robins a bounded candidate set, verifies freshness from page metadata without strong date "
            "conflicts, and preserves source metadata. Different domains do not prove independence; "
            "distinctDomains is not a claim of editorial independence. rejectedCounts contains complete rejection "
            "statistics while rejected contains bounded examples. Do not automatically call web_fetch for every "
            "story. Always inspect truncated and outputBudget metadata. The server returns evidence and excerpts, "
            "not a generated summary.");
  EXPECT_EQ(
      tools[2].input_schema.dump(),
      R"({"type":"object","properties":{"queries":{"type":"array","items":{"type":"string","minLength":1},"minItems":1,"maxItems":4,"description":"One to four non-empty news queries."},)"
      R"("freshness_hours":{"type":"integer","minimum":1,"maximum":168},)"
      R"("max_stories":{"type":"integer","minimum":1,"maximum":10,"description":"Maximum verified title clusters; default 5."},)"
      R"("max_candidates":{"type":"integer","minimum":1,"maximum":40,"description":"Maximum pages fetched across all queries; default min(12, max_stories * 2)."},)"
      R"("language":{"type":"string","minLength":1,"maxLength":35},)"
      R"("min_distinct_domains":{"type":"integer","minimum":1,"maximum":3,"description":"Minimum distinct registrable domains per title cluster; domains are not assumed independent."},)"
      R"("response_mode":{"type":"string","enum":["standard","deep"],"description":"standard is the default for most news tasks; use deep only when expanded evidence is required."}},)"
      R"("required":["queries","freshness_hours"],"additionalProperties":false})");
  // Built once and shared.
  EXPECT_EQ(&SearchInputSchema(), &SearchInputSchema());
  EXPECT_EQ(&ResearchInputSchema(), &ResearchInputSchema());
}

TEST(ToolsTest, TitlesAndReadOnlyOpenWorldHints) {
  auto tools = Tools(OneHitSearcher(), EmptyPageReader());
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].title, "Web search");
  EXPECT_EQ(tools[1].title, "Read web page");
  EXPECT_EQ(tools[2].title, "News research");
  for (const mcp::Tool& tool : tools) {
    // The annotations may be absent, so their presence is asserted before they are dereferenced
    // below.
    ASSERT_TRUE(tool.annotations) << tool.name;
    EXPECT_TRUE(tool.annotations->read_only) << tool.name;
    EXPECT_FALSE(tool.annotations->destructive) << tool.name;
    EXPECT_TRUE(tool.annotations->idempotent) << tool.name;
    EXPECT_TRUE(tool.annotations->open_world) << tool.name;
  }
}

// Nearly every member gets a value of its own, so a dropped or swapped one is noticed. "x" and "y"
// are not dates and the query keeps its outer blanks: the handler neither parses nor trims them on
// the way to the searcher.
TEST(WebSearchHandlerTest, CopiesArgumentsUnchanged) {
  auto searcher = OneHitSearcher();
  auto tools = Tools(searcher, EmptyPageReader());
  json args = {{"query", "  q  "}, {"max_results", 3}, {"language", "de"}, {"page", 2}, {"time_range", "day"},
               {"category", "news"}, {"published_after", "x"}, {"published_before", "y"},
               {"require_published_date", true}};
  mcp::ToolResult r = Call(tools, "web_search", args);
  EXPECT_FALSE(r.is_error) << r.text;
  std::vector<search::Params> calls = searcher->requests();
  ASSERT_EQ(calls.size(), 1u);
  const search::Params& p = calls[0];
  EXPECT_EQ(p.query, "  q  ");
  EXPECT_EQ(p.max_results, 3);
  EXPECT_EQ(p.language, "de");
  EXPECT_EQ(p.page, 2);
  EXPECT_EQ(p.time_range, "day");
  EXPECT_EQ(p.category, "news");
  EXPECT_EQ(p.published_after, "x");
  EXPECT_EQ(p.published_before, "y");
  EXPECT_TRUE(p.require_published_date);
  // The JSON must be compact. Line breaks inside strings are escaped in JSON, so a raw one could
  // come only from indentation.
  EXPECT_EQ(r.text.find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(r.text)["query"], "  q  ");

  // With nothing but the query given, the numbers must arrive as 0, the value that asks for the
  // default. The handler must not fill in defaults itself.
  Call(tools, "web_search", {{"query", "only"}});
  // calls is a copy and does not grow with the searcher's record, so it is fetched again. The
  // assignment may invalidate p, which refers into the old contents.
  calls = searcher->requests();
  ASSERT_EQ(calls.size(), 2u);
  const search::Params& q = calls[1];
  EXPECT_EQ(q.max_results, 0);
  EXPECT_EQ(q.page, 0);
  EXPECT_FALSE(q.require_published_date);
}

// Takes one tool through three stages that can fail: the engine, the encoding of its answer, and
// the decoding of the arguments.
TEST(WebSearchHandlerTest, Failures) {
  auto searcher = OneHitSearcher();
  // The message is scripted and does not come from parsing "soon". The test shows only that the
  // handler puts its prefix before whatever the engine reports.
  searcher->fail_with = "published_after must be RFC3339: bad date";
  auto tools = Tools(searcher, EmptyPageReader());
  mcp::ToolResult r = Call(tools, "web_search", {{"query", "q"}, {"published_after", "soon"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "web_search temporarily failed: published_after must be RFC3339: bad date");

  // A number the encoder cannot write.
  searcher->fail_with.clear();
  // JSON has no notation for NaN. The search itself succeeds this time, so the error arises in
  // textResult and begins with that function's wording instead of the tool's prefix.
  searcher->fallback->results[0].score = std::numeric_limits<double>::quiet_NaN();
  r = Call(tools, "web_search", {{"query", "q"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text.rfind("could not encode tool result: ", 0), 0u) << r.text;

  // Mistyped arguments that got past validation fail in the decoder.
  ASSERT_EQ(searcher->requests().size(), 2u);
  // 2.5 is a JSON number but not an integer. The two requests recorded so far are the failed
  // search and the one with the NaN score; the count must stay at two, since decoding fails before
  // the searcher is called.
  r = Call(tools, "web_search", {{"query", "q"}, {"max_results", 2.5}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(searcher->requests().size(), 2u);
}

TEST(WebFetchHandlerTest, ArgumentCombinations) {
  struct Case {
    json args;
    std::string want_error;  // empty: success, with one call
    std::string query;
    // 0 when max_chars is absent, which leaves the limit to the reader.
    int64_t max_characters;
    bool metadata_only;
  };
  // The first four cases are conflicts. query is tested before max_chars, so the case with both
  // names query, and a query of one blank still counts as given. The later cases show that
  // metadata_only set to false conflicts with nothing and that an absent option arrives as its
  // zero value.
  const Case cases[] = {
      {{{"url", "u"}, {"metadata_only", true}, {"query", "q"}},
       "web_fetch failed: metadata_only cannot be combined with query", "", 0, false},
      {{{"url", "u"}, {"metadata_only", true}, {"query", " "}},
       "web_fetch failed: metadata_only cannot be combined with query", "", 0, false},
      {{{"url", "u"}, {"metadata_only", true}, {"max_chars", 500}},
       "web_fetch failed: metadata_only cannot be combined with max_chars", "", 0, false},
      {{{"url", "u"}, {"metadata_only", true}, {"max_chars", 500}, {"query", "q"}},
       "web_fetch failed: metadata_only cannot be combined with query", "", 0, false},
      {{{"url", "u"}, {"metadata_only", true}}, "", "", 0, true},
      {{{"url", "u"}, {"metadata_only", false}, {"max_chars", 500}}, "", "", 500, false},
      {{{"url", "u"}, {"max_chars", 256}, {"query", " why "}}, "", " why ", 256, false},
      {{{"url", "u"}}, "", "", 0, false},
      {{{"url", " u "}, {"query", "q"}, {"metadata_only", false}}, "", "q", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A fresh reader for each case, so that its record holds the calls of that case alone.
    auto fetcher = EmptyPageReader();
    mcp::ToolResult r = Call(Tools(OneHitSearcher(), fetcher), "web_fetch", c.args);
    if (!c.want_error.empty()) {
      EXPECT_TRUE(r.is_error);
      EXPECT_EQ(r.text, c.want_error);
      // The conflict has to be found before any page is read.
      EXPECT_TRUE(fetcher->calls().empty());
      continue;
    }
    EXPECT_FALSE(r.is_error) << r.text;
    std::vector<FakePageReader::Call> calls = fetcher->calls();
    ASSERT_EQ(calls.size(), 1u);
    const FakePageReader::Call& call = calls[0];
    // The address is handed on untrimmed, as the case with " u " shows.
    EXPECT_EQ(call.url, c.args["url"].get<std::string>());
    EXPECT_EQ(call.options.query, c.query);
    EXPECT_EQ(call.options.max_characters, c.max_characters);
    EXPECT_EQ(call.options.metadata_only, c.metadata_only);
    EXPECT_EQ(json::parse(r.text)["sourceUrl"], call.url);
  }
}

// A read with default options and one with a character limit must report the reader's failure in
// the same form. The reason is scripted through fail_with.
TEST(WebFetchHandlerTest, EngineFailure) {
  auto fetcher = EmptyPageReader();
  fetcher->fail_with = "target resolves to a private address";
  auto tools = Tools(OneHitSearcher(), fetcher);
  EXPECT_EQ(Call(tools, "web_fetch", {{"url", "http://10.0.0.1/"}}).text,
            "web_fetch failed: target resolves to a private address");
  EXPECT_EQ(Call(tools, "web_fetch", {{"url", "http://10.0.0.1/"}, {"max_chars", 300}}).text,
            "web_fetch failed: target resolves to a private address");
}

// Runs the whole research workflow over the fakes, so the arguments can be followed into the
// document's limits, into the searches and into the page reads.
TEST(WebNewsResearchHandlerTest, CopiesArgumentsToTheRunner) {
  auto searcher = OneHitSearcher();
  auto fetcher = EmptyPageReader();
  auto tools = Tools(searcher, fetcher);
  json args = {{"queries", {" harbour ", "ferry"}}, {"freshness_hours", 30},   {"max_stories", 2},
               {"max_candidates", 3},                {"language", "fr"},         {"min_distinct_domains", 2},
               {"response_mode", "deep"}};
  mcp::ToolResult r = Call(tools, "web_news_research", args);
  ASSERT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(r.text.find('\n'), std::string::npos);
  json doc = json::parse(r.text);
  EXPECT_EQ(doc["freshnessHours"], 30);
  // Thirty hours do not fit into a day, and the next wider range that web_search offers is a
  // month.
  EXPECT_EQ(doc["approximateTimeRange"], "month");
  EXPECT_EQ(doc["responseMode"], "deep");
  EXPECT_EQ(doc["appliedLimits"]["maxStories"], 2);
  EXPECT_EQ(doc["appliedLimits"]["maxCandidates"], 3);
  // The document states its own size, so the number must already account for its own digits and
  // everything around it.
  EXPECT_EQ(doc["outputBudget"]["returnedBytes"], r.text.size());
  std::vector<search::Params> searches = searcher->requests();
  ASSERT_EQ(searches.size(), 2u);
  // Unlike web_search, the workflow trims its queries: " harbour " arrives without blanks.
  EXPECT_EQ(searches[0].query, "harbour");
  EXPECT_EQ(searches[0].language, "fr");
  EXPECT_EQ(searches[0].category, "news");
  // The search asks for 20 hits, the most the web_search schema allows, although max_candidates
  // lets only 3 pages be read.
  EXPECT_EQ(searches[0].max_results, 20);
  // Both searches found http://a/, read once, focused on the hit's title,
  // without a budget of the workflow's own, content and metadata.
  std::vector<FakePageReader::Call> reads = fetcher->calls();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].url, "http://a/");
  EXPECT_EQ(reads[0].options.query, "t");
  EXPECT_EQ(reads[0].options.max_characters, 0);
  EXPECT_FALSE(reads[0].options.metadata_only);
  // The empty page offers no date to verify, so the only candidate ends up among the rejected.
  EXPECT_EQ(doc["rejected"][0]["reason"], "missing_verified_date");

  // Only the required arguments: the runner's defaults.
  doc = json::parse(Call(tools, "web_news_research", {{"queries", {"q"}}, {"freshness_hours", 1}}).text);
  EXPECT_EQ(doc["appliedLimits"]["maxStories"], 5);
  // The default is min(12, max_stories * 2). With max_stories at its own default of 5 that is
  // min(12, 10) = 10.
  EXPECT_EQ(doc["appliedLimits"]["maxCandidates"], 10);
  EXPECT_EQ(doc["responseMode"], "standard");
  EXPECT_EQ(doc["outputBudget"]["targetBytes"], 24576);
}

// Separates requests that are refused outright from searches that fail along the way: the former
// make the call an error, the latter are reported inside a successful document.
TEST(WebNewsResearchHandlerTest, Failures) {
  auto searcher = OneHitSearcher();
  auto tools = Tools(searcher, EmptyPageReader());
  struct Case {
    json args;
    const char* want;
  } cases[] = {
      {{{"queries", {"ok", "  "}}, {"freshness_hours", 6}},
       "web_news_research failed: queries must not contain empty items"},
      {{{"queries", {"q"}}, {"freshness_hours", 0}}, "web_news_research failed: freshness_hours must be between 1 and 168"},
      {{{"queries", {"q"}}, {"freshness_hours", 6}, {"max_candidates", 41}},
       "web_news_research failed: max_candidates must be between 1 and 40"},
      {{{"queries", {"q"}}, {"freshness_hours", 6}, {"response_mode", "Deep"}},
       "web_news_research failed: response_mode must be standard or deep"},
      {{{"queries", "q"}, {"freshness_hours", 6}}, "cannot unmarshal string into field queries of type []string"},
  };
  // One blank query refuses the whole request, even beside a good one, and the mode is
  // case-sensitive. The limits 0 and 41 lie one step outside their ranges and are caught although
  // no schema check ran. The last case fails while decoding, so its message has no tool prefix.
  for (const Case& c : cases) {
    mcp::ToolResult r = Call(tools, "web_news_research", c.args);
    EXPECT_TRUE(r.is_error) << c.args;
    EXPECT_EQ(r.text, c.want);
  }
  // The searcher is shared by the cases above, so an empty record shows that each of them was
  // refused before its first search.
  EXPECT_TRUE(searcher->requests().empty());

  // Failed searches are not a failed call.
  searcher->fail_with = "searxng answered HTTP 500";
  // Both searches fail, yet the call succeeds with one error per query, in the order of the
  // queries, so "b" is the second.
  mcp::ToolResult r = Call(tools, "web_news_research", {{"queries", {"a", "b"}}, {"freshness_hours", 6}});
  ASSERT_FALSE(r.is_error) << r.text;
  json doc = json::parse(r.text);
  EXPECT_EQ(doc["errors"].size(), 2u);
  EXPECT_EQ(doc["errors"][1], json::parse(R"({"stage":"search","query":"b","error":"searxng answered HTTP 500"})"));
  EXPECT_EQ(doc["empty"], true);
}

TEST(WebNewsResearchHandlerTest, ReportsProgressWhenAsked) {
  auto tools = Tools(OneHitSearcher(), EmptyPageReader());
  const mcp::Tool& tool = tools[2];
  // A tool may come without a progress handler, so it is checked before it is called.
  ASSERT_TRUE(tool.progress_handler);
  json args = {{"queries", {"a"}}, {"freshness_hours", 6}};
  std::vector<std::string> lines;
  // The token is given as JSON text, so "7" appears in the notification as the number 7. The
  // lambda holds a reference to lines, which must therefore outlive progress.
  mcp::Progress progress("7", [&](const std::string& line) { lines.push_back(line); }, base::CancelToken());
  EXPECT_FALSE(tool.progress_handler(base::CancelToken(), args, progress).is_error);
  // One query and one page make two steps, and the count runs on from the search to the read. The
  // first line has no total because the number of pages is known only after searching; the second
  // can state 1 + 1 = 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["params"],
            json::parse(R"({"progressToken":7,"progress":1,"message":"searched 1 of 1 queries"})"));
  EXPECT_EQ(json::parse(lines[1])["params"],
            json::parse(R"({"progressToken":7,"progress":2,"total":2,"message":"read 1 of 1 pages"})"));
  // A default-constructed Progress has neither token nor receiver. The same handler must still
  // complete its work with it.
  mcp::Progress silent;
  EXPECT_FALSE(tool.progress_handler(base::CancelToken(), args, silent).is_error);
}

// The least memory limit a server takes leaves room for the largest page
// read beside the largest message (and so beside a read's staging), so the
// budget can always give each its turn.
TEST(MemoryLimitTest, TheLeastLimitHoldsTheLargestReadBesideTheLargestMessage) {
  // The bound has to hold for both content modes, since either may be the more costly one.
  for (fetch::ContentMode content : {fetch::ContentMode::kPage, fetch::ContentMode::kMain}) {
    uint64_t read = fetch::LargestReadCost({}, content);
    EXPECT_GE(memory::kMinLimit, read + mcp::MessageCost(mcp::kMaxMessageBytes));
  }
  // A message costs at least as much as a read's staging. Together with the loop above this gives
  // read + staging <= read + message <= kMinLimit, so the staging case needs no sum of its own.
  EXPECT_GE(mcp::MessageCost(mcp::kMaxMessageBytes), fetch::kReadStaging);
}

}  // namespace
}  // namespace quorvel::server
