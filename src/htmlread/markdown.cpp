#include "htmlread/markdown.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "html/document.h"
#include "unicode/unicode.h"

namespace quorvel::htmlread {
namespace {

using html::Attr;
using html::Children;
using html::IsElement;
using html::IsText;
using html::Tag;

const GumboNode* Child(const GumboVector* children, unsigned i) {
  return static_cast<const GumboNode*>(children->data[i]);
}


// Appends the raw text of `node` (see rawText). The root of a call is tested
// by shouldSkip unless `test_root` is false.
void AppendRawText(const GumboNode* node, bool test_root, std::string& out) {
  struct Item {
    const GumboNode* node;  // nullptr: one separating blank
  };
  if (node == nullptr || (test_root && shouldSkip(node))) return;
  std::vector<Item> stack{{node}};
  while (!stack.empty()) {
    const GumboNode* n = stack.back().node;
    stack.pop_back();
    if (n == nullptr) {
      out.push_back(' ');
      continue;
    }
    if (n != node && shouldSkip(n)) continue;
    if (IsText(n)) {
      out.append(html::TextOf(n));
      continue;
    }
    if (const GumboVector* children = Children(n)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back({nullptr});
        stack.push_back({Child(children, i - 1)});
      }
    }
  }
}

std::string TextOfNode(const GumboNode* node, bool test_root) {
  std::string raw;
  AppendRawText(node, test_root, raw);
  return unicode::CollapseSpace(raw);
}

// Line breaks from br elements travel through the inline rendering as this
// byte, which the final collapse turns into one line feed.
constexpr char kBreak = '\x01';

// Collapses white space; a run holding a break becomes one line feed, any
// other run one blank; runs at the ends are dropped.
std::string CollapseWithBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false, run_has_break = false;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t c = unicode::DecodeRune(s, pos);
    bool is_break = c == static_cast<char32_t>(kBreak);
    if (is_break || unicode::IsSpace(c)) {
      in_run = true;
      run_has_break |= is_break;
      continue;
    }
    if (in_run && !out.empty()) out.push_back(run_has_break ? '\n' : ' ');
    in_run = run_has_break = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

// What one rendering may still spend on link addresses, in bytes.
struct LinkRoom {
  size_t left = SIZE_MAX;
};

std::string LinkMarkdown(const GumboNode* a, const url::Url& base, LinkRoom& room) {
  std::string text = textOf(a);
  if (text.empty() || room.left == 0) return text;
  auto ref = url::Parse(Attr(a, "href"));
  if (!ref.ok()) return text;
  url::Url resolved = url::ResolveReference(base, *ref);
  std::string scheme = unicode::ToLower(resolved.scheme);
  if (scheme != "http" && scheme != "https") return text;
  std::string address = resolved.String();
  if (address.size() > room.left) {
    room.left = 0;  // the rest of the page's links are text alone too
    return text;
  }
  room.left -= address.size();
  return "[" + text + "](" + address + ")";
}

std::string InlineMarkdown(const GumboNode* node, const url::Url& base, bool keep_breaks, LinkRoom& room);

// Preformatted text with every empty line given one blank: the pipeline
// splits the Markdown into blocks at "\n\n", and a code block must stay one
// block. Lines keep their other characters, so the code reads the same.
std::string WithoutEmptyLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' && !out.empty() && out.back() == '\n') out.push_back(' ');
    out.push_back(c);
  }
  return out;
}

std::string HeadingMarks(GumboTag tag) {
  return std::string(static_cast<size_t>(tag - GUMBO_TAG_H1 + 1), '#');
}

// The block text of an element that yields one, or nullopt for elements the
// walk goes into.
bool BlockOf(const GumboNode* node, const url::Url& base, LinkRoom& room, std::string* block) {
  GumboTag tag = Tag(node);
  switch (tag) {
    case GUMBO_TAG_P: *block = InlineMarkdown(node, base, true, room); return true;
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      *block = HeadingMarks(tag) + " " + InlineMarkdown(node, base, false, room);
      return true;
    case GUMBO_TAG_LI: *block = "- " + InlineMarkdown(node, base, true, room); return true;
    case GUMBO_TAG_BLOCKQUOTE: *block = "> " + InlineMarkdown(node, base, true, room); return true;
    case GUMBO_TAG_PRE: {
      std::string text = WithoutEmptyLines(unicode::TrimSpace(rawText(node)));
      block->clear();
      if (!text.empty()) *block = "```\n" + text + "\n```";
      return true;
    }
    case GUMBO_TAG_TABLE: *block = tableToMarkdown(node); return true;
    default: return false;
  }
}

}  // namespace

