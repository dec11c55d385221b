/*
 * Runs the whole research call against a scripted searcher, a scripted page reader and a fixed
 * clock, then checks the response or its JSON text. Each test builds its own Fixture, scripts
 * answers on the fakes, makes a runner and calls Research. A query or address without a scripted
 * answer fails, which several tests use on purpose. The cases cover a full document, failed
 * searches, the choice of candidates, refused input, cancellation, progress reports and concurrent
 * calls.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "research/budget.h"
#include "research/research.h"
#include "research/testing/fakes.h"

namespace quorvel::research {
namespace {

using nlohmann::json;
using FakeFetcher = fetch::testing::FakePageReader;
using FakeSearcher = search::testing::FakeSearcher;
using testing::FixedClock;
using testing::Hit;
using testing::Page;

// The retrieval time of the tests. With the default 6 hours of Ask, pages dated from 06:00 to
// 12:00 on this day are fresh.
const dateutil::Instant kNoon = {*dateutil::Parse("2026-03-10T12:00:00Z")};

// Sets just the queries and the hours; the other fields keep the defaults of Request, which the
// first test shows as 5 stories and 10 candidates.
Request Ask(std::vector<std::string> queries, int64_t hours = 6) {
  Request r;
  r.queries = std::move(queries);
  r.freshness_hours = hours;
  return r;
}

// Joins pieces (GCC 12 warns falsely on "literal" + std::string chains).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out += p;
  return out;
}

// Parsing into this json type sorts the members by key, so comparisons of the result say nothing
// about their order in the text.
json Doc(const Response& response) { return json::parse(*encodeResponse(response)); }

// Keeps hold of the fakes that the runner shares, so a test can script them before the call and
// read their recorded requests afterwards.
struct Fixture {
  std::shared_ptr<FakeSearcher> searcher = std::make_shared<FakeSearcher>();
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<const research::Runner> Make(dateutil::Instant now = kNoon) {
    return New(searcher, fetcher, FixedClock(now));
  }
};

// One page is accepted and one rejected, so both a story and a rejection appear in the document.
TEST(ResearchTest, OneCallMemberByMember) {
  Fixture f;
  search::Response found;
  found.raw_result_count = 3;
  found.result_count = 2;
  found.elapsed_ms = 17;
  found.unresponsive_engines = std::vector<search::EngineDiagnostic>{{"bing", "timeout"}};
  found.results = {Hit("Ferry strike ends", "https://one.example/a", "title-1", "one.example"),
                   Hit("Old news", "https://two.example/b", "title-2", "two.example")};
  f.searcher->Answer("ferry strike", found);
  // 09:00 lies between the cutoff at 06:00 and noon, and high confidence passes the date check, so
  // this page becomes a story.
  auto page = Page("2026-03-10T09:00:00Z", "www.one.example", htmlread::DateConfidence::kHigh, "The strike ended.");
  page.canonical_url = "https://one.example/a";
  page.publisher = "One Daily";
  page.authors = std::vector<std::string>{"Mira Holm"};
  page.date_evidence = std::vector<htmlread::DateEvidence>{
      {"published", "meta[property=article:published_time]", "2026-03-10T09:00:00Z", "2026-03-10T09:00:00Z"}};
  f.fetcher->Answer("https://one.example/a", page);
  // Nine days before the retrieval time, so the page is read but rejected as outside the window.
  f.fetcher->Answer("https://two.example/b", Page("2026-03-01T09:00:00Z", "two.example"));

  // The blanks around the query check trimming: the log and the search request below must both
  // show it without them.
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), Ask({" ferry strike "}));
  ASSERT_TRUE(got.ok()) << got.status().message();
  json doc = Doc(*got);
  // The duration is real time and differs from run to run, so its type is checked and the value
  // then replaced by 0.
  ASSERT_TRUE(doc["elapsedMs"].is_number_integer());
  doc["elapsedMs"] = 0;
  std::string text = *encodeResponse(*got);
  json want = json::parse(R"({
    "notice": "Freshness is verified only from machine-readable page metadata. Snippets and index dates are not evidence; distinct domains are not necessarily independent sources.",
    "retrievedAt": "2026-03-10T12:00:00Z",
    "cutoff": "2026-03-10T06:00:00Z",
    "freshnessHours": 6,
    "approximateTimeRange": "day",
    "elapsedMs": 0,
    "queryLog": [{"query": "ferry strike", "rawResultCount": 3, "resultCount": 2, "empty": false, "elapsedMs": 17,
                  "unresponsiveEngines": [{"engine": "bing", "error": "timeout"}]}],
    "errors": [],
    "stories": [{
      "title": "Ferry strike ends", "titleClusterId": "title-1", "publishedAt": "2026-03-10T09:00:00Z",
      "sources": [{
        "url": "https://one.example/a", "canonicalUrl": "https://one.example/a", "sourceDomain": "www.one.example",
        "registrableDomain": "one.example", "publisher": "One Daily", "authors": ["Mira Holm"], "authorsCount": 1,
        "authorsTruncated": false, "publishedAt": "2026-03-10T09:00:00Z", "modifiedAt": "",
        "dateEvidence": [{"kind": "published", "source": "meta[property=article:published_time]",
                          "value": "2026-03-10T09:00:00Z", "parsedAt": "2026-03-10T09:00:00Z"}],
        "dateEvidenceCount": 1, "dateEvidenceTruncated": false, "dateConfidence": "high", "dateConflict": false,
        "excerpt": "The strike ended."}],
      "distinctDomains": 1, "sourceCount": 1, "excerptSourceCount": 1, "excerptsTruncated": false}],
    "rejected": [{"title": "Old news", "url": "https://two.example/b", "sourceDomain": "two.example",
                  "publishedAt": "2026-03-01T09:00:00Z", "reason": "outside_freshness_window",
                  "detail": "page publication date is outside cutoff and retrieval time"}],
    "distinctDomains": 1,
    "candidateCount": 2,
    "fetchedCount": 2,
    "empty": false,
    "truncated": false,
    "responseMode": "standard",
    "appliedLimits": {"maxStories": 5, "maxCandidates": 10, "excerptCharacters": 700, "excerptSourcesPerStory": 2,
                      "authorsPerSource": 4, "dateEvidencePerSource": 4, "rejectedExamples": 8},
    "outputBudget": {"mode": "standard", "limitBytes": 32768, "targetBytes": 24576, "returnedBytes": 0,
                     "truncated": false},
    "rejectedCounts": {"outside_freshness_window": 1},
    "rejectedCount": 1,
    "rejectedTruncated": false
  })");
  // The expected length is filled in from the text itself, because the digits of elapsedMs can
  // change it.
  want["outputBudget"]["returnedBytes"] = text.size();
  EXPECT_EQ(doc, want);
  // Member order is part of the document.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // A search backwards from position 0 can match just at the start, so this checks that the text
  // begins with "notice".
  EXPECT_EQ(text.rfind("{\"notice\":", 0), 0u);
  // The piece stops before returnedBytes, whose value is not fixed.
  EXPECT_NE(text.find("\"outputBudget\":{\"mode\":\"standard\",\"limitBytes\":32768,\"targetBytes\":24576,"),
            std::string::npos);
  // The closing brace in the piece pins rejectedTruncated as the last member of the object.
  EXPECT_NE(text.find("\"rejectedCounts\":{\"outside_freshness_window\":1},\"rejectedCount\":1,"
                      "\"rejectedTruncated\":false}"),
            std::string::npos);

  // Every search: the trimmed query, 20 results, the window's range, news.
  std::vector<search::Params> requests = f.searcher->requests();
  // One query leads to exactly one search.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "ferry strike");
  EXPECT_EQ(requests[0].max_results, 20);
  EXPECT_EQ(requests[0].time_range, "day");
  EXPECT_EQ(requests[0].category, "news");
  // SearchAll leaves these three fields at their defaults; freshness is judged from the pages, not
  // asked of the search.
  EXPECT_EQ(requests[0].page, 0);
  EXPECT_EQ(requests[0].published_after, "");
  EXPECT_FALSE(requests[0].require_published_date);
}

// No answer is scripted, so both searches fail. The call still succeeds and reports the failures
// inside the response.
TEST(ResearchTest, EverySearchFails) {
  Fixture f;
  Request request = Ask({"alpha", "beta"}, 48);
  request.language = "de";
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), request);
  ASSERT_TRUE(got.ok()) << got.status().message();
  json doc = Doc(*got);
  // 48 hours ask for the range "month", where 6 hours asked for "day".
  EXPECT_EQ(doc["approximateTimeRange"], "month");
  // The entries have no "url" member; an empty one in the output would make the comparison fail.
  EXPECT_EQ(doc["errors"], json::parse(R"([
    {"stage": "search", "query": "alpha", "error": "search failed: alpha"},
    {"stage": "search", "query": "beta", "error": "search failed: beta"}])"));
  // A failed search is not called empty: "empty" stays false, the engines stay null and the error
  // tells the story.
  EXPECT_EQ(doc["queryLog"][1], json::parse(R"({"query": "beta", "rawResultCount": 0, "resultCount": 0,
    "empty": false, "elapsedMs": 0, "unresponsiveEngines": null, "error": "search failed: beta"})"));
  EXPECT_EQ(doc["candidateCount"], 0);
  EXPECT_EQ(doc["fetchedCount"], 0);
  EXPECT_EQ(doc["stories"], json::array());
  // The response as a whole is empty because it has no stories, and failed searches alone do not
  // mark it as truncated.
  EXPECT_EQ(doc["empty"], true);
  EXPECT_EQ(doc["truncated"], false);
  EXPECT_TRUE(f.fetcher->calls().empty());
  // Both requests must carry the language and range, the failed first search notwithstanding.
  for (const search::Params& p : f.searcher->requests()) {
    EXPECT_EQ(p.language, "de");
    EXPECT_EQ(p.time_range, "month");
  }
}

// Compares an unset engine list with an empty one, and checks that a truncated search marks the
// whole response.
TEST(ResearchTest, SearchDiagnosticsAndTruncation) {
  Fixture f;
  search::Response none;  // no diagnostics: null stays null
  search::Response empty_list;
  empty_list.unresponsive_engines = std::vector<search::EngineDiagnostic>{};
  empty_list.truncated = true;
  empty_list.empty = true;
  f.searcher->Answer("a", none);
  f.searcher->Answer("b", empty_list);
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), Ask({"a", "b"}));
  ASSERT_TRUE(got.ok());
  json doc = Doc(*got);
  EXPECT_TRUE(doc["queryLog"][0]["unresponsiveEngines"].is_null());
  EXPECT_EQ(doc["queryLog"][1]["unresponsiveEngines"], json::array());
  EXPECT_EQ(doc["queryLog"][1]["empty"], true);
  EXPECT_EQ(doc["truncated"], true);  // a search reported truncation
  // The budget's flag is set too, although an answer this small has nothing to cut for size.
  EXPECT_EQ(doc["outputBudget"]["truncated"], true);
}

// The lists are taken in turns: A1, B1, A2. The copy of A1 differs just by its fragment and is
// skipped as a duplicate, and B3 comes after the limit of 3.
TEST(ResearchTest, RoundRobinAcrossQueriesAndLimit) {
  Fixture f;
  f.searcher->Answer("a", {Hit("A1", "https://a.example/1"), Hit("A2", "https://a.example/2")});
  f.searcher->Answer("b", {Hit("B1", "https://b.example/1"), Hit("A1 copy", "https://a.example/1#x"),
                           Hit("B3", "https://b.example/3")});
  Request request = Ask({"a", "b"});
  request.max_candidates = 3;
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), request);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->candidate_count, 3);
  // Failed reads count as fetched: no page is scripted, so the three reads fail and the number is
  // still 3.
  EXPECT_EQ(got->fetched_count, 3);
  EXPECT_TRUE(got->truncated);  // B3 was left out
  // Three failed reads, in candidate order.
  ASSERT_EQ(got->errors.size(), 3u);
  // The order A1, B1, A2 is that of the candidates, whichever read finished first.
  EXPECT_EQ(got->errors[0].url, "https://a.example/1");
  EXPECT_EQ(got->errors[1].url, "https://b.example/1");
  EXPECT_EQ(got->errors[2].url, "https://a.example/2");
  EXPECT_EQ(got->rejected_counts, (std::map<std::string, int64_t>{{"fetch_failed", 3}}));
}

// The second query is blank after trimming. That refuses the whole call before the valid first
// query is searched.
TEST(ResearchTest, BrokenRuleSearchesNothing) {
  Fixture f;
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), Ask({"ok", "  "}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "queries must not contain empty items");
  EXPECT_TRUE(f.searcher->requests().empty());
}

TEST(ResearchTest, CancellationBetweenSearchesAndDuringFetching) {
  {
    // Cancelled during the first search, which then fails: no response.
    Fixture f;
    base::CancelSource source;
    // The hook cancels from inside the search, and "a" has no answer, so the search fails with the
    // token already cancelled. The caller must get the cancellation, not a recorded search error.
    f.searcher->on_search = [&](const search::Params&) { source.Cancel(); };
    base::Result<Response> got = f.Make()->Research(source.token(), Ask({"a", "b"}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "context canceled");
    EXPECT_EQ(f.searcher->requests().size(), 1u);
  }
  {
    // Cancelled after a successful search: the next one is never made.
    Fixture f;
    base::CancelSource source;
    f.searcher->Answer("a", std::vector<search::Result>{});
    // Here the search itself succeeds, so the check at the top of the loop in SearchAll has to
    // stop the call before "b".
    f.searcher->on_search = [&](const search::Params&) { source.Cancel(); };
    base::Result<Response> got = f.Make()->Research(source.token(), Ask({"a", "b"}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(f.searcher->requests().size(), 1u);
  }
  {
    // Cancelled while pages are read.
    Fixture f;
    base::CancelSource source;
    std::vector<search::Result> hits;
    for (int i = 0; i < 12; ++i) hits.push_back(Hit("T", Cat({"https://p.example/", std::to_string(i)})));
    f.searcher->Answer("a", hits);
    // Each read cancels the caller's source and then waits for its own token to notice. The test
    // would hang if the cancellation did not reach the readers.
    f.fetcher->during_fetch = [&](const std::string&, const base::CancelToken& cancel) {
      source.Cancel();
      while (!cancel.cancelled()) std::this_thread::yield();
    };
    base::Result<Response> got = f.Make()->Research(source.token(), Ask({"a"}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "context canceled");
    // Twelve hits give more candidates than this, so reads that had not begun must be dropped
    // after the cancellation.
    EXPECT_LE(f.fetcher->calls().size(), 4u);
  }
}

// Six hits for "a" and a failing search for "b" give 2 + 6 = 8 reports: a failed search or page
// still counts as a step.
TEST(ResearchTest, ProgressGrowsAndStopsAtTheResult) {
  Fixture f;
  std::vector<search::Result> hits;
  for (int i = 0; i < 6; ++i) hits.push_back(Hit("T", Cat({"https://p.example/", std::to_string(i)})));
  f.searcher->Answer("a", hits);
  struct Report {
    int64_t progress, total;
    std::string message;
  };
  // Filled from worker threads without a lock of its own, because the reporter holds its mutex
  // during the callback.
  std::vector<Report> reports;  // calls never overlap
  // The message is copied into a string since the view ends with the call.
  ProgressFn progress = [&](int64_t p, int64_t t, std::string_view m) { reports.push_back({p, t, std::string(m)}); };
  base::Result<Response> got = f.Make()->Research(base::CancelToken(), Ask({"a", "b"}), progress);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[0].message, "searched 1 of 2 queries");
  EXPECT_EQ(reports[0].total, 0);
  EXPECT_EQ(reports[1].message, "searched 2 of 2 queries");
  for (size_t i = 0; i < reports.size(); ++i) {
    // Progress runs from 1 to 8 without gaps or repeats across both phases.
    EXPECT_EQ(reports[i].progress, static_cast<int64_t>(i + 1));
    if (i >= 2) {
      EXPECT_EQ(reports[i].total, 8);
      // Index 2 is the first page report, "read 1 of 6 pages", and index 7 the last, "read 6 of 6
      // pages".
      EXPECT_EQ(reports[i].message, Cat({"read ", std::to_string(i - 1), " of 6 pages"}));
    }
  }
}

// Several calls share one runner; each gets its own answer (run under TSan).
TEST(ResearchTest, ConcurrentCallsShareTheRunner) {
  Fixture f;
  std::vector<search::Result> hits;
  // Twelve pages with their own cluster ids and domains, dated inside the window, so each can
  // become a separate story.
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    std::string url = Cat({"https://s", n, ".example/a"});
    hits.push_back(Hit(Cat({"Story ", n}), url, Cat({"t", n})));
    f.fetcher->Answer(url, Page("2026-03-10T10:00:00Z", Cat({"s", n, ".example"})));
  }
  f.searcher->Answer("a", hits);
  auto runner = f.Make();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing is moved. A
  // call that fails leaves -1, which the final check catches.
  std::vector<int64_t> stories(6, -1);
  for (size_t t = 0; t < stories.size(); ++t) {
    threads.emplace_back([&, t] {
      Request request = Ask({"a"});
      // Each call asks for a different number, 1 to 6, so a limit or result leaking between calls
      // would show as a wrong count.
      request.max_stories = static_cast<int64_t>(t) + 1;
      request.max_candidates = 12;
      base::Result<Response> got = runner->Research(base::CancelToken(), request);
      if (got.ok()) stories[t] = static_cast<int64_t>(got->stories.size());
    });
  }
  // The results are read after the join, when no thread writes them any more.
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < stories.size(); ++t) EXPECT_EQ(stories[t], static_cast<int64_t>(t) + 1);
}

}  // namespace
}  // namespace quorvel::research
