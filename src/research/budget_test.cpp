/*
 * Checks rejection accounting, the self-describing size, the order of trimming and the two byte
 * limits. Small builders make responses with known list lengths, so each expected count can be
 * worked out by hand. Some tests call trimOptionalOutput directly to see single steps, while
 * others go through applyOutputBudget and compare the stored size with a fresh encoding. The
 * builders do not run finalizeRejected, so a test that needs rejection totals calls it itself.
 */
#include "research/budget.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "research/stories.h"
#include "textutil/textutil.h"

namespace quorvel::research {
namespace {

RejectedCandidate Rejection(int i, const char* reason) {
  return {"Title " + std::to_string(i), "https://r.example/" + std::to_string(i), "r.example", "", reason, "detail"};
}

// The lists are always set, so a count of 0 gives an empty list and not a null one. The count
// fields start equal to the list lengths, which lets a test see that trimming shortens the list
// but leaves the count.
StorySource Source(int authors, int evidence, std::string excerpt) {
  StorySource s;
  s.url = "https://s.example/a";
  s.source_domain = "s.example";
  s.registrable_domain = "s.example";
  s.authors = std::vector<std::string>(authors, "Author");
  s.authors_count = authors;
  s.date_evidence = std::vector<htmlread::DateEvidence>(evidence, {"published", "meta", "2026", ""});
  s.date_evidence_count = evidence;
  s.excerpt = std::move(excerpt);
  return s;
}

Response WithRejections(int n) {
  Response r;
  const char* reasons[] = {"fetch_failed", "date_conflict", "outside_freshness_window"};
  // The reasons take turns by i % 3, so 20 records give 7, 7 and 6, and the title number shows
  // which records were kept.
  for (int i = 0; i < n; ++i) r.rejected.push_back(Rejection(i, reasons[i % 3]));
  return r;
}

TEST(FinalizeRejectedTest, CountsEverythingKeepsTheFirstExamples) {
  Response r = WithRejections(20);
  finalizeRejected(r, 8);
  EXPECT_EQ(r.rejected_count, 20);
  EXPECT_EQ(r.rejected_counts, (std::map<std::string, int64_t>{
                                   {"date_conflict", 7}, {"fetch_failed", 7}, {"outside_freshness_window", 6}}));
  ASSERT_EQ(r.rejected.size(), 8u);
  // Title 7 is the eighth record, which shows that the cut takes the end of the list and not its
  // start.
  EXPECT_EQ(r.rejected[7].title, "Title 7");
  EXPECT_TRUE(r.rejected_truncated);
  EXPECT_TRUE(r.truncated);

  // Exactly as many records as allowed is not a cut, so neither flag may rise.
  Response exact = WithRejections(8);
  finalizeRejected(exact, 8);
  EXPECT_EQ(exact.rejected.size(), 8u);
  EXPECT_FALSE(exact.rejected_truncated);
  EXPECT_FALSE(exact.truncated);

  Response none;
  finalizeRejected(none, 8);
  EXPECT_TRUE(none.rejected_counts.empty());
  EXPECT_EQ(none.rejected_count, 0);
  // With nothing rejected, the JSON must still hold an empty object and an empty array, so a
  // client never has to handle null there.
  base::Result<std::string> text = encodeResponse(none);
  ASSERT_TRUE(text.ok());
  auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["rejectedCounts"], nlohmann::json::object());
  EXPECT_EQ(doc["rejected"], nlohmann::json::array());
}

TEST(FinalizeRejectedTest, CutStoryDetailMarksTheResponse) {
  // Each round has one cause of truncation: an excerpt missing from one source, cut authors, or
  // cut date evidence. There are no rejections, so the flag can only come from the story loop.
  for (int which = 0; which < 3; ++which) {
    Response r;
    Story story;
    story.sources.push_back(Source(1, 1, "text"));
    if (which == 0) story.sources.push_back(Source(1, 1, ""));  // an empty excerpt
    if (which == 1) story.sources[0].authors_truncated = true;
    if (which == 2) story.sources[0].date_evidence_truncated = true;
    r.stories.push_back(story);
    finalizeRejected(r, 8);
    EXPECT_TRUE(r.truncated) << which;
    EXPECT_EQ(r.stories[0].source_count, which == 0 ? 2 : 1);
  }
  // The control case: one source with its text and no flags raised must leave the response
  // unmarked.
  Response clean;
  clean.stories.push_back(Story{});
  clean.stories[0].sources.push_back(Source(1, 1, "text"));
  finalizeRejected(clean, 8);
  EXPECT_FALSE(clean.truncated);
}

TEST(ResponseJSONSizeTest, SettlesOnItsOwnLength) {
  Response r;
  r.notice = "";
  base::Result<std::string> base_text = encodeResponse(r);
  ASSERT_TRUE(base_text.ok());
  // Pad to 9997 bytes with returnedBytes 0: 9997, 10000, 10001, 10001.
  r.notice.assign(9997 - base_text->size(), 'n');
  ASSERT_EQ(encodeResponse(r)->size(), 9997u);
  // The single digit 0 becomes the four digits of 9997, which adds 3 bytes and gives 10000. That
  // number has five digits, which adds one more and gives 10001, and the fourth encoding confirms
  // it.
  base::Result<int64_t> size = responseJSONSize(r);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 10001);
  EXPECT_EQ(r.output_budget.returned_bytes, 10001);
  EXPECT_EQ(static_cast<int64_t>(encodeResponse(r)->size()), r.output_budget.returned_bytes);
}

