/*
 * Runs page verification and story admission together on hand-built hits and pages, then checks
 * the stories, rejections and errors in the final response. A small fixture collects candidates
 * and fetch outcomes, then passes one fresh story table from the first phase to the second, so the
 * cases see what both phases make of their input. Each run is judged against the same fixed
 * window, so no result depends on the real clock. The last tests call the domain and list-limiting
 * helpers directly.
 */
#include "research/stories.h"

#include <gtest/gtest.h>

#include "research/testing/fakes.h"

namespace quorvel::research {
namespace {

using testing::Hit;
using testing::Page;

// The parse result is dereferenced unchecked, so this takes only literals known to parse. Page
// stores its parse result as it is, which lets cases carry missing or unreadable dates.
dateutil::Instant At(const char* text) { return *dateutil::Parse(text); }

// Noon, with a six-hour window.
const freshnessWindow kWindow = {At("2026-03-10T06:00:00Z"), At("2026-03-10T12:00:00Z")};

// The input of one run. candidates[i] and outcomes[i] belong to the same hit, so an Add method
// must push to both lists or later hits would be judged by another hit's page.
struct Phase {
  std::vector<candidate> candidates;
  std::vector<fetchOutcome> outcomes;

  void Add(candidate hit, fetch::Result page) {
    candidates.push_back(std::move(hit));
    outcomes.push_back({std::move(page), {}});
  }
  // The default-constructed page only fills the slot beside the error status and keeps the two
  // lists aligned.
  void AddFailed(candidate hit, std::string error) {
    candidates.push_back(std::move(hit));
    outcomes.push_back({{}, base::Status::Error(std::move(error))});
  }
  // Verification comes first because admission works on the table it fills. With the default
  // minimum of one domain, a single accepted page already makes an admitted story, so page-level
  // tests need no second source.
  Response Run(const modeLimits& limits = kStandardLimits, int64_t max_stories = 5, int64_t min_domains = 1) {
    Response response;
    storyTable table;
    verifyPages(candidates, outcomes, kWindow, limits, response, table);
    admitStories(table, max_stories, min_domains, response);
    return response;
  }
};

// Each case gets a phase of its own, so the one story or rejection found must come from that
// case's page.
TEST(VerifyPagesTest, ReasonsAndDetails) {
  struct Case {
    const char* name;
    fetch::Result page;
    const char* reason;  // nullptr: accepted
    const char* detail;
  };
  // This page has an empty date as well as a conflict, so two reasons apply; expecting
  // date_conflict fixes which check comes first.
  auto conflicting = Page("");
  conflicting.date_conflict = true;
  conflicting.date_confidence = htmlread::DateConfidence::kConflicting;
  // The window runs from 06:00Z to 12:00Z. 05:00Z lies an hour before it and 12:00:01Z a second
  // past it, while both ends are accepted. 13:00+01:00 is 12:00Z, so the comparison must go by
  // instant and not by the written time.
  Case cases[] = {
      {"conflict wins over a missing date", conflicting, "date_conflict", "strong publication-date metadata disagrees"},
      {"no date", Page(""), "missing_verified_date", "no parseable machine-readable publication date"},
      {"unreadable date", Page("last Tuesday"), "missing_verified_date",
       "no parseable machine-readable publication date"},
      {"confidence none", Page("2026-03-10T10:00:00Z", "a.example", htmlread::DateConfidence::kNone), "missing_verified_date",
       "no parseable machine-readable publication date"},
      {"confidence low", Page("2026-03-10T10:00:00Z", "a.example", htmlread::DateConfidence::kLow), "insufficient_date_confidence",
       "time[datetime] fallback alone does not prove publication time"},
      {"seven hours old", Page("2026-03-10T05:00:00Z"), "outside_freshness_window",
       "page publication date is outside cutoff and retrieval time"},
      {"one second after now", Page("2026-03-10T12:00:01Z"), "outside_freshness_window",
       "page publication date is outside cutoff and retrieval time"},
      {"exactly the cutoff", Page("2026-03-10T06:00:00Z"), nullptr, nullptr},
      {"exactly now, other zone", Page("2026-03-10T13:00:00+01:00"), nullptr, nullptr},
      {"medium confidence", Page("2026-03-10T11:00:00Z", "a.example", htmlread::DateConfidence::kMedium), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Phase phase;
    // The hit's title, address and domain differ from the page's, so the checks below show that a
    // rejection describes the hit and not the page.
    phase.Add(Hit("Search title", "https://hit.example/x", "", "hit.example"), c.page);
    Response r = phase.Run();
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.rejected.empty()) << c.name;
      ASSERT_EQ(r.stories.size(), 1u) << c.name;
      // The page's own text is kept: the 13:00+01:00 case must come out with its offset, not
      // rewritten as 12:00Z.
      EXPECT_EQ(r.stories[0].published_at, c.page.published_at) << c.name;
      continue;
    }
    EXPECT_TRUE(r.stories.empty()) << c.name;
    ASSERT_EQ(r.rejected.size(), 1u) << c.name;
    const RejectedCandidate& rej = r.rejected[0];
    EXPECT_EQ(rej.title, "Search title") << c.name;
    EXPECT_EQ(rej.url, "https://hit.example/x") << c.name;
    EXPECT_EQ(rej.source_domain, "hit.example") << c.name;
    // The date text is passed on even when it could not be read, so "last Tuesday" shows up in the
    // rejection.
    EXPECT_EQ(rej.published_at, c.page.published_at) << c.name;
    EXPECT_EQ(rej.reason, c.reason) << c.name;
    EXPECT_EQ(rej.detail, c.detail) << c.name;
    EXPECT_TRUE(r.errors.empty()) << c.name;
  }
}

// One failed fetch leaves two records with the same message: an error for the call and a rejection
// for the candidate.
TEST(VerifyPagesTest, FailedFetchIsAnErrorAndARejection) {
  Phase phase;
  phase.AddFailed(Hit("Gone", "https://gone.example/a", "c1", "gone.example"), "website returned HTTP 404");
  Response r = phase.Run();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].stage, "fetch");
  EXPECT_EQ(r.errors[0].url, "https://gone.example/a");
  EXPECT_EQ(r.errors[0].query, "");
  EXPECT_EQ(r.errors[0].error, "website returned HTTP 404");
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0].reason, "fetch_failed");
  EXPECT_EQ(r.rejected[0].detail, "website returned HTTP 404");
  EXPECT_EQ(r.rejected[0].published_at, "");
  EXPECT_TRUE(r.empty || r.stories.empty());
}

