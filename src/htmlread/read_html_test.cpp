#include "htmlread/read_html.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "htmlread/markdown.h"
#include "htmlread/metadata.h"
#include "unicode/unicode.h"

namespace quorvel::htmlread {
namespace {

namespace fs = std::filesystem;

url::Url Base(std::string_view address = "https://example.org/a/b") {
  auto u = url::Parse(address);
  EXPECT_TRUE(u.ok());
  return u.ok() ? *u : url::Url{};
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The path named by UTF-8 text, whatever the platform's narrow encoding
// (Windows reads a char string in its ANSI code page).
fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

bool SameMetadata(const PageMetadata& a, const PageMetadata& b) {
  auto evidence = [](const PageMetadata& m) {
    std::vector<std::string> out;
    if (m.date_evidence) {
      for (const auto& e : *m.date_evidence) out.push_back(e.kind + "|" + e.source + "|" + e.value + "|" + e.parsed_at);
    }
    return out;
  };
  return a.canonical_url == b.canonical_url && a.publisher == b.publisher && a.authors == b.authors &&
         a.published_at == b.published_at && a.modified_at == b.modified_at &&
         evidence(a) == evidence(b) && a.date_evidence.has_value() == b.date_evidence.has_value() &&
         a.date_confidence == b.date_confidence && a.date_conflict == b.date_conflict;
}

// One parse for both readers gives what the two readers give on their own.
void ExpectSameAsSeparateReaders(std::string_view body, std::string_view content_type, const url::Url& base,
                                 const std::string& label) {
  auto both = ReadHtml(body, content_type, base, true);
  auto meta_only = ReadHtml(body, content_type, base, false);
  auto meta = extractHTMLMetadata(body, content_type, base);
  auto text = htmlToMarkdown(body, content_type, base);
  ASSERT_EQ(both.ok(), meta.ok()) << label;
  ASSERT_EQ(both.ok(), text.ok()) << label;
  if (!both.ok()) return;
  EXPECT_TRUE(SameMetadata(both->metadata, *meta)) << label;
  EXPECT_TRUE(SameMetadata(meta_only->metadata, *meta)) << label;
  EXPECT_EQ(both->title, text->title) << label;
  EXPECT_EQ(both->markdown, text->markdown) << label;
  EXPECT_EQ(meta_only->markdown, "") << label;
  // A body handed over reads the same as a body lent.
  auto owned = ReadOwnedHtml(std::string(body), content_type, base, true);
  ASSERT_TRUE(owned.ok()) << label;
  EXPECT_TRUE(SameMetadata(owned->metadata, *meta)) << label;
  EXPECT_EQ(owned->title, text->title) << label;
  EXPECT_EQ(owned->markdown, text->markdown) << label;
}

TEST(ReadHtmlTest, OneParseEqualsTwo) {
  const char* pages[] = {
      "<title>T</title><meta name=author content=A><p>x <a href=/y>y</a></p>",
      "<body class=has-sidebar><time datetime=2024-01-01>d</time><li>i</li></body>",
      "<meta charset=koi8-r><title>\xC1</title>",
  };
  for (const char* page : pages) ExpectSameAsSeparateReaders(page, "text/html", Base(), page);
  auto empty = ReadHtml("", "text/html", Base(), true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "EOF");
}

// Broken and hostile pages: every one is read without a crash, within
// bounded memory (the benchmark records time and peak memory).
TEST(ReadHtmlTest, HostileAndBrokenPages) {
  struct Case {
    std::string name;
    std::string body;
    std::string must_contain;  // in title + markdown
  };
  std::string json_ld = "<script type=application/ld+json>{\"@type\":\"Article\",\"author\":\"Big\",\"x\":\"" +
                        std::string(10 << 20, 'a') + "\"}</script><p>after</p>";
  std::vector<Case> cases = {
      {"unterminated comment", "<title>T</title><p>before</p><!-- <p>never", "before"},
      {"unterminated script", "<p>before</p><script>var a = '<p>';", "before"},
      {"unterminated attribute", "<p>before</p><p title=\"open>never</p>", "before"},
      {"NUL bytes", std::string("<p>a\0b</p><p>c\0", 15), "a"},
      {"invalid UTF-8", "<meta charset=utf-8><p>ok \xC3( \xFF end</p>", "ok \xEF\xBF\xBD( \xEF\xBF\xBD end"},
      {"5 MiB text node", "<p>" + Repeat("word ", 1 << 20) + "</p>", "word word"},
      {"10 MiB JSON-LD", json_ld, "after"},
      {"JSON-LD nested 100000 deep",
       "<script type=application/ld+json>" + std::string(100000, '[') + std::string(100000, ']') +
           "</script><p>after</p>",
       "after"},
      {"meta charset UTF-16", "<meta charset=UTF-16BE><p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
      {"meta charset unknown", "<meta charset=x-klingon><p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
      {"100000 attributes", "<p " + Repeat("a=b ", 100000) + ">attrs</p>", "attrs"},
      {"deep divs", Repeat("<div>", 1 << 20) + "<p>deep</p>", "deep"},
      {"deep bold", Repeat("<b>", 1 << 20) + "<p>deep</p>", "deep"},
      {"deep tables", Repeat("<table><tr><td>", 1 << 17) + "<p>deep</p>", "deep"},
      {"deep list items", Repeat("<ul><li>", 1 << 18) + "deep", "deep"},
  };
  for (const Case& c : cases) {
    auto r = ReadHtml(c.body, "text/html", Base(), true);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_NE((r->title + " " + r->markdown).find(c.must_contain), std::string::npos) << c.name;
  }
  auto big = ReadHtml(json_ld, "text/html", Base(), false);
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE(big->metadata.authors.has_value());
  EXPECT_EQ(*big->metadata.authors, std::vector<std::string>{"Big"});
}

fs::path CorpusDir() {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  if (source == nullptr) return {};
  return fs::path(source) / ".." / "shared" / "corpus" / "html";
}

std::string Collapse(std::string_view s) { return unicode::CollapseSpace(s); }

// Lower case, typographic apostrophes as plain ones, white space collapsed.
std::string Loose(std::string_view s) {
  const std::string lower = unicode::ToLower(Collapse(s));
  constexpr std::string_view kApostrophe = "\xE2\x80\x99";
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    if (lower.compare(i, kApostrophe.size(), kApostrophe) == 0) {
      out += '\'';
      i += kApostrophe.size();
    } else {
      out += lower[i++];
    }
  }
  return out;
}

// Pages whose whole article sits below an element that the skipping rules
// leave out; the rules apply to everything below the body.
const std::set<std::string>& ArticleSkippedByRules() {
  static const std::set<std::string> pages = {
      "aclu",                                    // div.panel-two-col-sidebar-right-mix wraps it
      "html/timesofisrael.com.washington.html",  // article.sticky-sidebar-parent
      "html/parcoabruzzo.it.58354.html",         // the text is only inside <noscript>
  };
  return pages;
}

// Pages whose annotated title does not come from the title element (the
// only title source of this reader), with where it does come from.
const std::set<std::string>& TitleFromElsewhere() {
  static const std::set<std::string> pages = {
      "article-author-tag",                       // empty <title>; Readability takes og:title
      "parsely-metadata",                         // no <title>; parsely-title meta
      "004-metadata-space-separated-properties",  // Readability prefers the meta title
      "quanta-1",                                 // <title> is the site name; headline in og:title
      "ehow-2",                                   // Readability drops "(with Pictures)" from <title>
      "html/fincompare.de.firmenwagen.html",      // only in an RSS link's title attribute
      "html/selbst.de-wurmkiste.html",            // only in the JSON-LD WebPage name
      "html/theatlantic.com.disasters.html",      // only in og:title
      "html/redtri.com.jokes.html",               // nowhere in the page (an older headline)
      "html/fluessiggas.de.dimethylether.html",   // the annotators' upper-case rendering
  };
  return pages;
}

// Every real page goes through both readers: no failure, readable text where
// the page has an article, the title the page's title element gives.
TEST(ReadHtmlCorpusTest, ReadabilityPages) {
  fs::path dir = CorpusDir() / "readability";
  if (!fs::exists(dir)) GTEST_SKIP() << "no shared corpus at " << dir;
  int pages = 0, titles_checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    fs::path source = entry.path() / "source.html";
    if (!fs::exists(source)) continue;
    std::string name = entry.path().filename().string();
    std::string body = ReadFile(source);
    auto expected = nlohmann::json::parse(ReadFile(entry.path() / "expected-metadata.json"));
    // These copies were normalised to UTF-8 when they were saved; the
    // server's Content-Type would say so.
    auto r = ReadHtml(body, "text/html; charset=utf-8", Base("http://fakehost/test/page.html"), true);
    ASSERT_TRUE(r.ok()) << name;
    ++pages;
    if (expected.value("readerable", false)) {
      EXPECT_EQ(r->markdown.empty(), ArticleSkippedByRules().contains(name)) << name;
    }
    EXPECT_EQ(r->markdown.find("\n\n\n"), std::string::npos) << name;
    // Readability shortens titles (drops the site name after a separator),
    // so its title must stand inside ours.
    if (expected["title"].is_string() && !expected["title"].get<std::string>().empty() &&
        !TitleFromElsewhere().contains(name)) {
      std::string want = Collapse(expected["title"].get<std::string>());
      EXPECT_NE(Collapse(r->title).find(want), std::string::npos) << name << ": got \"" << r->title << "\"";
      ++titles_checked;
    }
  }
  EXPECT_GT(pages, 50);
  EXPECT_GT(titles_checked, 40);
}

TEST(ReadHtmlCorpusTest, NewsPages) {
  fs::path dir = CorpusDir() / "news";
  if (!fs::exists(dir / "expectations.json")) GTEST_SKIP() << "no shared corpus at " << dir;
  auto expectations = nlohmann::json::parse(ReadFile(dir / "expectations.json"));
  int pages = 0, dated = 0;
  for (const auto& [path, expected] : expectations.items()) {
    std::string body = ReadFile(dir / Utf8Path(path));
    auto base = url::Parse(expected.value("url", "https://example.org/"));
    // The saved pages carry no headers. Their servers declared UTF-8 for the
    // pages that are UTF-8; the one page that is not goes through detection.
    std::string_view type = unicode::IsValidUtf8(body) ? "text/html; charset=utf-8" : "text/html";
    auto r = ReadHtml(body, type, base.ok() ? *base : Base(), true);
    ASSERT_TRUE(r.ok()) << path;
    ++pages;
    EXPECT_EQ(r->markdown.find("\n\n\n"), std::string::npos) << path;
    if (expected.contains("text_with") && !expected["text_with"].empty()) {
      EXPECT_EQ(r->markdown.empty(), ArticleSkippedByRules().contains(path)) << path << " " << r->title;
    }
    if (expected.contains("title") && expected["title"].is_string() &&
        !expected["title"].get<std::string>().empty() && !TitleFromElsewhere().contains(path)) {
      std::string want = Loose(expected["title"].get<std::string>());
      // The annotators took the article's headline, which the page repeats
      // in its title element or in the text.
      std::string got = Loose(r->title) + " " + Loose(r->markdown);
      EXPECT_NE(got.find(want), std::string::npos) << path << ": title \"" << r->title << "\" want \"" << want << "\"";
    }
    if (!r->metadata.published_at.empty()) ++dated;
  }
  EXPECT_GT(pages, 50);
  EXPECT_GT(dated, pages / 3);
}

}  // namespace
}  // namespace quorvel::htmlread
