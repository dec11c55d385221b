/*
 * Pins down how UTF-8 text is counted, checked, trimmed, split and lowercased, above all around
 * invalid bytes and white space outside ASCII. Fixed examples state the expected results directly.
 * A further test rebuilds four of the functions as simple loops over DecodeRune and Fields, then
 * compares them with the real ones on thousands of combined strings. The cases share no state and
 * can run in any order.
 */
#include "unicode/unicode.h"

#include <gtest/gtest.h>

namespace quorvel::unicode {
namespace {

TEST(UnicodeTest, InvalidBytesCountAsOneReplacementEach) {
  // Six bytes but five code points, since the two bytes of é count once.
  EXPECT_EQ(RuneCount("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(RuneCount("\xff\xfe"), 2u);
  EXPECT_EQ(RuneCount("\xe4\xb8"), 2u);          // cut sequence
  EXPECT_EQ(RuneCount("\xed\xa0\x80"), 3u);      // surrogate
  EXPECT_EQ(RuneCount("\xc0\xaf"), 2u);          // overlong
  EXPECT_EQ(ToValidUtf8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_FALSE(IsValidUtf8("a\xff"));
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x98\x80"));
}

TEST(UnicodeTest, WhiteSpaceIncludesNoBreakSpace) {
  EXPECT_EQ(TrimSpace("\xc2\xa0 x y\t\n\xe3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(CollapseSpace("  a\xc2\xa0\xc2\xa0 b\n\nc "), "a b c");
  EXPECT_EQ(Fields("").size(), 0u);
  // An invalid byte is not white space, so it stops the trim and stays as it was, not replaced by
  // U+FFFD.
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
}

// The word-at-a-time ASCII runs and the trim from the back must agree with a
// plain decode from the front, code point by code point, wherever the run
// ends and whatever invalid bytes stand at the ends.
TEST(UnicodeTest, FastPathsAgreeWithDecodingFromTheFront) {
  const std::string pieces[] = {"a",       " ",        "\t",         "\xc2\xa0",     "\xe3\x80\x80",
                                "\xe2\x80\x8a", "\xc3\xa9",  "\xf0\x9f\x98\x80", "\xff",         "\x80",
                                "\xe4\xb8",  "\xed\xa0\x80", "\xc0\xaf",      "abcdefghij", "\xc2",
                                "\xa0",     "\xe2\x80",  "\x85",         "\xf0\x9f\x98"};
  auto plain_count = [](std::string_view s) {
    size_t n = 0;
    // DecodeRune moves pos past what it read, which is what ends the loop; n counts the calls.
    for (size_t pos = 0; pos < s.size(); ++n) DecodeRune(s, pos);
    return n;
  };
  auto plain_valid = [](std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
      size_t start = pos;
      // A U+FFFD really present in the text takes three bytes, so only a width of one marks an
      // invalid byte.
      if (DecodeRune(s, pos) == kReplacement && pos - start == 1) return false;
    }
    return true;
  };
  auto plain_trim = [](std::string_view s) {
    size_t start = std::string_view::npos, end = 0;
    for (size_t pos = 0; pos < s.size();) {
      size_t at = pos;
      if (!IsSpace(DecodeRune(s, pos))) {
        if (start == std::string_view::npos) start = at;
        // Moves up after each code point that is not blank, so inner blanks stay and trailing ones
        // fall outside. In " x y " it ends at 4.
        end = pos;
      }
    }
    return start == std::string_view::npos ? std::string_view() : s.substr(start, end - start);
  };
  auto plain_collapse = [](std::string_view s) {
    std::string out;
    for (std::string_view f : Fields(s)) {
      if (!out.empty()) out += ' ';
      out.append(f);
    }
    return out;
  };
  const size_t n = std::size(pieces);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      for (size_t c = 0; c < n; ++c) {
        // Ten digits make the ASCII run longer than an eight-byte word, and the pieces around it
        // shift where the run starts and ends.
        std::string s = pieces[a] + pieces[b] + "0123456789" + pieces[c] + pieces[b] + pieces[a];
        // The shortest string has 15 bytes, so substr(10) stays in range; it can also start inside
        // a multi-byte sequence.
        for (std::string_view v : {std::string_view(s), std::string_view(s).substr(10)}) {
          EXPECT_EQ(RuneCount(v), plain_count(v)) << v;
          EXPECT_EQ(IsValidUtf8(v), plain_valid(v)) << v;
          EXPECT_EQ(TrimSpace(v), plain_trim(v)) << v;
          EXPECT_EQ(CollapseSpace(v), plain_collapse(v)) << v;
        }
      }
    }
  }
}

TEST(UnicodeTest, ClassesAndLowerCase) {
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsNumber(U'²'));
  EXPECT_TRUE(IsNumber(U'½'));
  EXPECT_FALSE(IsLetterOrNumber(U'-'));
  EXPECT_FALSE(IsLetterOrNumber(0x301));  // combining mark
  EXPECT_EQ(ToLower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(ToLower("ABC"), "abc");
  // Unlike TrimSpace, ToLower writes U+FFFD for an invalid byte.
  EXPECT_EQ(ToLower("A\xff"), "a\xef\xbf\xbd");
  EXPECT_TRUE(EqualFoldAscii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFoldAscii("gzip", "gzi"));
  EXPECT_FALSE(EqualFoldAscii("\xc3\x84", "\xc3\xa4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace quorvel::unicode
