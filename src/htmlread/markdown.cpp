#include "htmlread/markdown.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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
    const size_t start = pos;
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      bool is_break = b == static_cast<unsigned char>(kBreak);
      if (is_break || b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        in_run = true;
        run_has_break |= is_break;
        ++pos;
        continue;
      }
      // The whole run of other ASCII characters goes in at once.
      for (++pos; pos < s.size(); ++pos) {
        b = static_cast<unsigned char>(s[pos]);
        if (b >= 0x80 || b == static_cast<unsigned char>(kBreak) || b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      }
    } else if (unicode::IsSpace(unicode::DecodeRune(s, pos))) {
      in_run = true;
      continue;
    }
    if (in_run && !out.empty()) out.push_back(run_has_break ? '\n' : ' ');
    in_run = run_has_break = false;
    out.append(s.data() + start, pos - start);
  }
  return out;
}

// One rendering of a page: its base address and the links already resolved,
// by their href (pages link the same address many times over).
struct Render {
  const url::Url& base;
  std::unordered_map<std::string_view, std::string> links;  // printed address; empty: the text alone
  size_t link_room = SIZE_MAX;  // what the rendering may still spend on link addresses, in bytes
};

// The printed address an href resolves to when it is an http or https one,
// else empty.
const std::string& LinkTarget(Render& render, std::string_view href) {
  auto [it, added] = render.links.try_emplace(href);
  if (!added) return it->second;
  auto ref = url::Parse(href);
  if (!ref.ok()) return it->second;
  url::Url resolved = url::ResolveReference(render.base, *ref);
  // Schemes are ASCII (the URL parser takes no other).
  if (unicode::EqualFoldAscii(resolved.scheme, "http") || unicode::EqualFoldAscii(resolved.scheme, "https")) {
    it->second = resolved.String();
  }
  return it->second;
}

// An a element that shouldSkip has passed.
std::string LinkMarkdown(Render& render, const GumboNode* a) {
  std::string text = TextOfNode(a, /*test_root=*/false);
  if (text.empty() || render.link_room == 0) return text;
  const std::string& target = LinkTarget(render, Attr(a, "href"));
  if (target.empty()) return text;
  if (target.size() > render.link_room) {
    render.link_room = 0;  // the rest of the page's links are text alone too
    return text;
  }
  render.link_room -= target.size();
  std::string out;
  out.reserve(text.size() + target.size() + 4);
  out.append("[").append(text).append("](").append(target).append(")");
  return out;
}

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

// The inline rendering of `node`; its own skip test is left out where the
// caller has made it (`test_root` false).
std::string InlineOf(Render& render, const GumboNode* node, bool keep_breaks, bool test_root) {
  if (node == nullptr || (test_root && shouldSkip(node))) return {};
  if (IsText(node)) return std::string(html::TextOf(node));
  if (Tag(node) == GUMBO_TAG_A) return LinkMarkdown(render, node);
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
      pieces.append(LinkMarkdown(render, n));
    } else {
      push_children(n);
    }
  }
  return keep_breaks ? CollapseWithBreaks(pieces) : unicode::CollapseSpace(pieces);
}

// A pipe table; the table's own skip test is left out where the caller has
// made it.
std::string TableOf(const GumboNode* table, bool test_root) {
  std::vector<std::vector<std::string>> rows;
  std::vector<const GumboNode*> stack{table};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if ((n != table || test_root) && shouldSkip(n)) continue;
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
  return pipeTable(rows);
}

