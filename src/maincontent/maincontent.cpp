#include "maincontent/maincontent.h"

#include <string>
#include <utility>
#include <vector>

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

}  // namespace

htmlread::HtmlText mainContentFromDocument(const GumboNode* document, const url::Url& base) {
  const GumboNode* body = htmlread::firstElement(document, GUMBO_TAG_BODY);
  if (body == nullptr) body = document;
  PageTree tree = BuildTree(body);
  Choice choice = ChooseContent(tree);
  htmlread::HtmlText result;
  result.markdown = Join(RenderContent(tree, choice, base));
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