// Pages with one cluster identifier join a single story in candidate order. The title comes from
// the first hit, the date from the latest page.
TEST(StoriesTest, SourcesOfOneClusterAndTheLatestDate) {
  Phase phase;
  auto early = Page("2026-03-10T08:00:00+00:00", "www.one.example", htmlread::DateConfidence::kHigh, "First source text.");
  early.canonical_url = "https://one.example/canonical";
  early.publisher = "One";
  early.modified_at = "2026-03-10T09:00:00Z";
  // As text, 11:30 would sort after the third page's 10:00, but its instant is 09:30Z. The third
  // page must therefore supply the story's date.
  auto late = Page("2026-03-10T11:30:00+02:00", "two.example", htmlread::DateConfidence::kMedium, "Second source text.");  // 09:30Z
  auto later = Page("2026-03-10T10:00:00Z", "news.one.example", htmlread::DateConfidence::kHigh, "Third source text.");
  phase.Add(Hit("Ferry strike ends", "https://one.example/a", "title-1"), early);
  phase.Add(Hit("Ferry strike is over", "https://two.example/b", "title-1"), late);
  phase.Add(Hit("Ferries run again", "https://news.one.example/c", "title-1"), later);
  Response r = phase.Run(kStandardLimits, 5, 2);
  ASSERT_EQ(r.stories.size(), 1u);
  const Story& s = r.stories[0];
  EXPECT_EQ(s.title, "Ferry strike ends");
  EXPECT_EQ(s.title_cluster_id, "title-1");
  EXPECT_EQ(s.published_at, "2026-03-10T10:00:00Z");  // the latest, as that page wrote it
  EXPECT_EQ(s.distinct_domains, 2);
  EXPECT_EQ(s.source_count, 3);
  EXPECT_EQ(s.excerpt_source_count, 2);  // standard mode: the first two sources
  EXPECT_TRUE(s.excerpts_truncated);
  ASSERT_EQ(s.sources.size(), 3u);
  const StorySource& first = s.sources[0];
  // The address is the hit's, while the canonical address below is the page's.
  EXPECT_EQ(first.url, "https://one.example/a");
  EXPECT_EQ(first.canonical_url, "https://one.example/canonical");
  // These hits carry no source domain, so the value can only come from the page. It keeps the full
  // host; the registrable domain drops "www".
  EXPECT_EQ(first.source_domain, "www.one.example");
  EXPECT_EQ(first.registrable_domain, "one.example");
  EXPECT_EQ(first.publisher, "One");
  EXPECT_EQ(first.published_at, "2026-03-10T08:00:00+00:00");
  EXPECT_EQ(first.modified_at, "2026-03-10T09:00:00Z");
  EXPECT_EQ(first.date_confidence, htmlread::DateConfidence::kHigh);
  EXPECT_EQ(first.excerpt, "First source text.");
  EXPECT_EQ(s.sources[1].excerpt, "Second source text.");
  // A source past the excerpt limit stays in the list with an empty excerpt. That is why three
  // sources stand against two excerpts and the truncation flag is set.
  EXPECT_EQ(s.sources[2].excerpt, "");
  EXPECT_EQ(r.distinct_domains, 2);

  // An equal time keeps the text that came first.
  Phase equal;
  equal.Add(Hit("A", "https://a.example/1", "t"), Page("2026-03-10T10:00:00Z", "a.example"));
  equal.Add(Hit("B", "https://b.example/1", "t"), Page("2026-03-10T11:00:00+01:00", "b.example"));
  // 11:00+01:00 is also 10:00Z, and only a strictly later instant may replace the story's date
  // text.
  EXPECT_EQ(equal.Run().stories[0].published_at, "2026-03-10T10:00:00Z");
}

