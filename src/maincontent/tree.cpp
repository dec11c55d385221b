#include "maincontent/tree.h"

#include <algorithm>
#include <string_view>

#include "html/document.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

using html::Attr;
using html::Children;
using html::IsElement;
using html::IsText;

bool IsAsciiSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Elements whose content is never read as text: code, styles, embedded
// objects and form controls (their labels and values are not the page's
// text). noscript is read: it holds what a reader that runs no script is
// shown, on some sites the whole page.
bool NeverRead(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_CANVAS: case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION:
    case GUMBO_TAG_DATALIST: case GUMBO_TAG_INPUT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_HEAD: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_MAP:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_META: case GUMBO_TAG_LINK: case GUMBO_TAG_BASE:
      return true;
    default:
      return false;
  }
}

// A control that asks for text or a choice (not a button, a check box or a
// hidden value).
bool IsField(const GumboNode* element, GumboTag tag) {
  if (tag == GUMBO_TAG_SELECT || tag == GUMBO_TAG_TEXTAREA) return true;
  if (tag != GUMBO_TAG_INPUT) return false;
  std::string_view type = Attr(element, "type");
  for (std::string_view text : {"", "text", "email", "tel", "password", "search", "number", "url", "date"}) {
    if (unicode::EqualFoldAscii(type, text)) return true;
  }
  return false;
}

// The ids that the page's controls open and close (aria-controls): the
// panels of accordions, tabs and disclosures, sorted.
std::vector<std::string_view> ControlledIds(const GumboNode* root) {
  std::vector<std::string_view> ids;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* g = stack.back();
    stack.pop_back();
    if (!IsElement(g) && g->type != GUMBO_NODE_DOCUMENT) continue;
    if (IsElement(g)) {
      std::string_view list = Attr(g, "aria-controls");
      for (std::string_view id : unicode::Fields(list)) ids.push_back(id);
    }
    if (const GumboVector* children = Children(g)) {
      for (unsigned i = 0; i < children->length; ++i) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool IsHeadingTag(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

// An element hidden from assistive technology, unless a control of the
// page shows it: a folded answer is text, an icon's label or a duplicated
// menu is not. (Neither the hidden attribute nor a hiding style is enough:
// pages that stream or unlock their content hold all of it in such an
// element until a script shows it; those weigh against their text
// instead, see marks.h.)
bool Hidden(const GumboNode* element, const std::vector<std::string_view>& controlled) {
  if (!unicode::EqualFoldAscii(Attr(element, "aria-hidden"), "true")) return false;
  std::string_view id = Attr(element, "id");
  return id.empty() || !std::binary_search(controlled.begin(), controlled.end(), id);
}

bool Dropped(const GumboNode* element, GumboTag parent, const std::vector<std::string_view>& controlled) {
  GumboTag tag = element->v.element.tag;
  // A button that is a heading's text opens what the heading titles (the
  // question of an accordion).
  if (tag == GUMBO_TAG_BUTTON && IsHeadingTag(parent)) return false;
  if (NeverRead(tag)) return true;
  if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY) return false;
  return Hidden(element, controlled);
}

}  // namespace

TextCounts CountText(std::string_view text, bool in_link) {
  TextCounts c;
  bool in_word = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    bool space = false;
    if (b < 0x80) {
      space = IsAsciiSpace(b);
      if (b == ',') {
        ++c.commas;
      } else if (b == '.' || b == '!' || b == '?') {
        if (i + 1 == n || IsAsciiSpace(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '"' ||
            text[i + 1] == ')') {
          ++c.stops;
        }
      }
    } else if (b == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      space = true;  // no-break space
      ++i;
    } else if ((b & 0xC0) == 0x80) {
      continue;  // continuation byte: counted with its lead byte
    } else if (b == 0xE3 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto t = static_cast<unsigned char>(text[i + 2]);
      if (t == 0x81) ++c.commas;      // 、
      else if (t == 0x82) ++c.stops;  // 。
      else if (t == 0x80) space = true;  // ideographic space
    } else if (b == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
      auto t = static_cast<unsigned char>(text[i + 2]);
      if (t == 0x8C) ++c.commas;                  // ，
      else if (t == 0x81 || t == 0x9F) ++c.stops;  // ！ ？
    }
    if (space) {
      in_word = false;
      continue;
    }
    ++c.chars;
    if (!in_word) ++c.words;
    in_word = true;
  }
  if (in_link) c.link_chars = c.chars;
  for (size_t at = text.find("ookie"); at != std::string_view::npos; at = text.find("ookie", at + 5)) {
    if (at > 0 && (text[at - 1] == 'c' || text[at - 1] == 'C')) ++c.cookies;
  }
  return c;
}

bool IsPhrasingTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_ACRONYM: case GUMBO_TAG_B:
    case GUMBO_TAG_BDI: case GUMBO_TAG_BDO: case GUMBO_TAG_BIG: case GUMBO_TAG_BR:
    case GUMBO_TAG_CITE: case GUMBO_TAG_CODE: case GUMBO_TAG_DATA: case GUMBO_TAG_DEL:
    case GUMBO_TAG_DFN: case GUMBO_TAG_EM: case GUMBO_TAG_FONT: case GUMBO_TAG_I:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INS: case GUMBO_TAG_KBD: case GUMBO_TAG_LABEL:
    case GUMBO_TAG_MARK: case GUMBO_TAG_NOBR: case GUMBO_TAG_Q: case GUMBO_TAG_RP:
    case GUMBO_TAG_RT: case GUMBO_TAG_RUBY: case GUMBO_TAG_S: case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TIME: case GUMBO_TAG_TT:
    case GUMBO_TAG_U: case GUMBO_TAG_VAR: case GUMBO_TAG_WBR: case GUMBO_TAG_OUTPUT:
    case GUMBO_TAG_UNKNOWN:
    // Never read, but they sit in a line of text like phrasing content.
    case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_STYLE:
      return true;
    default:
      return false;
  }
}

