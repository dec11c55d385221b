/*
 * Checks the scanner's tag names against the parser's own lookup, then the three outcomes of
 * LimitMarkup and the output of FlattenMarkup. Most cases set a low limit, so that a short text
 * shows whether a shape counts as nesting. The trees themselves are not built here; only the
 * action and the rewritten text are compared.
 */
#include "html/limiter.h"

#include <gtest/gtest.h>

#include <gumbo.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "html/tokenizer.h"

namespace quorvel::html {
namespace {

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// The scanner's tag table must name every tag as the parser does, whatever
// the letter case, and no other name.
TEST(ScannerTest, TagNamesAsTheParserReadsThem) {
  std::vector<std::string> names;
  for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t) {
    std::string name = gumbo_normalized_tagname(static_cast<GumboTag>(t));
    names.push_back(name);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(upper);
    names.push_back(name + "x");
    // A one-letter name is not shortened, because an empty name would not scan as a start tag.
    if (name.size() > 1) names.push_back(name.substr(0, name.size() - 1));
  }
  for (const char* other : {"foreignObject", "annotation-xml", "custom-element", "x", "isindex", "image",
                            "menuitem", "dialog", "search", "h7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    names.push_back(other);
  }
  for (const std::string& name : names) {
    const std::string tag = "<" + name + " a=b>";
    internal::Scanner scanner(tag);
    internal::Token token = scanner.Next();
    ASSERT_EQ(token.kind, internal::Kind::kStart) << name;
    // The expected tag comes from the linked parser, not from a list: a shortened name can be
    // another tag, as "ul" gives "u", and the two gumbo builds differ on names such as isindex and
    // dialog.
    EXPECT_EQ(token.tag, gumbo_tagn_enum(name.data(), name.size())) << name;
  }
}

TEST(LimitMarkupTest, ShallowMarkupIsLeftAlone) {
  for (const char* text : {
           "<p>a<p>b<p>c", "<ul><li>a<li>b<li>c</ul>", "<table><tr><td>a<td>b<tr><td>c</table>",
           "<svg><path/><path/></svg>", "<b>x</b><i>y</i>", "",
       }) {
    EXPECT_EQ(LimitMarkup(text).action, LimitAction::kNone) << text;
  }
}

TEST(LimitMarkupTest, ImplicitlyClosedElementsDoNotCountAsNesting) {
  MarkupLimits limits;
  limits.max_depth = 8;
  // Each of these stays shallow in the parser's tree however often repeated.
  for (std::string piece : {"<p>x", "<li>x", "<dt>a<dd>b", "<tr><td>a<td>b", "<option>o",
                            "<div>x</div>", "<span>x</span>", "<svg><rect/></svg>", "<br><img>"}) {
    // Rows need a table around them, since the parser ignores a tr tag outside one. In the
    // parser's tree the open elements then stay at html, body, table, tbody, tr and td, six
    // however many rows follow.
    std::string text = "<table>" + Repeat(piece, 1000);
    if (piece.find("<tr>") == std::string::npos) text = Repeat(piece, 1000);
    EXPECT_EQ(LimitMarkup(text, limits).action, LimitAction::kNone) << piece;
  }
}

TEST(LimitMarkupTest, DeepStartTagsAreDroppedWithTheirEndTags) {
  MarkupLimits limits;
  limits.max_depth = 10;
  // The first ten divs use up the depth and the other ten are dropped. End tags match the
  // innermost element first, so the first ten are dropped with them and the last ten close the
  // divs that were kept.
  std::string text = Repeat("<div>", 20) + "deep" + Repeat("</div>", 20) + "<p>after</p>";
  LimitedMarkup limited = LimitMarkup(text, limits);
  ASSERT_EQ(limited.action, LimitAction::kCapped);
  EXPECT_EQ(limited.text, Repeat("<div>", 10) + "deep" + Repeat("</div>", 10) + "<p>after</p>");
}

TEST(LimitMarkupTest, RawTextIsNotReadAsMarkup) {
  MarkupLimits limits;
  limits.max_depth = 4;
  // In the second case the comment opening and the inner script tag put the script in its
  // double-escaped state, so the first end tag only leaves that state. The divs are still script
  // text, and the last end tag closes the element.
  for (std::string raw : {
           "<script>" + Repeat("<div>", 50) + "</script>",
           "<script><!--<script></script>" + Repeat("<div>", 50) + "--></script>",
           "<style>" + Repeat("<div>", 50) + "</style>",
           "<title>" + Repeat("<div>", 50) + "</title>",
           "<textarea>" + Repeat("<div>", 50) + "</textarea>",
           "<!--" + Repeat("<div>", 50) + "-->",
       }) {
    EXPECT_EQ(LimitMarkup(raw, limits).action, LimitAction::kNone) << raw;
  }
  // An svg title is not raw text: its content is markup.
  EXPECT_NE(LimitMarkup("<svg><title>" + Repeat("<div>", 50), limits).action, LimitAction::kNone);
}

// A '<' at the very end of raw text once made the end-tag check read past the
// text. The bytes sit in a buffer of exactly their size so AddressSanitizer
// sees any read beyond it.
TEST(LimitMarkupTest, RawTextEndingInsideATagNameStaysInBounds) {
  for (std::string text : {"<script><", "<script></", "<script></scr", "<script><!--<",
                           "<script><!--<scr", "<script><!--<script><", "<script><!--<script></",
                           "<style><", "<style></", "<title></titl", "<textarea><"}) {
    // Holds no terminating NUL, so even a read one byte past the text leaves the allocation.
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    std::string_view exact(bytes.get(), text.size());
    EXPECT_EQ(LimitMarkup(exact).action, LimitAction::kNone) << text;
    FlattenMarkup(exact);  // must stay in bounds too
  }
}

TEST(LimitMarkupTest, QuadraticShapesAreFlattened) {
  std::string reopen;
  // Each div end tag closes its b element implicitly, which leaves it waiting to be re-opened. A
  // hundred distinct ones exceed the default max_formatting of 64.
  for (int i = 0; i < 100; ++i) reopen += "<div><b id=" + std::to_string(i) + "></div>";
  EXPECT_EQ(LimitMarkup(reopen).action, LimitAction::kFlattened);
  MarkupLimits limits;
  limits.max_work = 100000;
  // Opening 400 spans adds about 400 * 400 / 2 = 80,000 to the work, and each stray end tag adds
  // about 400 more, so some 50 of them pass the limit. The depth stays under 512, so nothing is
  // capped first.
  EXPECT_EQ(LimitMarkup(Repeat("<span>", 400) + Repeat("</x>", 1000), limits).action,
            LimitAction::kFlattened);
}

TEST(FlattenMarkupTest, KeepsTextAndMetadataElementsOnly) {
  std::string flat = FlattenMarkup(
      "<html><head><title>A &amp; <b></title><meta name=author content=\"X\">"
      "<link rel=canonical href=/c><script type=\"application/ld+json\">{\"a\":\"<b>\"}</script>"
      "<script>var x = '<div>';</script><style>p{}</style></head>"
      "<body><div>one<time datetime=2024-01-01>Jan</time>two<!-- c --></div></body></html>");
  EXPECT_NE(flat.find("<title>A &amp; &lt;b></title>"), std::string::npos) << flat;
  EXPECT_NE(flat.find("<meta name=author content=\"X\">"), std::string::npos);
  EXPECT_NE(flat.find("<link rel=canonical href=/c>"), std::string::npos);
  EXPECT_NE(flat.find("{\"a\":\"\\u003cb>\"}</script>"), std::string::npos);
  // The time element is closed before its text, which then stands outside it.
  EXPECT_NE(flat.find("<time datetime=2024-01-01></time>Jan"), std::string::npos);
  // Also covers the div inside the plain script, whose content is dropped whole.
  EXPECT_EQ(flat.find("div"), std::string::npos);
  EXPECT_EQ(flat.find("p{}"), std::string::npos);
  EXPECT_NE(flat.find("one"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::html