// The text repeats a 44-byte sentence, so the cut can be worked out. Within 700, fifteen sentences
// fit, 659 bytes once the last blank is trimmed; within 1200, twenty-seven fit, 1187 bytes.
TEST(StoriesTest, ExcerptIsCutAtABoundary) {
  std::string sentence = "The harbour ferry strike ended after talks. ";
  std::string content;
  while (content.size() < 3000) content += sentence;
  for (auto [limits, max] : std::vector<std::pair<modeLimits, size_t>>{{kStandardLimits, 700}, {kDeepLimits, 1200}}) {
    Phase phase;
    phase.Add(Hit("Strike", "https://a.example/1"), Page("2026-03-10T10:00:00Z", "a.example", htmlread::DateConfidence::kHigh, content));
    std::string excerpt = phase.Run(limits).stories[0].sources[0].excerpt;
    EXPECT_LE(excerpt.size(), max);
    // A cut at the last sentence end that fits loses less than one sentence; a shorter excerpt
    // would mean an earlier boundary was taken.
    EXPECT_GT(excerpt.size(), max - sentence.size());
    EXPECT_EQ(excerpt.back(), '.');  // a sentence end, trimmed
  }
}

TEST(StoriesTest, AuthorsAndEvidenceAreLimitedButCounted) {
  auto page = Page("2026-03-10T10:00:00Z", "a.example");
  // Six authors and five evidence entries both exceed the four that standard mode keeps, so the
  // counts must be taken from the full lists, not from the copies.
  page.authors = std::vector<std::string>{"A", "B", "C", "D", "E", "F"};
  page.date_evidence = std::vector<htmlread::DateEvidence>(5, {"published", "meta", "v", "2026-03-10T10:00:00Z"});
  auto bare = Page("2026-03-10T10:00:00Z", "b.example");
  bare.authors = std::vector<std::string>{};  // named none
  Phase phase;
  phase.Add(Hit("One", "https://a.example/1"), page);
  phase.Add(Hit("Two", "https://b.example/1"), bare);
  Response r = phase.Run();
  ASSERT_EQ(r.stories.size(), 2u);
  const StorySource& s = r.stories[0].sources[0];
  EXPECT_EQ(s.authors, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(s.authors_count, 6);
  EXPECT_TRUE(s.authors_truncated);
  ASSERT_TRUE(s.date_evidence);
  EXPECT_EQ(s.date_evidence->size(), 4u);
  EXPECT_EQ(s.date_evidence_count, 5);
  EXPECT_TRUE(s.date_evidence_truncated);
  // An author list that is present but empty and an evidence list that was never set both come out
  // as null, without a truncation flag.
  const StorySource& b = r.stories[1].sources[0];
  EXPECT_FALSE(b.authors.has_value());
  EXPECT_EQ(b.authors_count, 0);
  EXPECT_FALSE(b.authors_truncated);
  EXPECT_FALSE(b.date_evidence.has_value());
  // Without a cluster identifier a hit is a story of its own, keyed by address.
  EXPECT_EQ(r.stories[1].title_cluster_id, "https://b.example/1");
}

TEST(StoriesTest, DistinctDomainRuleAndStoryLimit) {
  // Two subdomains of one registrable domain do not make two domains.
  Phase same;
  same.Add(Hit("S", "https://a.one.example/1", "t"), Page("2026-03-10T10:00:00Z", "a.one.example"));
  same.Add(Hit("S", "https://b.one.example/1", "t"), Page("2026-03-10T10:00:00Z", "b.one.example"));
  Response r = same.Run(kStandardLimits, 5, 2);
  EXPECT_TRUE(r.stories.empty());
  ASSERT_EQ(r.rejected.size(), 2u);
  for (const RejectedCandidate& rej : r.rejected) {
    EXPECT_EQ(rej.reason, "insufficient_distinct_domains");
    // The detail text is built from the counted and the required number, so both appear in it.
    EXPECT_EQ(rej.detail, "story has 1 distinct domains; 2 required");
    EXPECT_EQ(rej.published_at, "2026-03-10T10:00:00Z");
  }
  EXPECT_EQ(r.rejected[1].source_domain, "b.one.example");
  // Failing the domain rule does not mark the answer as truncated; only the story limit does.
  EXPECT_FALSE(r.truncated);

  // A story that fails the domain rule takes no place among max_stories.
  Phase order;
  order.Add(Hit("Lonely", "https://x.example/1", "t1"), Page("2026-03-10T10:00:00Z", "x.example"));
  order.Add(Hit("Pair", "https://y.example/1", "t2"), Page("2026-03-10T10:00:00Z", "y.example"));
  order.Add(Hit("Pair", "https://z.example/1", "t2"), Page("2026-03-10T10:00:00Z", "z.example"));
  r = order.Run(kStandardLimits, 1, 2);
  ASSERT_EQ(r.stories.size(), 1u);
  EXPECT_EQ(r.stories[0].title, "Pair");
  // The single place is taken, yet no story was turned away for lack of room: the first one failed
  // on its domains.
  EXPECT_FALSE(r.truncated);

  // Stories beyond max_stories: each source is rejected, and the answer says so.
  Phase three;
  for (std::string t : {"1", "2", "3"}) {
    three.Add(Hit("Story " + t, "https://s" + t + ".example/a", "t" + t), Page("2026-03-10T10:00:00Z", "s" + t + ".example"));
  }
  // This hit joins the third story, so leaving that story out must produce two rejections.
  three.Add(Hit("Story 3 again", "https://s4.example/a", "t3"), Page("2026-03-10T10:00:00Z", "s4.example"));
  r = three.Run(kStandardLimits, 2, 1);
  ASSERT_EQ(r.stories.size(), 2u);
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.rejected.size(), 2u);
  EXPECT_EQ(r.rejected[0].title, "Story 3");
  EXPECT_EQ(r.rejected[1].title, "Story 3");  // the story's title for story-level rejections
  EXPECT_EQ(r.rejected[1].url, "https://s4.example/a");
  EXPECT_EQ(r.rejected[1].reason, "story_limit");
  EXPECT_EQ(r.rejected[1].detail, "max_stories reached");
  // Only admitted stories count here: s1.example and s2.example, not the two domains of the
  // rejected story.
  EXPECT_EQ(r.distinct_domains, 2);
}

