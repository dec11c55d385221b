#include "htmlread/markdown.h"

#include <gtest/gtest.h>

#include "html/document.h"

#include <string>
#include <thread>
#include <vector>

namespace quorvel::htmlread {
namespace {

url::Url Base() {
  auto u = url::Parse("https://example.com/dir/page?q=1#top");
  EXPECT_TRUE(u.ok());
  return *u;
}

HtmlText Render(std::string_view html, std::string_view content_type = "text/html; charset=utf-8") {
  auto r = htmlToMarkdown(html, content_type, Base());
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : HtmlText{};
}

std::string Md(std::string_view body_html) { return Render(body_html).markdown; }

TEST(BoilerplatePatternTest, WordsAtSeparators) {
  struct Case {
    const char* names;
    bool match;
  } cases[] = {
      {"site-header", true},   {" Menu", true},        {"cookie notice", true},
      {"x_sidebar_y", true},   {"a\fnav", true},        {"footer", true},
      {"navbar", false},       {"breadcrumbs", false},  {"advertisement", false},
      {"main content", false}, {"headers", false},      {"ſocial", true},  // Unicode case folding
      {"a\vnav", false},  // vertical tab is not a separator here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(re2::RE2::PartialMatch(c.names, boilerplatePattern()), c.match) << c.names;
  }
}

TEST(HtmlToMarkdownTest, BlocksOfEachKind) {
  EXPECT_EQ(Md("<h1>Title</h1><p>One <b>two</b> three.</p><h3>Sub</h3>"
               "<ul><li>a</li><li>b</li></ul><blockquote><p>q1</p><p>q2</p></blockquote>"),
            "# Title\n\nOne two three.\n\n### Sub\n\n- a\n\n- b\n\n> q1 q2");
  // Empty heading and list item keep their marks; an empty paragraph vanishes.
  EXPECT_EQ(Md("<h2></h2><li></li><p> \xC2\xA0 </p>"), "##\n\n-");
  // Inline pieces are separated by blanks, punctuation included.
  EXPECT_EQ(Md("<p>w<b>or</b>d<i>!</i></p>"), "w or d !");
  EXPECT_EQ(Md("<p>a&nbsp;b&#160;c</p>"), "a b c");
}

TEST(HtmlToMarkdownTest, NestedStructures) {
  EXPECT_EQ(Md("<ul><li>outer<ul><li>inner</li></ul></li></ul>"), "- outer inner");
  EXPECT_EQ(Md("<h2><a href='/x'>Head</a></h2><a href='/y'><h3>Wrapped</h3></a>"),
            "## [Head](https://example.com/x)\n\n### Wrapped");
  EXPECT_EQ(Md("<li>item<pre>code</pre><table><tr><td>c</td></tr></table></li>"), "- item code c");
  EXPECT_EQ(Md("<hr><div><img src=x alt=alt></div>"), "");
}

TEST(HtmlToMarkdownTest, Links) {
  EXPECT_EQ(Md("<p><a>self</a></p>"), "[self](https://example.com/dir/page?q=1#top)");
  EXPECT_EQ(Md("<p><a href='#s2'>frag</a></p>"), "[frag](https://example.com/dir/page?q=1#s2)");
  EXPECT_EQ(Md("<p><a href='../up?a=b'>rel</a></p>"), "[rel](https://example.com/up?a=b)");
  EXPECT_EQ(Md("<p><a href='mailto:x@y'>mail</a> <a href='JavaScript:go()'>js</a></p>"), "mail js");
  EXPECT_EQ(Md("<p>a <a href='/x'><img src=i></a> b</p>"), "a b");
  EXPECT_EQ(Md("<p><a href='HTTP://Example.com/A'>up</a></p>"), "[up](http://Example.com/A)");
  EXPECT_EQ(Md("<p><a href='http://[::1'>bad</a></p>"), "bad");
  // A page links one address many times; each link keeps its own text.
  EXPECT_EQ(Md("<p><a href='/x'>one</a> <a href='mailto:m'>m</a> <a href='/x'>two</a> "
               "<a href='mailto:m'>n</a> <a href='/x'></a> <a>self</a></p>"),
            "[one](https://example.com/x) m [two](https://example.com/x) n "
            "[self](https://example.com/dir/page?q=1#top)");
}

TEST(HtmlToMarkdownTest, LineBreaksStayInsideTheirBlock) {
  EXPECT_EQ(Md("<p>Street 1<br>City<br><br><br>Country<br></p>"), "Street 1\nCity\nCountry");
  EXPECT_EQ(Md("<blockquote>a<br> <br>b</blockquote>"), "> a\nb");
  EXPECT_EQ(Md("<h1>a<br>b</h1>"), "# a b");  // a heading stays on one line
}

TEST(HtmlToMarkdownTest, Preformatted) {
  EXPECT_EQ(Md("<pre><span>a</span><span>b</span></pre>"), "```\na  b\n```");
  EXPECT_EQ(Md("<pre><code>  first\n    second\n</code></pre>"), "```\nfirst\n    second\n```");
  EXPECT_EQ(Md("<pre>  \n </pre><p>x</p>"), "x");
  // Empty lines inside code keep one blank, so the block stays one block.
  EXPECT_EQ(Md("<pre>a\n\n\nb\r\n\r\nc</pre>"), "```\na\n \n \nb\n \nc\n```");
}

TEST(HtmlToMarkdownTest, Tables) {
  EXPECT_EQ(Md("<table><tr><th>A</th><th>B|C</th></tr><tr><td>1</td></tr>"
               "<tr><td></td><td> </td></tr><tr><td></td><td>2</td></tr></table>"),
            "| A | B\\|C | \n| --- | --- | \n| 1 |  | \n| 2 |  |");
  EXPECT_EQ(Md("<table><tr><td><table><tr><td>in</td><td>ner</td></tr></table></td><td>x</td></tr></table>"),
            "| in ner | x | \n| --- | --- |");
  EXPECT_EQ(Md("<table><tr><td></td></tr></table>"), "");
}

// Small pages that would render to hundreds of times their size: a ragged
// table padded to its widest row, and short relative links that each repeat
// a long page address. Both stay within a few times the page.
TEST(HtmlToMarkdownTest, TextStaysWithinAFewTimesThePage) {
  std::string ragged = "<table><tr>";
  for (int i = 0; i < 5000; ++i) ragged += "<td>x";
  for (int i = 0; i < 5000; ++i) ragged += "<tr><td>y";
  ragged += "</table>";
  std::string table = Md(ragged);
  EXPECT_LT(table.size(), 4 * ragged.size());
  EXPECT_EQ(table.substr(0, 12), "| x | x | x ");
  EXPECT_NE(table.find("\n| y | \n| y | \n"), std::string::npos);  // rows unpadded
  // A little ragged: padded as ever.
  EXPECT_EQ(Md("<table><tr><td>a<td>b<td>c<tr><td>d</table>"), "| a | b | c | \n| --- | --- | --- | \n| d |  |  |");

  std::string links = "<ul>";
  // 2 000 links of 10 kB addresses are past the allowance, and parse quickly
  // even with the parser built for ThreadSanitizer (the parse has a CPU budget).
  for (int i = 0; i < 2000; ++i) links += "<li><a href=?" + std::to_string(i) + ">" + std::to_string(i) + "</a>";
  links += "</ul>";
  auto long_base = url::Parse("https://example.com/" + std::string(10000, 'a'));
  ASSERT_TRUE(long_base.ok());
  auto r = htmlToMarkdown(links, "text/html", *long_base);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(r->markdown.size(), 2 * links.size() + kLinkAddressAllowance);
  // The first links keep their addresses; past the allowance, the text alone.
  EXPECT_EQ(r->markdown.substr(0, 12), "- [0](https:");
  EXPECT_TRUE(r->markdown.ends_with("\n\n- 1999")) << r->markdown.substr(r->markdown.size() - 40);
}

TEST(HtmlToMarkdownTest, SkippedParts) {
  EXPECT_EQ(Md("<nav><p>n</p></nav><header><h1>h</h1></header><p>body</p><footer><p>f</p></footer>"),
            "body");
  EXPECT_EQ(Md("<div role=Navigation><p>r</p></div><div aria-hidden=TRUE><p>a</p></div>"
               "<div aria-hidden=' true'><p>kept</p></div><div class='cookie-banner'><p>c</p></div>"
               "<div hidden style='display:none'><p>shown</p></div>"),
            "kept\n\nshown");
  EXPECT_EQ(Md("<form><p>all in a form</p></form>"), "");
  EXPECT_EQ(Md("<article><header><h1>own header</h1></header><p>text</p></article>"), "text");
}

// shouldSkip reads ASCII class and id lists without the pattern; its answer
// must be the pattern's, for every list, ASCII or not, and only the first
// attribute of a name counts.
TEST(ShouldSkipTest, NamesAsThePatternReadsThem) {
  const char* names[] = {"nav",         "NAV",          "x nav y",      "navbar",        "-nav-",
                         "a_menu_",     "Sidebar-left", "breadcrumb",   "breadcrumbs",   "x-breadcrumb",
                         "advert",      "adverts",      "social\f",     "a\vnav",        "consent  x",
                         "coo\xe2\x84\xaaie", "\xc5\xbfocial", "nav\xc2\xa0x",  "\xc3\xa9 header", "\xff footer",
                         "headers",     "",             " ",            "h\303\251ader",   "m\xc3\xa9nu nav"};
  for (const char* id : names) {
    for (const char* cls : names) {
      std::string page = std::string("<div id=\"") + id + "\" class=\"" + cls + "\">x</div>";
      auto doc = html::Parse(page);
      const GumboNode* div = firstElement(doc->root(), GUMBO_TAG_DIV);
      ASSERT_NE(div, nullptr);
      std::string joined = std::string(html::Attr(div, "id")) + " " + std::string(html::Attr(div, "class"));
      EXPECT_EQ(shouldSkip(div), re2::RE2::PartialMatch(joined, boilerplatePattern()))
          << "id=" << id << " class=" << cls;
    }
  }
  struct Case {
    const char* element;
    bool skipped;
  } cases[] = {
      {"<div role=NAVIGATION>", true},
      {"<div role=\"NAV\xc4\xb0GAT\xc4\xb0ON\">", true},  // U+0130 lowers to i
      {"<div role=' banner'>", false},
      {"<div class=main class=sidebar>", false},  // the first class counts
      {"<div id=sidebar id=main>", true},
      {"<div aria-hidden=True role=main>", true},
      {"<div role=contentinfo2>", false},
  };
  for (const Case& c : cases) {
    auto doc = html::Parse(std::string(c.element) + "x</div>");
    EXPECT_EQ(shouldSkip(firstElement(doc->root(), GUMBO_TAG_DIV)), c.skipped) << c.element;
  }
}

// The root of the walk is never skipped: WordPress and similar themes put
// words such as sidebar or header into the body's class list.
TEST(HtmlToMarkdownTest, BodyClassesDoNotEmptyThePage) {
  for (const char* cls : {"has-sidebar", "no-sidebar", "fixed-header", "cookies-not-set", "nav-open"}) {
    std::string page = std::string("<html><body class='home ") + cls +
                       "'><div class=sidebar><p>side</p></div><p>Article text.</p></body></html>";
    EXPECT_EQ(Md(page), "Article text.") << cls;
  }
  // Without any block, the fallback reads the body's text, still minus skipped parts.
  EXPECT_EQ(Md("<body class=has-sidebar><div>loose <nav>menu</nav> text</div></body>"), "loose text");
  // Everything below the root still follows the rules.
  EXPECT_EQ(Md("<body><div class='has-sidebar'><p>x</p></div></body>"), "");
}

TEST(HtmlToMarkdownTest, FallbackBlock) {
  EXPECT_EQ(Md("<h1>Only</h1><div>first</div><div>second</div>"), "# Only");
  EXPECT_EQ(Md("<div>first</div><div>second\n\n third</div>"), "first second third");
  EXPECT_EQ(Md("loose text outside everything"), "loose text outside everything");
}

TEST(HtmlToMarkdownTest, Title) {
  EXPECT_EQ(Render("<title>  A \n title </title><p>x</p>").title, "A title");
  EXPECT_EQ(Render("<p>x</p>").title, "");
  EXPECT_EQ(Render("<body><svg><title>Drawing</title></svg><p>x</p>").title, "Drawing");
  EXPECT_EQ(Render("<title>First</title><title>Second</title>").title, "First");
  EXPECT_EQ(Render("<title>Caf&eacute; &amp; bar</title>").title, "Caf\xC3\xA9 & bar");
}

TEST(HtmlToMarkdownTest, CharacterSets) {
  EXPECT_EQ(Render("<meta charset=koi8-r><p>\xC1\xC2</p>", "text/html").markdown, "\xD0\xB0\xD0\xB1");
  EXPECT_EQ(Render("<p>caf\xE9</p>", "text/html").markdown, "caf\xC3\xA9");  // windows-1252
  EXPECT_EQ(Render("<meta charset=utf-16><p>caf\xC3\xA9</p>", "text/html").markdown, "caf\xC3\xA9");
  EXPECT_EQ(Render("<meta charset=no-such-thing><p>caf\xE9</p>", "text/html").markdown, "caf\xC3\xA9");
}

TEST(HtmlToMarkdownTest, EmptyAndBlankBodies) {
  auto empty = htmlToMarkdown("", "text/html", Base());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "EOF");
  HtmlText blank = Render("   \n ");
  EXPECT_EQ(blank.title, "");
  EXPECT_EQ(blank.markdown, "");
}

TEST(HtmlToMarkdownTest, BlocksNeverHoldAnEmptyLine) {
  std::string md = Md("<p>a<br><br>\n\n<br>b</p><li>c<br>\n<br>d</li><blockquote>e\n\n<br>f</blockquote>");
  EXPECT_EQ(md.find("\n\n\n"), std::string::npos);
  EXPECT_EQ(md, "a\nb\n\n- c\nd\n\n> e\nf");
}

TEST(HtmlToMarkdownTest, ConcurrentCallsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<std::string> out(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&out, i] {
      for (int k = 0; k < 100; ++k) {
        auto r = htmlToMarkdown("<div class='menu'>m</div><p class=x>t" + std::to_string(i) + "</p>",
                                "text/html", Base());
        out[i] = r.ok() ? r->markdown : "error";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], std::string("t").append(std::to_string(i)));
}

}  // namespace
}  // namespace quorvel::htmlread
