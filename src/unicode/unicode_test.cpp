/*
 * Pins down how the decoder, white-space helpers and case mapping treat malformed and non-ASCII
 * text, using literal bytes with known results.
 */
#include "unicode/unicode.h"

#include <gtest/gtest.h>

namespace quorvel::unicode {
namespace {

TEST(UnicodeTest, InvalidBytesCountAsOneReplacementEach) {
  EXPECT_EQ(RuneCount("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(RuneCount("\xff\xfe"), 2u);
  EXPECT_EQ(RuneCount("\xe4\xb8"), 2u);          // cut sequence
  // The bytes spell U+D800; once ED is rejected, decoding moves on one byte, so A0 and 80 each
  // count as stray continuation bytes.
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
  // The stray FF decodes as U+FFFD, which is not white space, so trimming stops there and the byte
  // itself stays unreplaced.
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
}

TEST(UnicodeTest, ClassesAndLowerCase) {
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsNumber(U'²'));
  EXPECT_TRUE(IsNumber(U'½'));
  EXPECT_FALSE(IsLetterOrNumber(U'-'));
  EXPECT_FALSE(IsLetterOrNumber(0x301));  // combining mark
  EXPECT_EQ(ToLower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(ToLower("ABC"), "abc");
  EXPECT_EQ(ToLower("A\xff"), "a\xef\xbf\xbd");
  EXPECT_TRUE(EqualFoldAscii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFoldAscii("gzip", "gzi"));
  // 84 and A4 differ only by 0x20, like ASCII case pairs, so folding by that bit alone would
  // wrongly match.
  EXPECT_FALSE(EqualFoldAscii("\xc3\x84", "\xc3\xa4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace quorvel::unicode