TEST(StoriesTest, SourcesWithoutADomain) {
  Phase phase;
  // Neither the hit nor the page names a domain, so the story counts zero and fails even the
  // minimum of one.
  phase.Add(Hit("No host", "https://h.example/1", "t"), Page("2026-03-10T10:00:00Z", ""));
  Response r = phase.Run();
  EXPECT_TRUE(r.stories.empty());
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0].detail, "story has 0 distinct domains; 1 required");

  Phase ip;
  ip.Add(Hit("By address", "http://198.51.100.7/1", "t"), Page("2026-03-10T10:00:00Z", "198.51.100.7"));
  r = ip.Run();
  ASSERT_EQ(r.stories.size(), 1u);
  EXPECT_EQ(r.stories[0].distinct_domains, 1);
  // An address has no public suffix to look up; it stands for itself and counts as one domain.
  EXPECT_EQ(r.stories[0].sources[0].registrable_domain, "198.51.100.7");
}

// The first host loses its trailing dot, is lower-cased and keeps one label before the suffix
// co.uk. Since blogspot.com is itself a suffix, two blogs there count as two domains.
TEST(RegistrableDomainTest, Table) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"News.BBC.Co.UK.", "bbc.co.uk"},
      {" www.example.com ", "example.com"},
      {"a.b.example.blogspot.com", "example.blogspot.com"},  // private section
      {"www.site-a.test", "site-a.test"},
      {"198.51.100.10", "198.51.100.10"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"Intranet", "intranet"},  // a single label
      {"co.uk", "co.uk"},        // a public suffix itself
      {"", ""},
      {".", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(registrableDomain(c.host), c.want) << c.host;
}

// A missing list, an empty list and a limit of zero all give null, so callers never receive an
// empty list. A limit above the size copies everything.
TEST(LimitedCopyTest, NullWhenNothingIsCopied) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(limitedCopy(List{}, 3), std::nullopt);
  EXPECT_EQ(limitedCopy(List{std::vector<std::string>{}}, 3), std::nullopt);
  EXPECT_EQ(limitedCopy(List{{"a", "b"}}, 0), std::nullopt);
  EXPECT_EQ(limitedCopy(List{{"a", "b"}}, 3), (List{{"a", "b"}}));
  EXPECT_EQ(limitedCopy(List{{"a", "b", "c"}}, 2), (List{{"a", "b"}}));
}

}  // namespace
}  // namespace quorvel::research
