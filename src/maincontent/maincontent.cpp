#include "maincontent/maincontent.h"

#include <string>
#include <utility>
#include <vector>

#include "maincontent/article_body.h"
#include "maincontent/choose.h"
#include "maincontent/render.h"
#include "maincontent/tree.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

std::string Join(const std::vector<std::string>& blocks) {
  std::string out;
  for (const std::string& block : blocks) {
    std::string_view trimmed = unicode::TrimSpace(block);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.append("\n\n");
    out.append(trimmed);
  }
  return out;
}

// Structured article text this long is evidence; blocks this long are
// looked for in it, by their first characters.
constexpr size_t kMinArticleBody = 200;
constexpr int32_t kMinMatchedBlock = 40;
constexpr size_t kProbeBytes = 60;
// When the chosen content holds less than this share of the structured
// article text, the page draws its article with scripts: the structured
// text is the content.
constexpr double kDrawnByScripts = 0.3;

// A link of this many words or fewer, without a sentence's end, is a label.
constexpr int kEdgeLabelWords = 4;
constexpr size_t kEdgeLabelBytes = 2048;

// The blocks whose text stands in `article_body`.
std::vector<char> InArticleBody(const PageTree& tree, const std::string& article_body) {
  std::vector<char> in(tree.nodes.size(), 0);
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const Node& n = tree.nodes[i];
    if (n.text || n.is_inline || n.own.chars < kMinMatchedBlock) continue;
    std::string text = BlockText(tree, static_cast<int32_t>(i));
    size_t cut = std::min(text.size(), kProbeBytes);
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut > 0 && article_body.find(std::string_view(text).substr(0, cut)) != std::string::npos) in[i] = 1;
  }
  return in;
}

// The structured article text as paragraphs, one a line of it.
std::vector<std::string> Paragraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = unicode::CollapseSpace(text.substr(pos, end - pos));
    if (!line.empty()) out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

// The visible words of a rendered block: links as their text, marks of
// headings and list items left out.
struct Visible {
  int words = 0;
  bool heading = false;
  bool sentence = false;    // ends like a sentence
  bool links_only = false;  // every word is link text
};

Visible VisibleOf(std::string_view block) {
  Visible v;
  v.heading = !block.empty() && block[0] == '#';
  std::string text, outside;
  int depth = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    char c = block[i];
    if (c == ']' && depth > 0 && i + 1 < block.size() && block[i + 1] == '(') {
      size_t close = block.find(')', i);
      if (close == std::string_view::npos) break;
      i = close;
      --depth;
      continue;
    }
    if (c == '[') {
      ++depth;
      continue;
    }
    text.push_back(c);
    if (depth == 0) outside.push_back(c);
  }
  std::string_view t = unicode::TrimSpace(text);
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '>') && t[1] == ' ') t.remove_prefix(2);
  v.words = static_cast<int>(unicode::Fields(t).size());
  char last = t.empty() ? 0 : t.back();
  v.sentence = last == '.' || last == '!' || last == '?' || last == ':';
  std::string_view rest = unicode::TrimSpace(outside);
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '>')) rest.remove_prefix(1);
  v.links_only = v.words > 0 && unicode::TrimSpace(rest).empty();
  return v;
}

// Leaves out the short links that stand at the edges of the content,
// before its first heading or sentence and after its last one: "Back to
// blog", "Skip to content", a breadcrumb. (A short text without a link may
// be the last item's price or length, and stays.)
void TrimEdges(std::vector<std::string>& blocks) {
  auto label = [](const std::string& block) {
    if (block.size() > kEdgeLabelBytes) return false;  // far more than a few words and a link
    Visible v = VisibleOf(block);
    return !v.heading && !v.sentence && v.links_only && v.words <= kEdgeLabelWords;
  };
  size_t first = 0, last = blocks.size();
  while (first < last && label(blocks[first])) ++first;
  while (last > first && label(blocks[last - 1])) --last;
  if (first == last) return;  // all labels: the page's text, kept as it is
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(last), blocks.end());
  blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(first));
}

// A choice whose blocks weigh less than this together (a copyright line, a
// few labels beside a shelf of linked cards), and that holds less than this
// share of the page's text, is no evidence of a main content: the page
// rendering reads such a page instead.
constexpr double kMinContentWeight = 150;
constexpr double kMinContentShare = 0.5;

bool Weak(const PageTree& tree, const Choice& choice) {
  if (choice.root < 0) return true;
  const double chars = tree.nodes[static_cast<size_t>(choice.root)].sub.chars;
  return choice.weight < kMinContentWeight && chars < kMinContentShare * tree.nodes[0].sub.chars;
}

// The blocks of the main content of `tree`, with the page's structured
// article text as evidence (and as the content where the page draws its
// article with scripts).
std::vector<std::string> MainBlocks(const PageTree& tree, const std::string& article_body, const url::Url& base,
                                    size_t source_bytes) {
  const std::string collapsed = unicode::CollapseSpace(article_body);
  const bool stated = collapsed.size() >= kMinArticleBody;
  Hints hints;
  if (stated) hints.in_article_body = InArticleBody(tree, collapsed);
  Choice choice = ChooseContent(tree, hints);
  std::vector<std::string> blocks;
  if (!Weak(tree, choice)) blocks = RenderContent(tree, choice, base, source_bytes);
  TrimEdges(blocks);
  if (!stated) return blocks;
  size_t chars = 0;
  for (const std::string& block : blocks) chars += unicode::RuneCount(block);
  if (static_cast<double>(chars) >= kDrawnByScripts * static_cast<double>(unicode::RuneCount(collapsed))) {
    return blocks;
  }
  std::vector<std::string> drawn;
  if (!blocks.empty() && blocks[0].rfind("# ", 0) == 0) drawn.push_back(std::move(blocks[0]));
  for (std::string& p : Paragraphs(article_body)) drawn.push_back(std::move(p));
  return drawn;
}

}  // namespace

htmlread::HtmlText mainContentFromDocument(const GumboNode* document, const url::Url& base, size_t source_bytes) {
  const GumboNode* body = htmlread::firstElement(document, GUMBO_TAG_BODY);
  if (body == nullptr) body = document;
  PageTree tree = BuildTree(body);
  htmlread::HtmlText result;
  if (tree.too_large) {
    result = htmlread::markdownFromDocument(document, base, source_bytes);
    if (result.markdown.empty()) result.markdown = unicode::CollapseSpace(htmlread::textOf(body));
    return result;
  }
  const GumboNode* head = htmlread::firstElement(document, GUMBO_TAG_HEAD);
  result.markdown = Join(MainBlocks(tree, ArticleBody(head, tree), base, source_bytes));
  if (!result.markdown.empty()) {
    result.title = std::string(unicode::TrimSpace(htmlread::textOf(htmlread::firstElement(document, GUMBO_TAG_TITLE))));
    return result;
  }
  // Nothing chosen, or too little to be the content: the page rendering,
  // and failing that all of the body's text.
  result = htmlread::markdownFromDocument(document, base, source_bytes);
  if (result.markdown.empty()) result.markdown = PlainText(tree);
  return result;
}

}  // namespace quorvel::maincontent