PageTree BuildTree(const GumboNode* root) {
  PageTree tree;
  std::vector<Node>& nodes = tree.nodes;
  struct Item {
    const GumboNode* node;
    int32_t parent;
  };
  const std::vector<std::string_view> controlled = ControlledIds(root);
  std::vector<Item> stack{{root, -1}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const GumboNode* g = item.node;
    bool text = IsText(g);
    if (!text && !IsElement(g) && g->type != GUMBO_NODE_DOCUMENT) continue;  // comments
    Node n;
    n.node = g;
    n.parent = item.parent;
    n.text = text;
    if (item.parent >= 0) {
      const Node& p = nodes[static_cast<size_t>(item.parent)];
      n.depth = static_cast<uint16_t>(p.depth + 1);
      n.in_link = p.in_link;
    }
    if (nodes.size() == kMaxNodes) {
      PageTree too_large;
      too_large.too_large = true;
      return too_large;
    }
    const int32_t index = static_cast<int32_t>(nodes.size());
    if (text) {
      n.own = CountText(html::TextOf(g), n.in_link);
      nodes.push_back(n);
      continue;
    }
    n.tag = html::Tag(g);
    if (n.tag == GUMBO_TAG_A) n.in_link = true;
    const GumboTag parent_tag = item.parent >= 0 ? nodes[static_cast<size_t>(item.parent)].tag : GUMBO_TAG_UNKNOWN;
    n.dropped = IsElement(g) && Dropped(g, parent_tag, controlled);
    if (IsField(g, n.tag)) n.fields = 1;
    nodes.push_back(n);
    if (n.dropped) continue;
    if (const GumboVector* children = Children(g)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), index});
      }
    }
  }

  // Bottom-up: subtree extents, which elements stay inline, and the sums.
  const size_t count = nodes.size();
  std::vector<int32_t> size(count, 1);
  std::vector<char> holds_block(count, 0);
  for (size_t i = count; i-- > 1;) {
    Node& n = nodes[i];
    size_t p = static_cast<size_t>(n.parent);
    size[p] += size[i];
    if (!n.text) {
      n.is_inline = IsPhrasingTag(n.tag) && !holds_block[i];
      if (!n.is_inline && !n.dropped) holds_block[p] = 1;
    } else {
      n.is_inline = true;
    }
  }
  for (size_t i = 0; i < count; ++i) nodes[i].end = static_cast<int32_t>(i) + size[i];
  // Top-down: the block every node's text belongs to.
  nodes[0].block = 0;
  nodes[0].is_inline = false;
  for (size_t i = 1; i < count; ++i) {
    Node& n = nodes[i];
    n.block = n.is_inline ? nodes[static_cast<size_t>(n.parent)].block : static_cast<int32_t>(i);
    if (n.text) nodes[static_cast<size_t>(n.block)].own.Add(n.own);
    if (n.tag == GUMBO_TAG_A && n.is_inline) nodes[static_cast<size_t>(n.block)].own_links += 1;
  }
  for (size_t i = 0; i < count; ++i) {
    Node& n = nodes[i];
    if (n.text) {
      n.sub = n.own;  // elements gather their text nodes' below
    } else {
      if (!n.is_inline && n.own.chars > 0) n.blocks += 1;
      if (n.tag == GUMBO_TAG_A) n.links += 1;
      if (n.tag == GUMBO_TAG_LI) n.items += 1;
    }
  }
  for (size_t i = count; i-- > 1;) {
    Node& n = nodes[i];
    Node& p = nodes[static_cast<size_t>(n.parent)];
    p.sub.Add(n.sub);
    p.blocks += n.blocks;
    p.links += n.links;
    p.fields += n.fields;
    p.items += n.items;
  }
  return tree;
}

}  // namespace quorvel::maincontent
