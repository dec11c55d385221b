#include "research/candidates.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "research/testing/fakes.h"
#include "search/normalize.h"

namespace quorvel::research {
namespace {

using FakeFetcher = fetch::testing::FakePageReader;
using testing::Hit;
using testing::Page;

std::vector<std::string> Urls(const std::vector<candidate>& candidates) {
  std::vector<std::string> out;
  for (const candidate& c : candidates) out.push_back(c.url);
  return out;
}

TEST(RoundRobinCandidatesTest, TakesEachPositionAcrossQueries) {
  std::vector<std::vector<search::Result>> lists = {
      {Hit("A1", "https://a.example/1"), Hit("A2", "https://a.example/2"), Hit("A3", "https://a.example/3")},
      {Hit("B1", "https://b.example/1"), Hit("A1 again", "https://a.example/1?utm_source=feed"),
       Hit("B3", "https://b.example/3")},
  };
  // Position 0 gives A1 and B1. Position 1 gives A2, while "A1 again" has the key of A1 once
  // utm_source is dropped and uses up its query's turn. Position 2 gives A3 as the fourth, so B3
  // is distinct but over the limit.
  candidateSelection four = roundRobinCandidates(lists, 4);
  EXPECT_EQ(Urls(four.candidates), (std::vector<std::string>{"https://a.example/1", "https://b.example/1",
                                                              "https://a.example/2", "https://a.example/3"}));
  EXPECT_TRUE(four.left_out);  // B3 did not fit

  candidateSelection ten = roundRobinCandidates(lists, 10);
  EXPECT_EQ(Urls(ten.candidates),
            (std::vector<std::string>{"https://a.example/1", "https://b.example/1", "https://a.example/2",
                                      "https://a.example/3", "https://b.example/3"}));
  EXPECT_FALSE(ten.left_out);
}

TEST(RoundRobinCandidatesTest, DuplicatesMergeAndDoNotCountAsLeftOut) {
  // Variants of one address merge; the first in selection order wins.
  std::vector<std::vector<search::Result>> lists = {{
      Hit("first", "https://Example.COM/news/story/?b=2&a=1#top"),
      Hit("fragment", "https://example.com/news/story?a=1&b=2#other"),
      Hit("slash", "https://example.com/news/story/?a=1&b=2"),
      Hit("tracking", "https://example.com/news/story?a=1&b=2&fbclid=x&UTM_Medium=y"),
      Hit("bare path", "/relative/path"),
      Hit("bare path again", "/relative/path"),
      Hit("plain scheme", "http://example.com/news/story?a=1&b=2"),
  }};
  // The seven hits have three distinct keys: the https story, the relative path and the http
  // story. The path has no host and so no key, which is why its raw text stands in and still
  // merges its repeat. The third distinct hit comes last and just fits.
  candidateSelection got = roundRobinCandidates(lists, 3);
  EXPECT_EQ(Urls(got.candidates), (std::vector<std::string>{"https://Example.COM/news/story/?b=2&a=1#top",
                                                             "/relative/path",
                                                             "http://example.com/news/story?a=1&b=2"}));
  EXPECT_FALSE(got.left_out);
  // A limit reached by distinct hits only.
  EXPECT_TRUE(roundRobinCandidates(lists, 2).left_out);
  // With no list, or only empty lists, the loop ends at position 0 because no list has a hit
  // there.
  EXPECT_TRUE(roundRobinCandidates({}, 5).candidates.empty());
  EXPECT_TRUE(roundRobinCandidates({{}, {}}, 5).candidates.empty());
}

TEST(NormalizedURLKeyTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" HTTPS://Example.COM/News/Story/?utm_source=x&b=2&a=1#top ", "https://example.com/News/Story?a=1&b=2"},
      {"https://example.com/a?x=%41&y=1", "https://example.com/a?x=A&y=1"},  // equivalent encoding
      {"https://example.com/?gclid=1", "https://example.com/"},              // "/" stays
      {"https://example.com", "https://example.com"},                        // empty path stays empty
      {"https://example.com/a///", "https://example.com/a"},
      {"https://user:Pw@Example.com:8080/x", "https://user:Pw@example.com:8080/x"},
      {"https://example.com/x?", "https://example.com/x"},
      {"https://example.com/x?b=1&a=2&b=0", "https://example.com/x?a=2&b=1&b=0"},
      {"/only/a/path", ""},
      {"http://[::1", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizedURLKey(c.in), c.want) << c.in;
  EXPECT_NE(normalizedURLKey("https://example.com/x"), normalizedURLKey("http://example.com/x"));
  EXPECT_NE(normalizedURLKey("https://example.com/x"), normalizedURLKey("https://www.example.com/x"));
  EXPECT_NE(normalizedURLKey("https://example.com/X"), normalizedURLKey("https://example.com/x"));
  EXPECT_NE(normalizedURLKey("https://example.com/"), normalizedURLKey("https://example.com"));
}

std::vector<candidate> Candidates(int n) {
  std::vector<candidate> out;
  for (int i = 0; i < n; ++i) {
    // The spaces and the no-break space around the title let a test see that the query is trimmed.
    // The address ends in the position, which can be read back from its last character while n is
    // at most 10.
    out.push_back(Hit("  Title " + std::to_string(i) + "\u00a0", "https://site.example/" + std::to_string(i)));
  }
  return out;
}

// The key and a search hit's address share one canonical form; they differ
// only in the scheme check, the trimming and the bare "?".
TEST(NormalizedURLKeyTest, SharesTheSearchCanonicalForm) {
  for (const char* address : {"HTTPS://Example.COM:8443/News/Story/?utm_source=x&b=2&a=1#top",
                              "http://example.com/a%2Fb//?fbclid=1&Q=%41&q=a+b", "http://u:p@EXAMPLE.com",
                              "http://example.com/?x=%zz&y=1", "https://example.com/"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(normalizedURLKey(address), search::normalizeURL(address));
  }
  // The search side refuses a scheme other than http and https with an empty text, while the key
  // accepts it and still lowers the host and drops the trailing slash.
  EXPECT_EQ(search::normalizeURL("ftp://Example.com/a/"), "");
  EXPECT_EQ(normalizedURLKey("ftp://Example.com/a/"), "ftp://example.com/a");
  EXPECT_EQ(search::normalizeURL("https://example.com/a?"), "https://example.com/a?");
  EXPECT_EQ(normalizedURLKey("https://example.com/a?"), "https://example.com/a");
  EXPECT_EQ(normalizedURLKey("  https://example.com/a  "), "https://example.com/a");
}

TEST(FetchCandidatesTest, OutcomesLandAtTheirPositions) {
  FakeFetcher fetcher;
  base::Workers helpers(kMaxFetchWorkers);
  std::vector<candidate> candidates = Candidates(6);
  for (int i = 0; i < 6; ++i) {
    if (i != 4) fetcher.Answer(candidates[i].url, Page("2026-01-0" + std::to_string(i + 1) + "T00:00:00Z"));
  }
  // The second read finishes last.
  fetcher.during_fetch = [&](const std::string& url, const base::CancelToken&) {
    if (url == candidates[1].url) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::atomic<int> reads{0};
  base::Result<std::vector<fetchOutcome>> got =
      fetchCandidates(fetcher, base::CancelToken(), candidates, [&] { ++reads; }, helpers);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 6u);
  for (int i = 0; i < 6; ++i) {
    if (i == 4) {
      EXPECT_EQ((*got)[i].error.message(), "website returned HTTP 404");
    } else {
      EXPECT_TRUE((*got)[i].error.ok());
      EXPECT_EQ((*got)[i].result.published_at, "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z");
    }
  }
  EXPECT_EQ(reads.load(), 6);
  // Every read asks for the whole pipeline focused on the trimmed title.
  std::vector<FakeFetcher::Call> calls = fetcher.calls();
  ASSERT_EQ(calls.size(), 6u);
  for (const FakeFetcher::Call& call : calls) {
    int i = call.url.back() - '0';
    EXPECT_EQ(call.options.query, "Title " + std::to_string(i));
    EXPECT_EQ(call.options.max_characters, 0);
    EXPECT_FALSE(call.options.metadata_only);
  }
}

// Holds every read until `n` reads are in flight at once (or a second has
// passed), so the peak shows how many workers there are.
struct Gate {
  explicit Gate(int n) : want(n) {}
  // Runs on the worker that makes the read and holds it there. Once `want` reads have arrived the
  // condition stays true, so later reads pass without waiting.
  void Arrive(const std::string& url) {
    std::unique_lock<std::mutex> lock(mu);
    // Stops recording after the first `want` arrivals, so later reads do not blur which ones
    // started together.
    if (arrived < want) first.push_back(url);
    ++arrived;
    cv.notify_all();
    // The wait releases the mutex so that other reads can arrive. The time limit turns a shortage
    // of workers into a failed expectation instead of a test that hangs.
    cv.wait_for(lock, std::chrono::seconds(1), [&] { return arrived >= want; });
  }
  int want;
  int arrived = 0;
  std::vector<std::string> first;  // the reads that were in flight together
  std::mutex mu;
  std::condition_variable cv;
};

// Also shows that positions are handed out in order: the reads in flight
// together at the start are those of the first positions.
TEST(FetchCandidatesTest, AtMostFourReadsInFlight) {
  for (auto [n, peak] : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {4, 4}, {13, 4}}) {
    FakeFetcher fetcher;
  base::Workers helpers(kMaxFetchWorkers);
    Gate gate(std::min(n, 4));
    fetcher.during_fetch = [&](const std::string& url, const base::CancelToken&) { gate.Arrive(url); };
    std::vector<candidate> candidates = Candidates(n);
    base::Result<std::vector<fetchOutcome>> got = fetchCandidates(fetcher, base::CancelToken(), candidates, {}, helpers);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), static_cast<size_t>(n));
    EXPECT_EQ(fetcher.max_in_flight(), peak) << n;
    EXPECT_EQ(fetcher.calls().size(), static_cast<size_t>(n));
    std::sort(gate.first.begin(), gate.first.end());
    std::vector<std::string> want;
    for (int i = 0; i < peak; ++i) want.push_back(candidates[i].url);
    EXPECT_EQ(gate.first, want) << n;
  }
}