// A response with two stories; the second has two sources.
Response Trimmable() {
  Response r = WithRejections(2);
  Story a;
  a.sources.push_back(Source(2, 2, std::string(300, 'a')));
  Story b;
  b.sources.push_back(Source(1, 1, std::string(200, 'b')));
  // This last source has no evidence and no excerpt, so the backward walk must pass over it for
  // both and take them from the source before it.
  b.sources.push_back(Source(1, 0, ""));
  r.stories = {a, b};
  for (Story& s : r.stories) updateStoryCounts(s);
  return r;
}

TEST(TrimOptionalOutputTest, OrderOfSacrifice) {
  Response r = Trimmable();
  std::vector<std::string> steps;
  // Writes the state as one string: rejections left, then evidence and author counts for a0, b0
  // and b1 in turn, then excerpt lengths. The excerpt of b1 is left out because it is empty from
  // the start.
  auto state = [&] {
    const StorySource& a0 = r.stories[0].sources[0];
    const StorySource& b0 = r.stories[1].sources[0];
    const StorySource& b1 = r.stories[1].sources[1];
    return std::to_string(r.rejected.size()) + " ev:" + std::to_string(a0.date_evidence->size()) +
           std::to_string(b0.date_evidence->size()) + std::to_string(b1.date_evidence->size()) +
           " au:" + std::to_string(a0.authors->size()) + std::to_string(b0.authors->size()) +
           std::to_string(b1.authors->size()) + " ex:" + std::to_string(textutil::RuneCount(a0.excerpt)) + "," +
           std::to_string(textutil::RuneCount(b0.excerpt));
  };
  while (trimOptionalOutput(r)) steps.push_back(state());
  // Twelve steps in all: 2 rejections, 3 evidence items, 4 authors and 3 excerpt cuts. Excerpts
  // also go from the end, so b0 is emptied before a0 is touched.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "1 ev:210 au:211 ex:300,200",  // rejection examples, last first
                       "0 ev:210 au:211 ex:300,200",
                       "0 ev:200 au:211 ex:300,200",  // evidence from the end backwards
                       "0 ev:100 au:211 ex:300,200",
                       "0 ev:000 au:211 ex:300,200",
                       "0 ev:000 au:210 ex:300,200",  // then authors
                       "0 ev:000 au:200 ex:300,200",
                       "0 ev:000 au:100 ex:300,200",
                       "0 ev:000 au:000 ex:300,200",
                       "0 ev:000 au:000 ex:300,0",    // 200 characters: emptied
                       "0 ev:000 au:000 ex:44,0",     // 300: at most 44 left
                       "0 ev:000 au:000 ex:0,0",
                   }));
  EXPECT_TRUE(r.rejected_truncated);
  EXPECT_TRUE(r.stories[1].sources[0].date_evidence_truncated);
  EXPECT_TRUE(r.stories[0].sources[0].authors_truncated);
  EXPECT_EQ(r.stories[0].sources[0].authors_count, 2);  // counts are never lowered
  // Trimming an excerpt recounts its story, so this total falls to 0, unlike the author count
  // above.
  EXPECT_EQ(r.stories[1].excerpt_source_count, 0);
  EXPECT_TRUE(r.stories[1].excerpts_truncated);
  // Emptied lists are written [], not null.
  auto doc = nlohmann::json::parse(*encodeResponse(r));
  EXPECT_EQ(doc["stories"][0]["sources"][0]["authors"], nlohmann::json::array());
  EXPECT_EQ(doc["stories"][0]["sources"][0]["dateEvidence"], nlohmann::json::array());
  EXPECT_EQ(doc["stories"][0]["sources"][0]["authorsCount"], 2);
}

