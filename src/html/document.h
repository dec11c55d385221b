// One parsed HTML document: the HTML5 parser's node tree (gumbo) over text
// that it owns, with the parse bounded in time and memory whatever the text.
//
// Parse hands the text to gumbo unchanged when LimitMarkup (limiter.h) finds
// it within bounds; a page whose tree would be too deep has its excess start
// tags dropped, and a page that would make the parser quadratic is
// flattened. As a last guard, the parse runs in an Arena with a memory and a
// CPU-time budget; a parse that overruns either is abandoned and the
// flattened text is parsed instead. Parse errors are not recorded (gumbo
// copies the open-element stack into every error record).
//
// Walks over the tree must not recurse on its depth: use an explicit stack.
#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

#include "html/limiter.h"

namespace quorvel::html {

class Arena;

struct ParseBudget {
  size_t base_bytes = size_t{64} << 20;  // plus bytes_per_input_byte per input byte
  size_t bytes_per_input_byte = 24;
  // When not 0, the input bytes counted are at most these: the page as it
  // came, before decoding (which can make its text up to three times as
  // long), so that what a parse may take is known from the page's size.
  size_t source_bytes = 0;
  double base_cpu_seconds = 0.25;        // plus cpu_seconds_per_mib per MiB of input
  double cpu_seconds_per_mib = 0.1;
};

// The budget of a page's parse: the defaults, counting at most the
// `source_bytes` the page came as.
inline ParseBudget BudgetForSource(size_t source_bytes) {
  ParseBudget budget;
  budget.source_bytes = source_bytes;
  return budget;
}

// How the text reached the parser.
enum class ParseMode { kExact, kCapped, kFlattened };

class Document {
 public:
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node (GUMBO_NODE_DOCUMENT); never null.
  const GumboNode* root() const { return output_->document; }
  ParseMode mode() const { return mode_; }

 private:
  friend std::unique_ptr<Document> Parse(std::string text, const MarkupLimits&, const ParseBudget&);
  Document() = default;

  std::string text_;  // gumbo's nodes point into it
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
  ParseMode mode_ = ParseMode::kExact;
};

// Parses UTF-8 text as a whole HTML document with gumbo's tree construction.
std::unique_ptr<Document> Parse(std::string text, const MarkupLimits& limits = {},
                                const ParseBudget& budget = {});

// ---- node access ------------------------------------------------------------

inline bool IsElement(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}
// Text, white-space-only text and CDATA sections.
inline bool IsText(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}
// The element's tag; GUMBO_TAG_UNKNOWN for a non-element or an unknown tag.
inline GumboTag Tag(const GumboNode* n) {
  return IsElement(n) ? n->v.element.tag : GUMBO_TAG_UNKNOWN;
}
inline bool HasTag(const GumboNode* n, GumboTag tag) { return IsElement(n) && n->v.element.tag == tag; }
// The children of a document or element; nullptr for other nodes.
const GumboVector* Children(const GumboNode* n);
// The value of the first attribute whose name equals `name` exactly; empty
// when there is none.
std::string_view Attr(const GumboNode* element, std::string_view name);
// The text of a text node.
inline std::string_view TextOf(const GumboNode* n) { return n->v.text.text; }

}  // namespace quorvel::html
