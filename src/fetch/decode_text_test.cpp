/*
 * Checks both routes through decodeText: bodies returned byte for byte, and bodies converted to
 * UTF-8 or failing in the decoder.
 */
#include "fetch/decode_text.h"

#include <gtest/gtest.h>

namespace quorvel::fetch {
namespace {

TEST(DecodeTextTest, KeepsValidUtf8WithoutDeclaredCharset) {
  auto r = decodeText("caf\xC3\xA9 \xEF\xBB\xBF", "text/plain");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "caf\xC3\xA9 \xEF\xBB\xBF");
  // Without a charset an empty body never reaches the decoder, so it succeeds, unlike the EOF case
  // below.
  auto empty = decodeText("", "text/plain");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(DecodeTextTest, DecodesByTheCharacterSetReader) {
  // Bodies are C strings, so a case containing a zero byte would end there.
  struct Case {
    const char* body;
    const char* content_type;
    const char* want;
  } cases[] = {
      {"caf\xE9", "text/plain", "caf\xC3\xA9"},                           // not UTF-8: windows-1252
      {"\xC1\xC2", "text/plain; charset=koi8-r", "\xD0\xB0\xD0\xB1"},     // declared
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8", "hi"},              // BOM dropped
      {"caf\xC3\xA9", "text/plain; charset=\"\"", "caf\xC3\xA9"},         // empty charset: kept
      {"\x80", "text/plain;;", "\xE2\x82\xAC"},                           // bad media type
  };
  for (const Case& c : cases) {
    auto r = decodeText(c.body, c.content_type);
    // The content type differs enough between cases to help tell which one failed.
    ASSERT_TRUE(r.ok()) << c.content_type;
    EXPECT_EQ(*r, c.want) << c.content_type;
  }
  auto eof = decodeText("", "text/plain; charset=utf-8");
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.status().message(), "EOF");
}

}  // namespace
}  // namespace quorvel::fetch
