/*
 * Collects candidate scripts from two places: the head's Gumbo tree, walked with an explicit
 * stack, and the body's flat node list. Each script passes through the same steps: type check,
 * text gathering, decoding, search. One `best` string is handed by reference through all of them,
 * so a text must beat those of earlier scripts too.
 */
#include "maincontent/article_body.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "html/document.h"
#include "json/reindent.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

using Json = nlohmann::json;

bool IsJsonLd(const GumboNode* script) {
  return unicode::EqualFoldAscii(unicode::TrimSpace(html::Attr(script, "type")), "application/ld+json");
}

// `script` must be an element, since its child list is used without a null check.
std::string ScriptText(const GumboNode* script) {
  std::string text;
  const GumboVector* children = html::Children(script);
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (html::IsText(child)) text.append(html::TextOf(child));
  }
  return text;
}

// The longest articleBody string anywhere in `root`.
void LongestArticleBody(const Json& root, std::string& best) {
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (const Json& item : *v) stack.push_back(&item);
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.key() == "articleBody" && it->is_string()) {
          const std::string& text = it->get_ref<const std::string&>();
          // Sizes are in bytes, and a tie keeps the text met first.
          if (text.size() > best.size()) best = text;
        } else if (it->is_structured()) {
          // An articleBody that is itself an object or array is searched like any other value.
          stack.push_back(&*it);
        }
      }
    }
  }
}

void AddScript(const GumboNode* script, std::string& best) {
  if (!IsJsonLd(script)) return;
  std::string text = ScriptText(script);
  // Most structured data states no article text; it is decoded only when
  // it may.
  if (text.find("\"articleBody\"") == std::string::npos) return;
  auto value = quorvel::json::Decode(text);
  // A script that fails to decode leaves `best` as it was.
  if (value.ok()) LongestArticleBody(*value, best);
}

}  // namespace

std::string ArticleBody(const GumboNode* head, const PageTree& body) {
  std::string best;
  std::vector<const GumboNode*> stack;
  if (head != nullptr) stack.push_back(head);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (html::HasTag(n, GUMBO_TAG_SCRIPT)) {
      AddScript(n, best);
      continue;
    }
    if (const GumboVector* children = html::Children(n)) {
      // Pushed last to first, so that children are popped in document order.
      for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  for (const Node& n : body.nodes) {
    if (n.tag == GUMBO_TAG_SCRIPT && !n.text) AddScript(n.node, best);
  }
  return std::string(unicode::TrimSpace(best));
}

}  // namespace quorvel::maincontent
