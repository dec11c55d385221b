#include "html/document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "html/arena.h"

namespace quorvel::html {
namespace {

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

struct TreeShape {
  size_t max_depth = 0;
  size_t nodes = 0;
};

TreeShape Shape(const Document& doc) {
  TreeShape shape;
  std::vector<std::pair<const GumboNode*, size_t>> stack{{doc.root(), 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    ++shape.nodes;
    shape.max_depth = std::max(shape.max_depth, depth);
    if (const GumboVector* children = Children(node)) {
      for (unsigned i = 0; i < children->length; ++i) {
        stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
      }
    }
  }
  return shape;
}

// Every text node's text, in document order.
std::string AllText(const Document& doc) {
  std::string out;
  std::vector<const GumboNode*> stack{doc.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (IsText(node)) out.append(TextOf(node));
    if (const GumboVector* children = Children(node)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
  return out;
}

const GumboNode* FindFirst(const Document& doc, GumboTag tag) {
  std::vector<const GumboNode*> stack{doc.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (HasTag(node, tag)) return node;
    if (const GumboVector* children = Children(node)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
  return nullptr;
}

TEST(ParseTest, OrdinaryMarkupIsParsedAsWritten) {
  auto doc = Parse("<title>T</title><p class=x id=a class=y>one<b>two</b></p>");
  EXPECT_EQ(doc->mode(), ParseMode::kExact);
  const GumboNode* p = FindFirst(*doc, GUMBO_TAG_P);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Attr(p, "class"), "x");  // the first of two wins
  EXPECT_EQ(Attr(p, "id"), "a");
  EXPECT_EQ(Attr(p, "style"), "");
  EXPECT_EQ(AllText(*doc), "Tonetwo");
}

TEST(ParseTest, EmptyAndBrokenInputStillGiveADocument) {
  for (std::string text : {std::string(), std::string("<!-- never closed"),
                           std::string("<script>never closed"), std::string("<p title=\"never closed"),
                           std::string("a\0b<p>\0</p>", 12), std::string("\xFF\xFE<p>\xC3(</p>")}) {
    auto doc = Parse(text);
    ASSERT_NE(doc->root(), nullptr) << text;
    EXPECT_EQ(doc->root()->type, GUMBO_NODE_DOCUMENT);
  }
}

// Hostile nesting: each document stays within a bounded depth and a
// bounded number of nodes; the parse finishes (the benchmark measures how fast).
struct HostileCase {
  const char* name;
  std::string text;
};

std::vector<HostileCase> HostileCases() {
  const size_t n = 200000;
  std::string reopen;
  for (int i = 0; i < 20000; ++i) reopen += "<div><b id=" + std::to_string(i) + "></div>";
  std::string table_escape;
  for (int i = 0; i < 20000; ++i) table_escape += "<div><table><td></div>";
  return {
      {"divs", Repeat("<div>", n) + "x"},
      {"bold", Repeat("<b>", n) + "x"},
      {"tables", Repeat("<table><tr><td>", n / 3) + "x"},
      {"list items", Repeat("<ul><li>", n / 2) + "x"},
      {"spans then stray end tags", Repeat("<span>", 600) + Repeat("</x>", n)},
      {"div pairs at the limit", Repeat("<div>", 600) + Repeat("<div></div>", n)},
      {"re-opened formatting elements", reopen + Repeat("<p>x", 20000)},
      {"ignored end tags inside cells", table_escape},
      {"svg integration points", Repeat("<svg><title>", n / 2) + "x"},
  };
}

TEST(ParseTest, HostileNestingIsBounded) {
  for (const HostileCase& c : HostileCases()) {
    auto doc = Parse(c.text);
    TreeShape shape = Shape(*doc);
    EXPECT_LE(shape.max_depth, 4 * 512u) << c.name;
    EXPECT_LE(shape.nodes, 4 * c.text.size() + 100) << c.name;
    EXPECT_NE(doc->mode(), ParseMode::kExact) << c.name;
  }
}

TEST(ParseTest, ManyAttributesAndHugeTextNodes) {
  std::string attrs = "<p";
  for (int i = 0; i < 100000; ++i) attrs += " a" + std::to_string(i) + "=v";
  attrs += " a0=second>text</p>";
  auto doc = Parse(attrs);
  const GumboNode* p = FindFirst(*doc, GUMBO_TAG_P);
  ASSERT_NE(p, nullptr);
  // The parser compares every attribute with the earlier ones: beyond the
  // limit they are dropped.
  EXPECT_EQ(p->v.element.attributes.length, MarkupLimits{}.max_attributes);
  EXPECT_EQ(Attr(p, "a0"), "v");
  EXPECT_EQ(doc->mode(), ParseMode::kCapped);

  std::string big = "<p>" + Repeat("word ", 1 << 20) + "</p>";
  auto doc2 = Parse(big);
  EXPECT_EQ(doc2->mode(), ParseMode::kExact);
  EXPECT_EQ(AllText(*doc2).size(), size_t{5} << 20);
}

TEST(ParseTest, BudgetOverrunFallsBackToFlattenedText) {
  ParseBudget tiny;
  tiny.base_bytes = 1 << 20;
  tiny.bytes_per_input_byte = 0;
  std::string text = "<title>Kept</title><meta name=author content=A>" +
                     Repeat("<div><p>para</p></div>", 40000);
  auto doc = Parse(text, MarkupLimits{}, tiny);
  EXPECT_EQ(doc->mode(), ParseMode::kFlattened);
  const GumboNode* title = FindFirst(*doc, GUMBO_TAG_TITLE);
  ASSERT_NE(title, nullptr);
  EXPECT_NE(FindFirst(*doc, GUMBO_TAG_META), nullptr);
  EXPECT_EQ(FindFirst(*doc, GUMBO_TAG_DIV), nullptr);
}

// A parse's budget counts its own tree only: the same budget fits whether
// or not earlier parses left chunks kept, and those stay kept for the next.
TEST(ParseTest, KeptMemoryIsNotCountedAgainstAParse) {
  const std::string big = "<p>" + Repeat("word ", 100000) + "</p>";  // one text node of 500 kB
  auto fits = [&big](size_t bytes) {
    ParseBudget budget;
    budget.base_bytes = bytes;
    budget.bytes_per_input_byte = 0;
    return Parse(big, MarkupLimits{}, budget)->mode() == ParseMode::kExact;
  };
  // The smallest budget (to 64 KiB) that the page fits with nothing kept.
  size_t low = 0, high = size_t{64} << 20;
  while (high - low > (size_t{64} << 10)) {
    size_t mid = low + (high - low) / 2;
    Arena::ReleaseKeptOver(0);
    (fits(mid) ? high : low) = mid;
  }
  Arena::ReleaseKeptOver(0);
  { auto tree = Parse(Repeat("<div><p>para <b>bold</b></p></div>", 20000)); }
  const size_t kept = Arena::kept_bytes();
  ASSERT_GT(kept, size_t{4} << 20);
  EXPECT_TRUE(fits(high));
  EXPECT_FALSE(fits(low));
  EXPECT_GE(Arena::kept_bytes(), kept);
  Arena::ReleaseKeptOver(0);
}

// Real pages never reach the limits, so they parse exactly as written.
TEST(ParseTest, CorpusPagesAreNotRewritten) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QUORVEL_SOURCE_DIR is not set";
  std::filesystem::path corpus = std::filesystem::path(source) / ".." / "shared" / "corpus" / "html";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no shared corpus at " << corpus;
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension().string();
    if (ext == ".json" || ext == ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    LimitedMarkup limited = LimitMarkup(buffer.str());
    EXPECT_EQ(limited.action, LimitAction::kNone) << entry.path();
    ++pages;
  }
  EXPECT_GT(pages, 100);
}

}  // namespace
}  // namespace quorvel::html