const re2::RE2& boilerplatePattern() {
  // White space in the class and id lists means tab, line feed, form feed,
  // carriage return or blank (RE2's \s would leave out the form feed).
  static const re2::RE2 pattern(
      "(?i)(^|[-_\\t\\n\\f\\r ])(nav|menu|sidebar|footer|header|cookie|consent|advert|social|"
      "breadcrumb)([-_\\t\\n\\f\\r ]|$)");
  return pattern;
}

bool shouldSkip(const GumboNode* node) {
  if (node == nullptr || !IsElement(node)) return false;
  switch (Tag(node)) {
    case GUMBO_TAG_NAV: case GUMBO_TAG_SVG: case GUMBO_TAG_FORM: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_STYLE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER: case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
      return true;
    default: break;
  }
  std::string role = unicode::ToLower(Attr(node, "role"));
  if (role == "navigation" || role == "banner" || role == "contentinfo") return true;
  if (unicode::EqualFoldAscii(Attr(node, "aria-hidden"), "true")) return true;
  std::string_view id = Attr(node, "id"), cls = Attr(node, "class");
  if (id.empty() && cls.empty()) return false;
  std::string names;
  names.reserve(id.size() + 1 + cls.size());
  names.append(id).append(" ").append(cls);
  return re2::RE2::PartialMatch(names, boilerplatePattern());
}

const GumboNode* firstElement(const GumboNode* node, GumboTag tag) {
  if (node == nullptr) return nullptr;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (IsElement(n) && Tag(n) == tag) return n;
    if (const GumboVector* children = Children(n)) {
      for (unsigned i = children->length; i > 0; --i) stack.push_back(Child(children, i - 1));
    }
  }
  return nullptr;
}

std::string rawText(const GumboNode* node) {
  std::string out;
  AppendRawText(node, /*test_root=*/true, out);
  return out;
}

std::string textOf(const GumboNode* node) { return TextOfNode(node, /*test_root=*/true); }

std::string inlineMarkdown(const GumboNode* node, const url::Url& base, bool keep_breaks) {
  LinkRoom unlimited;
  return InlineMarkdown(node, base, keep_breaks, unlimited);
}

namespace {

std::string InlineMarkdown(const GumboNode* node, const url::Url& base, bool keep_breaks, LinkRoom& room) {
  if (node == nullptr || shouldSkip(node)) return {};
  if (IsText(node)) return std::string(html::TextOf(node));
  if (Tag(node) == GUMBO_TAG_A) return LinkMarkdown(node, base, room);
  // Every child's rendering followed by a separator, then one collapse over
  // the whole: the same as collapsing at every level, since a collapse only
  // touches white space at the pieces' edges, where separators stand anyway.
  std::string pieces;
  struct Item {
    const GumboNode* node;
    char separator;  // set for separator items (node == nullptr)
  };
  std::vector<Item> stack;
  auto push_children = [&stack, keep_breaks](const GumboNode* n) {
    if (const GumboVector* children = Children(n)) {
      for (unsigned i = children->length; i > 0; --i) {
        const GumboNode* child = Child(children, i - 1);
        bool br = keep_breaks && Tag(child) == GUMBO_TAG_BR;
        stack.push_back({nullptr, br ? kBreak : ' '});
        stack.push_back({child, 0});
      }
    }
  };
  push_children(node);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.node == nullptr) {
      pieces.push_back(item.separator);
      continue;
    }
    const GumboNode* n = item.node;
    if (shouldSkip(n)) continue;
    if (IsText(n)) {
      std::string_view text = html::TextOf(n);
      if (keep_breaks && text.find(kBreak) != std::string_view::npos) {
        std::string copy(text);
        std::replace(copy.begin(), copy.end(), kBreak, ' ');
        pieces.append(copy);
      } else {
        pieces.append(text);
      }
    } else if (Tag(n) == GUMBO_TAG_A) {
      pieces.append(LinkMarkdown(n, base, room));
    } else {
      push_children(n);
    }
  }
  return keep_breaks ? CollapseWithBreaks(pieces) : unicode::CollapseSpace(pieces);
}

}  // namespace

