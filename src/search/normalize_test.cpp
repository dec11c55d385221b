/*
 * Pins the exact output of the search text helpers: address normalisation, host extraction, tag
 * and entity clean-up, snippet cutting, title folding, cluster ids and list compaction. Most tests
 * feed literal strings to one function and compare whole results, so a small change in any rule
 * shows up as a changed string. The title tests build on each other, because a cluster id is a
 * hash of the folded title. The tests share no state and can run in any order.
 */
#include "search/normalize.h"

#include <gtest/gtest.h>

namespace quorvel::search {
namespace {

TEST(NormalizeURLTest, CanonicalForms) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The first row combines several rules: scheme and host are lowercased, the path keeps its case
  // but loses its trailing slash, utm_source and the fragment go, and the remaining pairs are
  // sorted by name. Pairs of equal name keep their given order, as B=1 before B=0 shows. A pair
  // with a bad escape or a semicolon is dropped alone. An address that cannot be used gives an
  // empty string, which callers treat as a rejection.
  const Case cases[] = {
      {"HTTPS://Example.COM/News/Story/?utm_source=x&b=2&a=1#top", "https://example.com/News/Story?a=1&b=2"},
      {"http://example.com/", "http://example.com/"},
      {"http://example.com", "http://example.com"},
      {"http://example.com///", "http://example.com"},
      {"http://example.com/a///", "http://example.com/a"},
      {"http://Example.com:8080/x", "http://example.com:8080/x"},
      {"http://example.com/x?", "http://example.com/x?"},
      {"http://example.com/x?utm_medium=a", "http://example.com/x"},
      {"http://example.com/x?UTM_Source=a&FbClid=1&gclid=2&dclid=3&msclkid=4&mc_cid=5&mc_eid=6&igshid=7&yclid=8&keep=1",
       "http://example.com/x?keep=1"},
      {"http://example.com/x?B=1&a=2&B=0", "http://example.com/x?B=1&B=0&a=2"},
      {"http://example.com/x?q=a%20b&flag", "http://example.com/x?flag=&q=a+b"},
      {"http://example.com/x?bad=%zz&ok=1;x=2", "http://example.com/x"},
      {"http://example.com/x?bad=%zz&ok=1", "http://example.com/x?ok=1"},
      {"http://user:pw@example.com/x", "http://user:pw@example.com/x"},
      {"http://example.com/a%2Fb/", "http://example.com/a%2Fb"},
      {"http://[2001:DB8::1]:80/p", "http://[2001:db8::1]:80/p"},
      {"ftp://example.com/x", ""},
      {"mailto:someone@example.com", ""},
      {"http:///nohost", ""},
      {"/relative/path", ""},
      {"http://exa mple.com/", ""},
      {"http://[::1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeURL(c.in), c.want) << c.in;
  }
}

TEST(NormalizeURLTest, DuplicatesShareOneForm) {
  const std::string base = normalizeURL("https://example.com/news/item");
  for (const char* variant : {"https://example.com/news/item?utm_source=feed", "https://example.com/news/item#frag",
                              "https://EXAMPLE.com/news/item", "https://example.com/news/item/"}) {
    EXPECT_EQ(normalizeURL(variant), base) << variant;
  }
  // A lone root slash is kept, so these two spellings do not count as duplicates, unlike
  // /news/item/ and /news/item above.
  EXPECT_NE(normalizeURL("https://example.com/"), normalizeURL("https://example.com"));
}

TEST(SourceDomainTest, HostWithoutPortOrBrackets) {
  EXPECT_EQ(sourceDomain("https://news.example.com:8443/a"), "news.example.com");
  EXPECT_EQ(sourceDomain("http://[2001:db8::1]:80/p"), "2001:db8::1");
  // The unclosed bracket makes the address unparsable, and that yields an empty host.
  EXPECT_EQ(sourceDomain("http://[::1"), "");
}

TEST(CleanTextTest, TagsEntitiesAndSpace) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Tags are removed before entities are decoded, which is why an escaped &lt;b&gt; survives as
  // visible text. A tag runs from its first < to the next >, so <<<>>> loses <<<> and leaves >>. A
  // < with no > after it stays.
  const Case cases[] = {
      {"<b>Hello</b>   <i>world</i>", "Hello world"},
      {"a<br>b", "a b"},
      {"&lt;b&gt;kept&lt;/b&gt;", "<b>kept</b>"},
      {"Tom &amp; Jerry &#39;s &#x41; &copy", "Tom & Jerry 's A ©"},
      {"1 < 2 and more", "1 < 2 and more"},
      {"<span\nclass=x>multi\nline</span>", "multi line"},
      {"<a<b>c", "c"},
      {"no\u00a0break\u2003space", "no break space"},
      {"<<<>>>", ">>"},
      {"<b>", ""},
      {"  \t\n ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanText(c.in), c.want) << c.in;
  }
}

TEST(CleanTextTest, InvalidUTF8InsideTagIsRemoved) {
  // The invalid bytes sit between < and >, so they vanish with the tag, which leaves one blank.
  EXPECT_EQ(cleanText("a<b \xff\xfe title='\xc3'>b</b>"), "a b");
  // Outside a tag the bytes stay (the encoder later writes them as U+FFFD).
  EXPECT_EQ(cleanText("x\xffy"), "x\xffy");
}

TEST(TrimSnippetTest, CutsAtBoundaryWithoutEllipsis) {
  std::string sentence = "This is one sentence of the snippet. ";
  // The sentence is 37 bytes long, so the loop stops at 55 copies, or 2035 bytes, well over the
  // 700 allowed below.
  std::string content;
  while (content.size() < 2000) content += sentence;
  std::string snippet = trimSnippet("<p>" + content + "</p>");
  EXPECT_LE(snippet.size(), 700u);
  EXPECT_GT(snippet.size(), 420u);
  EXPECT_EQ(snippet.back(), '.');
  EXPECT_EQ(trimSnippet("<b></b>"), "");
  EXPECT_EQ(trimSnippet("short"), "short");
}

TEST(NormalizeTitleTest, LettersNumbersAndSpaces) {
  // Punctuation is deleted, not turned into a blank, so U.S. becomes us and not u s.
  EXPECT_EQ(normalizeTitle("Breaking: U.S. News!"), "breaking us news");
  EXPECT_EQ(normalizeTitle("  A  -  B  "), "a  b");  // the dash goes, both blanks stay
  EXPECT_EQ(normalizeTitle("Ünïcode ÀB ½ ²"), "ünïcode àb ½ ²");
  EXPECT_EQ(normalizeTitle("e\u0301"), "e");  // combining marks are dropped
  EXPECT_EQ(normalizeTitle("x\xffy"), "xy");
}

// Returns the status message when no hasher is available, so a failed comparison with a known id
// prints the cause.
std::string ClusterID(std::string_view title) {
  base::Result<const digest::Sha256Hasher*> sha256 = digest::Sha256();
  return sha256.ok() ? titleClusterID(title, **sha256) : sha256.status().message();
}

TEST(TitleClusterIDTest, KnownVectorsAndStability) {
  // The 16 hex digits are the start of the SHA-256 of "hello world", which shows that the title is
  // folded before it is hashed.
  EXPECT_EQ(ClusterID("Hello World"), "title-b94d27b9934d3e08");
  EXPECT_EQ(ClusterID("Breaking: U.S. News!"), "title-d22be9eb28bf3c71");
  EXPECT_EQ(ClusterID("hello, world"), ClusterID("HELLO WORLD"));
  EXPECT_NE(ClusterID("hello world"), ClusterID("hello worlds"));
  // The length is fixed even for an empty title: 6 characters of prefix plus 16 hex digits make
  // 22.
  EXPECT_EQ(ClusterID("").size(), 22u);
}

TEST(CompactStringsTest, TrimDedupeSort) {
  EXPECT_EQ(compactStrings({" bing", "google", "bing", ""}), (std::vector<std::string>{"bing", "google"}));
  // Case is significant and the order is by byte value, so B (0x42) comes before a (0x61).
  // No-break spaces are trimmed too, which makes the last entry a duplicate of a.
  EXPECT_EQ(compactStrings({"b", "B", "a", "\u00a0a\u00a0"}), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(compactStrings({" ", ""}).empty());
}

}  // namespace
}  // namespace quorvel::search