// The block text of an element that the block walk has met (and shouldSkip
// passed), when the element yields one; false for elements the walk goes
// into.
bool BlockOf(Render& render, const GumboNode* node, std::string* block) {
  GumboTag tag = Tag(node);
  switch (tag) {
    case GUMBO_TAG_P: *block = InlineOf(render, node, true, false); return true;
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      *block = HeadingMarks(tag) + " " + InlineOf(render, node, false, false);
      return true;
    case GUMBO_TAG_LI: *block = "- " + InlineOf(render, node, true, false); return true;
    case GUMBO_TAG_BLOCKQUOTE: *block = "> " + InlineOf(render, node, true, false); return true;
    case GUMBO_TAG_PRE: {
      std::string raw;
      AppendRawText(node, /*test_root=*/false, raw);
      std::string text = WithoutEmptyLines(unicode::TrimSpace(raw));
      block->clear();
      if (!text.empty()) *block = "```\n" + text + "\n```";
      return true;
    }
    case GUMBO_TAG_TABLE: *block = TableOf(node, /*test_root=*/false); return true;
    default: return false;
  }
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsNameSeparator(char c) {
  return c == '-' || c == '_' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsBoilerplateWord(std::string_view w) {
  using unicode::EqualFoldAscii;
  switch (w.size()) {
    case 3: return EqualFoldAscii(w, "nav");
    case 4: return EqualFoldAscii(w, "menu");
    case 6:
      return EqualFoldAscii(w, "footer") || EqualFoldAscii(w, "header") || EqualFoldAscii(w, "cookie") ||
             EqualFoldAscii(w, "advert") || EqualFoldAscii(w, "social");
    case 7: return EqualFoldAscii(w, "sidebar") || EqualFoldAscii(w, "consent");
    case 10: return EqualFoldAscii(w, "breadcrumb");
    default: return false;
  }
}

// boilerplatePattern matches a text exactly when one of its pieces between
// separators is one of the ten words, ignoring case; for ASCII text that is
// ASCII case, which this tests without the regular expression.
bool HasBoilerplateWord(std::string_view names) {
  size_t start = 0;
  for (size_t i = 0; i <= names.size(); ++i) {
    if (i < names.size() && !IsNameSeparator(names[i])) continue;
    if (IsBoilerplateWord(names.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

// The attributes shouldSkip reads, the first of each name, in one pass.
struct SkipAttributes {
  std::string_view role, aria_hidden, id, cls;
};

SkipAttributes ReadSkipAttributes(const GumboNode* element) {
  SkipAttributes found;
  bool role = false, aria_hidden = false, id = false, cls = false;
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    // Compared in place: most names are none of the four (no strlen first).
    const char* name = attr->name;
    switch (name[0]) {
      case 'c':
        if (!cls && std::strcmp(name, "class") == 0) found.cls = attr->value, cls = true;
        break;
      case 'i':
        if (!id && name[1] == 'd' && name[2] == '\0') found.id = attr->value, id = true;
        break;
      case 'r':
        if (!role && std::strcmp(name, "role") == 0) found.role = attr->value, role = true;
        break;
      case 'a':
        if (!aria_hidden && std::strcmp(name, "aria-hidden") == 0) {
          found.aria_hidden = attr->value, aria_hidden = true;
        }
        break;
      default: break;
    }
  }
  return found;
}

bool IsChromeRole(std::string_view role) {
  using unicode::EqualFoldAscii;
  if (!IsAscii(role)) {
    // Lowered as Unicode lowers it (U+0130 becomes an i).
    std::string lowered = unicode::ToLower(role);
    return lowered == "navigation" || lowered == "banner" || lowered == "contentinfo";
  }
  return EqualFoldAscii(role, "navigation") || EqualFoldAscii(role, "banner") ||
         EqualFoldAscii(role, "contentinfo");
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
  if (node->v.element.attributes.length == 0) return false;
  SkipAttributes attrs = ReadSkipAttributes(node);
  if (IsChromeRole(attrs.role)) return true;
  if (unicode::EqualFoldAscii(attrs.aria_hidden, "true")) return true;
  if (attrs.id.empty() && attrs.cls.empty()) return false;
  if (IsAscii(attrs.id) && IsAscii(attrs.cls)) {
    return HasBoilerplateWord(attrs.id) || HasBoilerplateWord(attrs.cls);
  }
  // Other text folds case as Unicode does (U+017F matches an s).
  std::string names;
  names.reserve(attrs.id.size() + 1 + attrs.cls.size());
  names.append(attrs.id).append(" ").append(attrs.cls);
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
  Render render{base, {}, SIZE_MAX};
  return InlineOf(render, node, keep_breaks, /*test_root=*/true);
}

std::string tableToMarkdown(const GumboNode* table) { return TableOf(table, /*test_root=*/true); }

std::string pipeTable(const std::vector<std::vector<std::string>>& rows) {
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
  Render render{base, {}, source_bytes + kLinkAddressAllowance};
  std::vector<std::string> blocks;
  std::vector<const GumboNode*> stack{root};
  std::string block;
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n != root && shouldSkip(n)) continue;
    if (IsElement(n) && BlockOf(render, n, &block)) {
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