// Helpers are taken only when free: with none, the calling thread reads
// every candidate itself, one after another, and nothing is lost.
TEST(FetchCandidatesTest, WithoutFreeHelpersTheCallReadsAlone) {
  FakeFetcher fetcher;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  base::Workers helpers(1);  // ends before the rest: its task reaches them
  ASSERT_TRUE(helpers.Run([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
  }));
  std::vector<candidate> candidates = Candidates(7);
  base::Result<std::vector<fetchOutcome>> got = fetchCandidates(fetcher, base::CancelToken(), candidates, {}, helpers);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 7u);
  EXPECT_EQ(fetcher.calls().size(), 7u);
  EXPECT_EQ(fetcher.max_in_flight(), 1);
}

TEST(FetchCandidatesTest, NoCandidatesReadsNothing) {
  FakeFetcher fetcher;
  base::Workers helpers(kMaxFetchWorkers);
  base::Result<std::vector<fetchOutcome>> got = fetchCandidates(fetcher, base::CancelToken(), {}, {}, helpers);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(fetcher.calls().empty());
}

// A cancelled call stops handing out positions, waits for the reads in
// flight (which end early, as a real reader's do) and fails with the
// cancellation.
TEST(FetchCandidatesTest, CancellationMidFetch) {
  FakeFetcher fetcher;
  base::Workers helpers(kMaxFetchWorkers);
  base::CancelSource source;
  std::atomic<int> started{0};
  fetcher.during_fetch = [&](const std::string&, const base::CancelToken& cancel) {
    if (++started == 4) source.Cancel();
    // Block until cancelled, like a read of a page that never answers.
    while (!cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto begin = std::chrono::steady_clock::now();
  base::Result<std::vector<fetchOutcome>> got = fetchCandidates(fetcher, source.token(), Candidates(20), {}, helpers);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "context canceled");
  EXPECT_TRUE(got.status().Is(base::ErrorKind::kCancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // Only the four reads in flight were made; later positions never were.
  EXPECT_EQ(fetcher.calls().size(), 4u);
}

TEST(FetchCandidatesTest, CancelledAfterTheLastReadStillFails) {
  FakeFetcher fetcher;
  base::Workers helpers(kMaxFetchWorkers);
  base::CancelSource source;
  fetcher.during_fetch = [&](const std::string&, const base::CancelToken&) { source.Cancel(); };
  base::Result<std::vector<fetchOutcome>> got = fetchCandidates(fetcher, source.token(), Candidates(1), {}, helpers);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "context canceled");
}

}  // namespace
}  // namespace quorvel::research
