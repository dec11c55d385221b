/*
 * Pins down counting, token estimates and truncation, first through the public calls and then
 * through the helpers in detail. The truncation table names its cases so that a failure tells
 * which row broke, and longer generated texts set up a paragraph break against the minimum and
 * against a later sentence end. The search tests pass decoded code points with an explicit
 * minimum, so each rule is checked apart from the order in which TruncateBoundary applies them.
 */
#include "textutil/textutil.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textutil/boundary.h"
#include "unicode/unicode.h"

namespace quorvel::textutil {
namespace {

TEST(RuneCountTest, CountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(RuneCount(""), 0);
  EXPECT_EQ(RuneCount("abc"), 3);
  EXPECT_EQ(RuneCount("Привет"), 6);
  EXPECT_EQ(RuneCount("日本語"), 3);
  // The literal is split because a hex escape takes in the hex digits after it, and "b" would join
  // "\xfe".
  EXPECT_EQ(RuneCount("a\xff\xfe" "b"), 4);   // two invalid bytes, one each
  EXPECT_EQ(RuneCount("\xe6\x97"), 2);        // truncated sequence: two bytes
}

TEST(EstimateTokensTest, WeightsAsciiOneOthersTwo) {
  struct Case { std::string text; int64_t want; };
  // Weights 4 and 5 sit on either side of the rounding step: 7 / 4 = 1, but 8 / 4 = 2.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 1},
      {"abcd", 1},
      {"abcde", 2},
      {"日本", 1},       // weight 4
      {"日本語", 2},     // weight 6
      {"\xff", 1},       // invalid byte weighs 2
      {"\xff\xff\xff", 2},
      {std::string(400, 'x'), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(EstimateTokens(c.text), c.want) << c.text;
}

struct TruncCase {
  const char* name;
  std::string text;
  int64_t limit;
  std::string want;
  bool truncated;
};

TEST(TruncateBoundaryTest, Table) {
  const std::string hello = "Hello world. More text here";
  // With limit 10 the minimum is 6, so the space at 5 in "Hello world" is too early and the cut is
  // hard. With limit 15 the minimum is 9, and the mark at 11 gives a cut of 12.
  const std::vector<TruncCase> cases = {
      {"zero limit", "  long text  ", 0, "  long text  ", false},
      {"negative limit", std::string(5000, 'a'), -7, std::string(5000, 'a'), false},
      {"exact fit untrimmed", "  abc  ", 7, "  abc  ", false},
      {"one over is cut and trimmed", "  abc  x", 7, "abc", true},
      {"hard cut below minimum space", hello, 10, "Hello worl", true},
      {"sentence followed by space", hello, 15, "Hello world.", true},
      {"mark ending prefix counts", "Hello world.Next", 12, "Hello world.", true},
      {"mark followed by letter in prefix", "Hello world.Next", 13, "Hello world.N", true},
      {"word gap", "aaaaaaa bbbbbbbbbb", 10, "aaaaaaa", true},
      {"limit one", "ab", 1, "a", true},
      {"hard cut splits nothing in cyrillic", "ПриветМирВсем", 5, "Приве", true},
      {"ideographic full stop before space", "今日は晴れ。\u3000明日は雨です", 8, "今日は晴れ。", true},
      {"ideographic full stop before letter", "今日は晴れ。明日は雨です", 8, "今日は晴れ。明日", true},
      {"full-width question mark", "これは何？ 次の文章", 8, "これは何？", true},
      {"invalid byte becomes replacement", "ab\xff" "cdefgh", 4, "ab\xef\xbf\xbd" "c", true},
      {"carriage return breaks paragraph pair", "aaaaaaa\n\r\nbbbbb", 12, "aaaaaaa", true},
      {"paragraph cut keeps breaks then trims", "aaaaaaa\n\nbbbbbbb", 12, "aaaaaaa", true},
      {"no-break space is a word gap", "aaaaaaa\u00a0bbbbbbb", 10, "aaaaaaa", true},
  };
  for (const auto& c : cases) {
    Truncation got = TruncateBoundary(c.text, c.limit);
    EXPECT_EQ(got.text, c.want) << c.name;
    EXPECT_EQ(got.truncated, c.truncated) << c.name;
  }
}

// A text of `n` code points of 'x' with `insert` written at `at`.
std::string Filler(size_t n, size_t at, const std::string& insert) {
  std::string s(n, 'x');
  // Overwriting instead of inserting keeps the size at `n` as long as `insert` fits behind `at`.
  s.replace(at, insert.size(), insert);
  return s;
}

TEST(TruncateBoundaryTest, ParagraphBelowMinimumIsIgnored) {
  // Break ending at code point 300, limit 700 (minimum 420): no boundary at
  // all lies at or past the minimum, so the cut is hard at 700.
  std::string text = Filler(1000, 298, "\n\n");
  Truncation got = TruncateBoundary(text, 700);
  EXPECT_TRUE(got.truncated);
  EXPECT_EQ(RuneCount(got.text), 700);
}

TEST(TruncateBoundaryTest, ParagraphBeatsLaterSentenceEnd) {
  std::string text = Filler(1000, 498, "\n\n");
  // The sentence would allow a cut at 651, but the paragraph search runs first and finds 500,
  // above the minimum of 420. Trimming then removes the two line feeds, leaving 498.
  text.replace(650, 2, ". ");
  Truncation got = TruncateBoundary(text, 700);
  EXPECT_TRUE(got.truncated);
  EXPECT_EQ(got.text, std::string(498, 'x'));
}

TEST(TruncateBoundaryTest, ResultIsValidUtf8AndWithinLimit) {
  std::string text;
  // Each sentence is 32 code points, so the text has 9600 and exceeds the largest limit, which the
  // truncated check below needs.
  for (int i = 0; i < 300; ++i) text += "Съешь же ещё этих мягких булок. ";
  for (int64_t limit : {1, 2, 3, 50, 99, 1000, 5000}) {
    Truncation got = TruncateBoundary(text, limit);
    EXPECT_TRUE(got.truncated);
    EXPECT_TRUE(unicode::IsValidUtf8(got.text));
    EXPECT_LE(RuneCount(got.text), limit);
  }
}

// The temporary vector lives until the end of the calling expression, so the span made from it
// stays valid during the search.
std::vector<char32_t> Runes(std::string_view s) { return unicode::ToRunes(s); }

TEST(BoundaryTest, Paragraph) {
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("ab\n\ncd"), 0), 4);
  // The minimum is inclusive and is compared with the cut, not with the first line feed.
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("ab\n\ncd"), 4), 4);
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("ab\n\ncd"), 5), 0);
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("a\n\nb\n\n\nc"), 0), 7);  // last pair
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("ab\n\r\ncd"), 0), 0);
  EXPECT_EQ(detail::lastParagraphBoundary(Runes("日本\n\n語"), 4), 4);
  EXPECT_EQ(detail::lastParagraphBoundary(Runes(""), 0), 0);
}