std::string tableToMarkdown(const GumboNode* table) {
  std::vector<std::vector<std::string>> rows;
  std::vector<const GumboNode*> stack{table};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (shouldSkip(n)) continue;
    const GumboVector* children = Children(n);
    if (children == nullptr) continue;
    if (Tag(n) != GUMBO_TAG_TR) {
      for (unsigned i = children->length; i > 0; --i) stack.push_back(Child(children, i - 1));
      continue;
    }
    std::vector<std::string> cells;
    for (unsigned i = 0; i < children->length; ++i) {
      const GumboNode* cell = Child(children, i);
      if (Tag(cell) != GUMBO_TAG_TD && Tag(cell) != GUMBO_TAG_TH) continue;
      std::string text = textOf(cell);
      if (text.empty()) continue;
      std::string escaped;
      for (char c : text) {
        if (c == '|') escaped.push_back('\\');
        escaped.push_back(c);
      }
      cells.push_back(std::move(escaped));
    }
    if (!cells.empty()) rows.push_back(std::move(cells));
  }
  if (rows.empty()) return {};
  size_t width = 0, cells = 0;
  for (const auto& row : rows) {
    width = std::max(width, row.size());
    cells += row.size();
  }
  const bool pad = rows.size() * width - cells <= cells + kTablePaddingAllowance;
  std::string out;
  auto write_row = [&](const std::vector<std::string>* row) {
    out.append("| ");
    size_t columns = pad || row == nullptr ? width : row->size();
    for (size_t col = 0; col < columns; ++col) {
      if (row == nullptr) {
        out.append("---");
      } else if (col < row->size()) {
        out.append((*row)[col]);
      }
      out.append(" | ");
    }
    out.push_back('\n');
  };
  write_row(&rows[0]);
  write_row(nullptr);
  for (size_t r = 1; r < rows.size(); ++r) write_row(&rows[r]);
  return std::string(unicode::TrimSpace(out));
}

HtmlText markdownFromDocument(const GumboNode* document, const url::Url& base, size_t source_bytes) {
  HtmlText result;
  result.title = std::string(unicode::TrimSpace(textOf(firstElement(document, GUMBO_TAG_TITLE))));

  // The root (body, else the document) is always walked: the skipping rules
  // apply below it. A body whose own class merely mentions a sidebar or a
  // fixed header is still the page.
  const GumboNode* root = firstElement(document, GUMBO_TAG_BODY);
  if (root == nullptr) root = document;
  std::vector<std::string> blocks;
  std::vector<const GumboNode*> stack{root};
  std::string block;
  LinkRoom room{source_bytes + kLinkAddressAllowance};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n != root && shouldSkip(n)) continue;
    if (IsElement(n) && BlockOf(n, base, room, &block)) {
      std::string_view trimmed = unicode::TrimSpace(block);
      if (!trimmed.empty()) blocks.emplace_back(trimmed);
      continue;
    }
    if (const GumboVector* children = Children(n)) {
      for (unsigned i = children->length; i > 0; --i) stack.push_back(Child(children, i - 1));
    }
  }
  if (blocks.empty()) {
    std::string text = TextOfNode(root, /*test_root=*/false);
    if (!text.empty()) blocks.push_back(std::move(text));
  }
  size_t total = 0;
  for (const auto& b : blocks) total += b.size() + 2;
  result.markdown.reserve(total);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) result.markdown.append("\n\n");
    result.markdown.append(blocks[i]);
  }
  return result;
}

base::Result<HtmlText> htmlToMarkdown(std::string_view body, std::string_view content_type,
                                      const url::Url& base) {
  auto decoded = charset::DecodeBody(body, content_type);
  if (!decoded.ok()) return decoded.status();
  auto doc = html::Parse(std::move(decoded->text), {}, html::BudgetForSource(body.size()));
  return markdownFromDocument(doc->root(), base, body.size());
}

}  // namespace quorvel::htmlread
