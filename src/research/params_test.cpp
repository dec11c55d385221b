/*
 * Pins the request rules with their exact messages, the defaults, and the limits of each mode. The
 * tests start from Valid(), change what they are about and pass the result to validateParams, so a
 * failure points at the changed field. Numbers and texts are written out here instead of taken
 * from the constants, so changing a constant in the headers makes a test fail.
 */
#include "research/params.h"

#include <gtest/gtest.h>

namespace quorvel::research {
namespace {

// The least that passes: one query and a freshness, which has no default. The other fields stay at
// zero or empty and so ask for their defaults.
Request Valid() {
  Request r;
  r.queries = {"harbour"};
  r.freshness_hours = 24;
  return r;
}

TEST(ValidateParamsTest, EveryRuleAndItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    const char* message;
  } cases[] = {
      {"no queries", [](Request& r) { r.queries.clear(); }, "queries must contain between 1 and 4 items"},
      {"five queries", [](Request& r) { r.queries = {"a", "b", "c", "d", "e"}; },
       "queries must contain between 1 and 4 items"},
      {"blank query", [](Request& r) { r.queries = {"a", " \t\u00a0"}; }, "queries must not contain empty items"},
      {"empty query", [](Request& r) { r.queries = {""}; }, "queries must not contain empty items"},
      {"freshness 0", [](Request& r) { r.freshness_hours = 0; }, "freshness_hours must be between 1 and 168"},
      {"freshness 169", [](Request& r) { r.freshness_hours = 169; }, "freshness_hours must be between 1 and 168"},
      {"freshness -1", [](Request& r) { r.freshness_hours = -1; }, "freshness_hours must be between 1 and 168"},
      {"stories 11", [](Request& r) { r.max_stories = 11; }, "max_stories must be between 1 and 10"},
      {"stories -1", [](Request& r) { r.max_stories = -1; }, "max_stories must be between 1 and 10"},
      {"candidates 41", [](Request& r) { r.max_candidates = 41; }, "max_candidates must be between 1 and 40"},
      {"candidates -1", [](Request& r) { r.max_candidates = -1; }, "max_candidates must be between 1 and 40"},
      {"domains 4", [](Request& r) { r.min_distinct_domains = 4; }, "min_distinct_domains must be between 1 and 3"},
      {"domains -2", [](Request& r) { r.min_distinct_domains = -2; },
       "min_distinct_domains must be between 1 and 3"},
      {"mode Deep", [](Request& r) { r.response_mode = "Deep"; }, "response_mode must be standard or deep"},
      {"mode brief", [](Request& r) { r.response_mode = "brief"; }, "response_mode must be standard or deep"},
      // The first broken rule wins.
      {"freshness before stories",
       [](Request& r) {
         // Both values are out of range, and the message shows that freshness is checked first.
         r.freshness_hours = 0;
         r.max_stories = 99;
       },
       "freshness_hours must be between 1 and 168"},
      {"count before blanks",
       [](Request& r) { r.queries = {" ", " ", " ", " ", " "}; }, "queries must contain between 1 and 4 items"},
  };
  for (const Case& c : cases) {
    // A new request for each case keeps one case's change from leaking into the next.
    Request r = Valid();
    c.change(r);
    base::Result<Request> got = validateParams(r);
    // Stops the whole test here, because reading the message below needs an error; a wrong message
    // only marks its case and the loop goes on.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.status().message(), c.message) << c.name;
  }
}

TEST(ValidateParamsTest, DefaultsAndTrimming) {
  Request r = Valid();
  // The first two queries are equal after trimming and both remain, so validation does not merge
  // them.
  r.queries = {"  harbour ferry \n", "harbour ferry", "x"};
  r.language = " en ";
  base::Result<Request> got = validateParams(r);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->queries, (std::vector<std::string>{"harbour ferry", "harbour ferry", "x"}));
  EXPECT_EQ(got->max_stories, 5);
  // Derived from the default filled in just before: min(12, 2 * 5) = 10.
  EXPECT_EQ(got->max_candidates, 10);
  EXPECT_EQ(got->min_distinct_domains, 1);
  EXPECT_EQ(got->response_mode, "standard");
  EXPECT_EQ(got->language, " en ");  // neither checked nor changed

  // The candidate default follows max_stories up to 12; a given value may reach 40.
  for (auto [stories, candidates] : std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {3, 6}, {6, 12}, {7, 12}, {10, 12}}) {
    Request s = Valid();
    s.max_stories = stories;
    // Stories of 6 reach the cap exactly with 2 * 6 = 12, and 7 is the first value that the cap
    // holds back, from 14 to 12.
    EXPECT_EQ(validateParams(s)->max_candidates, candidates) << stories;
  }
  Request forty = Valid();
  // Both this and the 3 domains below are the highest values allowed, so the test covers the upper
  // ends of the ranges. The count of 40 is kept although max_stories is unset and would give a
  // default of 10.
  forty.max_candidates = 40;
  forty.min_distinct_domains = 3;
  forty.response_mode = "deep";
  base::Result<Request> deep = validateParams(forty);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->max_candidates, 40);
  EXPECT_EQ(deep->response_mode, "deep");
}

TEST(LimitsTest, ModesAndTimeRange) {
  modeLimits standard = limitsForMode("standard");
  EXPECT_EQ(standard.excerpt_characters, 700);
  EXPECT_EQ(standard.excerpt_sources_per_story, 2);
  EXPECT_EQ(standard.authors_per_source, 4);
  EXPECT_EQ(standard.date_evidence_per_source, 4);
  EXPECT_EQ(standard.rejected_examples, 8);
  EXPECT_EQ(standard.target_bytes, 24576);
  modeLimits deep = limitsForMode("deep");
  EXPECT_EQ(deep.excerpt_characters, 1200);
  EXPECT_EQ(deep.excerpt_sources_per_story, 3);
  EXPECT_EQ(deep.authors_per_source, 10);
  EXPECT_EQ(deep.date_evidence_per_source, 10);
  EXPECT_EQ(deep.rejected_examples, 16);
  // Equal to kHardLimitBytes, so deep mode aims at the full size allowed, while standard mode aims
  // 8192 bytes lower.
  EXPECT_EQ(deep.target_bytes, 32768);
  // A mode that is not "deep", even an empty one, gets the standard limits without an error;
  // refusing unknown modes is left to validateParams.
  EXPECT_EQ(limitsForMode("").target_bytes, 24576);

  EXPECT_EQ(approximateTimeRange(1), "day");
  // 24 hours is the last value that still searches "day", and 25 is the first that needs "month".
  // The 168 below is the longest window a request may ask for.
  EXPECT_EQ(approximateTimeRange(24), "day");
  EXPECT_EQ(approximateTimeRange(25), "month");
  EXPECT_EQ(approximateTimeRange(168), "month");
}

}  // namespace
}  // namespace quorvel::research