TEST(BoundaryTest, Sentence) {
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("a. b. c"), 0), 5);
  // Here the minimum applies to the mark's index, 4, and not to the returned cut of 5.
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("a. b. c"), 4), 5);
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("a. b. c"), 5), 0);
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("a.b"), 0), 0);
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("ab!"), 0), 3);
  EXPECT_EQ(detail::lastSentenceBoundary(Runes("ab?\u3000c"), 0), 3);
  EXPECT_EQ(detail::lastSentenceBoundary(Runes(""), 0), 0);
}

TEST(BoundaryTest, Word) {
  EXPECT_EQ(detail::lastWordBoundary(Runes("ab cd ef"), 0), 5);
  // The returned index is that of the space itself, so a cut there leaves the space out.
  EXPECT_EQ(detail::lastWordBoundary(Runes("ab cd ef"), 5), 5);
  EXPECT_EQ(detail::lastWordBoundary(Runes("ab cd ef"), 6), 0);
  EXPECT_EQ(detail::lastWordBoundary(Runes(" abc"), 0), 0);  // position 0 is no boundary
  EXPECT_EQ(detail::lastWordBoundary(Runes("abc\t"), 0), 3);
  EXPECT_EQ(detail::lastWordBoundary(Runes(""), 0), 0);
}

TEST(BoundaryTest, ByteIndexToRuneIndex) {
  EXPECT_EQ(detail::byteIndexToRuneIndex("日本語", 0), 0);
  EXPECT_EQ(detail::byteIndexToRuneIndex("日本語", 3), 1);
  EXPECT_EQ(detail::byteIndexToRuneIndex("日本語", 9), 3);
  // An offset past the 9 bytes is clamped to the whole text.
  EXPECT_EQ(detail::byteIndexToRuneIndex("日本語", 100), 3);
  EXPECT_EQ(detail::byteIndexToRuneIndex("a\xffz", 2), 2);
}

}  // namespace
}  // namespace quorvel::textutil
