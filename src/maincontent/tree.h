// The page as the main-content reader sees it: the body's nodes in document
// order, each with its subtree's extent and the text measures that the
// evidence is built from. Built by walks with explicit stacks, never
// recursing on the tree's depth.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::maincontent {

// Measures of a piece of visible text.
struct TextCounts {
  int32_t chars = 0;       // code points other than white space
  int32_t link_chars = 0;  // of them, inside a link
  int32_t words = 0;       // runs of characters between white space
  int32_t commas = 0;      // , and its CJK forms
  int32_t stops = 0;       // sentence ends: . ! ? and their CJK forms, before a blank or the end
  int32_t cookies = 0;     // mentions of cookies (consent notices)

  void Add(const TextCounts& o) {
    chars += o.chars, link_chars += o.link_chars, words += o.words, commas += o.commas, stops += o.stops;
    cookies += o.cookies;
  }
};

// The measures of `text`, all of it counted as link text when `in_link`.
TextCounts CountText(std::string_view text, bool in_link);

struct Node {
  const GumboNode* node = nullptr;
  int32_t parent = -1;  // index of the parent; -1 for the root
  int32_t end = 0;      // one past the last node of the subtree
  // The block that this node's text belongs to: for a text node or an
  // inline element the nearest block element above it, for a block
  // element itself.
  int32_t block = -1;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  uint16_t depth = 0;
  bool text = false;      // a text node (elements otherwise)
  bool is_inline = false; // phrasing content holding no block element
  bool dropped = false;   // never read: scripts, controls, hidden parts, and everything inside them
  bool in_link = false;   // inside an a element
  TextCounts own;         // text nodes: their text; block elements: the text of their inline content
  TextCounts sub;         // everything below the node, the node included
  int32_t own_links = 0;  // block elements: the a elements in their inline content
  int32_t blocks = 0;     // block elements with text in the subtree (paragraph structure)
  int32_t links = 0;      // a elements in the subtree
  int32_t fields = 0;     // form fields (text inputs, select, textarea) in the subtree
  int32_t items = 0;      // li elements in the subtree
};

struct PageTree {
  std::vector<Node> nodes;  // nodes[0] is the root
  bool too_large = false;   // the page has more than kMaxNodes nodes: `nodes` is empty
};

// The reader's view holds at most this many nodes (of the development set's
// pages the largest has 34 000), so what it takes beside the parse tree is
// bounded whatever the page; a larger page is left to the page rendering.
inline constexpr size_t kMaxNodes = 200'000;

// The nodes of `root` (the body, or the document when there is none). A
// subtree deeper than the parser's cap cannot occur; the walks use explicit
// stacks all the same.
PageTree BuildTree(const GumboNode* root);

// True for the elements that browsers lay out inline with text.
bool IsPhrasingTag(GumboTag tag);

}  // namespace quorvel::maincontent