TEST(TrimOptionalOutputTest, LongExcerptLosesAtLeastAStep) {
  std::string words;
  while (textutil::RuneCount(words) < 1000) words += "word ";
  words.resize(1000);
  Response r;
  r.stories.push_back(Story{});
  // With no rejections and empty lists, the first trimming step already reaches the excerpt.
  r.stories[0].sources.push_back(Source(0, 0, words));
  ASSERT_TRUE(trimOptionalOutput(r));
  int64_t left = textutil::RuneCount(r.stories[0].sources[0].excerpt);
  // 1000 less the step of 256 is 744. The lower bound leaves room for the cut to move back to a
  // word gap, but not for it to drop far more than one step.
  EXPECT_LE(left, 744);
  EXPECT_GT(left, 700);  // cut at a word gap near the limit
}

TEST(ApplyOutputBudgetTest, BelowTargetIsUnchanged) {
  Response r = Trimmable();
  // Set by hand to show that an earlier truncation is carried into output_budget even when nothing
  // is trimmed here.
  r.truncated = true;
  ASSERT_TRUE(applyOutputBudget(r, 24576).ok());
  EXPECT_EQ(r.rejected.size(), 2u);
  EXPECT_TRUE(r.output_budget.truncated);
  EXPECT_EQ(static_cast<int64_t>(encodeResponse(r)->size()), r.output_budget.returned_bytes);
}

TEST(ApplyOutputBudgetTest, TrimsToTheTargetRejectionsFirst) {
  Response r = WithRejections(20);
  // The stories go in before finalizeRejected, which also recounts them and checks their flags.
  r.stories = Trimmable().stories;
  finalizeRejected(r, 16);
  int64_t full = *responseJSONSize(r);
  // Rejection examples alone can cover the 300 bytes, so the date evidence checked below must
  // still have both items.
  ASSERT_TRUE(applyOutputBudget(r, full - 300).ok());
  EXPECT_LE(r.output_budget.returned_bytes, full - 300);
  EXPECT_GT(r.rejected.size(), 0u);  // only examples were needed
  EXPECT_LT(r.rejected.size(), 16u);
  // Still the number before both cuts, first to 16 examples and then to fewer for the budget.
  EXPECT_EQ(r.rejected_count, 20);
  EXPECT_EQ(r.stories[0].sources[0].date_evidence->size(), 2u);
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.output_budget.truncated);
  EXPECT_EQ(static_cast<int64_t>(encodeResponse(r)->size()), r.output_budget.returned_bytes);
}

TEST(ApplyOutputBudgetTest, DeepTargetIsTheHardLimit) {
  Response r = Trimmable();
  r.notice.assign(29000, 'x');
  ASSERT_TRUE(applyOutputBudget(r, kHardLimitBytes).ok());
  EXPECT_EQ(r.rejected.size(), 2u);  // under 32768 bytes: nothing trimmed
  // Nothing here raises the flag except an actual trim, since finalizeRejected was not called.
  EXPECT_FALSE(r.truncated);
}

TEST(ApplyOutputBudgetTest, OverTheHardLimitWithNothingLeftFails) {
  Response r = Trimmable();
  // The notice alone is over 32768 bytes and is never trimmed, so removing all optional data
  // cannot help.
  r.notice.assign(33000, 'x');
  base::Status st = applyOutputBudget(r, 24576);
  ASSERT_FALSE(st.ok());
  // The failed call leaves the response trimmed and its settled size stored, so encoding it again
  // gives the length named in the message.
  int64_t size = static_cast<int64_t>(encodeResponse(r)->size());
  EXPECT_EQ(st.message(), "research response requires " + std::to_string(size) +
                              " bytes after optional data was removed; hard limit is 32768 bytes");
  EXPECT_TRUE(r.rejected.empty());  // everything optional went first
  EXPECT_TRUE(r.stories[0].sources[0].excerpt.empty());
}

}  // namespace
}  // namespace quorvel::research
