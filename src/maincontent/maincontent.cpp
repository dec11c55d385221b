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

}  // namespace

htmlread::HtmlText mainContentFromDocument(const GumboNode* document, const url::Url& base) {
  const GumboNode* body = htmlread::firstElement(document, GUMBO_TAG_BODY);
  if (body == nullptr) body = document;
  PageTree tree = BuildTree(body);
  const std::string article_body = ArticleBody(document);
  const std::string collapsed_body = unicode::CollapseSpace(article_body);
  Hints hints;
  if (collapsed_body.size() >= kMinArticleBody) hints.in_article_body = InArticleBody(tree, collapsed_body);
  Choice choice = ChooseContent(tree, hints);
  htmlread::HtmlText result;
  std::vector<std::string> blocks = RenderContent(tree, choice, base);
  result.markdown = Join(blocks);
  if (collapsed_body.size() >= kMinArticleBody &&
      static_cast<double>(unicode::RuneCount(result.markdown)) <
          kDrawnByScripts * static_cast<double>(unicode::RuneCount(collapsed_body))) {
    std::vector<std::string> drawn;
    if (!blocks.empty() && blocks[0].rfind("# ", 0) == 0) drawn.push_back(blocks[0]);
    for (std::string& p : Paragraphs(article_body)) drawn.push_back(std::move(p));
    result.markdown = Join(drawn);
  }
  if (!result.markdown.empty()) {
    result.title = std::string(unicode::TrimSpace(htmlread::textOf(htmlread::firstElement(document, GUMBO_TAG_TITLE))));
    return result;
  }
  // Nothing chosen: the page rendering, and failing that all of the body's text.
  result = htmlread::markdownFromDocument(document, base);
  if (result.markdown.empty()) result.markdown = PlainText(tree);
  return result;
}

}  // namespace quorvel::maincontent
