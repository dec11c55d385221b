/*
 * Turns the kept part of a page tree into Markdown-like text blocks. RenderContent writes the
 * optional heading first, then Walk takes the chosen root apart with a work stack: Element either
 * writes a node as one finished block or has Container split it into child elements and runs of
 * inline siblings. Inline gathers the text of a node range and collapses its white space last.
 * Nodes lie in document order and each holds the index just past its subtree, so jumping to `end`
 * skips a subtree whole. The heading and the body draw on one shared budget for link addresses.
 */
#include "maincontent/render.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "html/document.h"
#include "htmlread/markdown.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

size_t At(int32_t i) { return static_cast<size_t>(i); }

// Line breaks travel through inline text as this byte until the collapse.
constexpr char kBreak = '\x01';
// A table cell holding this much text and this share of the table's, or
// this many blocks besides list items, lays out the page rather than holding
// a datum (a list of readings in one row of many is a datum).
constexpr int32_t kLayoutCellChars = 800;
// Both limits must be passed: in a table of 2000 characters a cell of 900 marks layout (over 800
// and over 600), while in one of 4000 it stays data (under 1200).
constexpr double kLayoutCellShare = 0.3;
constexpr int32_t kLayoutCellBlocks = 3;

// Collapses white space: a run holding a break becomes one line feed, any
// other run one blank; runs at the ends are dropped.
std::string Collapse(std::string_view s) {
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
    // White space is written only once a visible character follows it, which is what drops runs at
    // both ends. "a", blank, break, blank, "b" gives "a\nb".
    if (in_run && !out.empty()) out.push_back(run_has_break ? '\n' : ' ');
    in_run = run_has_break = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

// Only the newly added part is searched, so breaks already put into `out` survive, while a kBreak
// byte in the page's own text cannot pass for a line break.
void AppendText(std::string_view text, std::string& out) {
  size_t start = out.size();
  out.append(text);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), kBreak, ' ');
}

bool IsHeading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

// Preformatted text with every empty line given one blank, so that the
// block stays one block where the text is split at "\n\n".
std::string WithoutEmptyLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "a\n\nb" becomes "a\n \nb"; a third line feed gets its own blank in the same way.
    if (c == '\n' && !out.empty() && out.back() == '\n') out.push_back(' ');
    out.push_back(c);
  }
  return out;
}

class Renderer {
 public:
  // `link_room`: the bytes of link addresses still to be written; past it,
  // links are written as their text alone.
  Renderer(const PageTree& tree, const std::vector<char>* keep, const url::Url* base, size_t* link_room)
      : nodes_(tree.nodes), keep_(keep), base_(base), link_room_(link_room) {}

  // Renders the kept nodes of `root` into `blocks`.
  void Walk(int32_t root);
  // Renders heading element `h` (h1 to h6) into `blocks`.
  void Heading(int32_t h);
  // The text of [first, end), links written as links when `links`.
  std::string Inline(int32_t first, int32_t end, bool links = true);

  std::vector<std::string> blocks;

 private:
  struct Work {
    int32_t node;      // an element, or the first node of a run of inline siblings
    int32_t run_end;   // -1 for an element; else one past the run
    int32_t number;    // the item's number in an ordered list; 0 otherwise
  };

  // Looks at the node alone, not at its ancestors, so callers must jump to `end` on false or they
  // would read the children of a skipped element. A null `keep_` keeps whatever the tree has not
  // dropped.
  bool Kept(int32_t i) const { return !nodes_[At(i)].dropped && (keep_ == nullptr || (*keep_)[At(i)]); }
  bool HoldsBlock(int32_t i) const;
  bool IsDataTable(int32_t table) const;
  void Element(const Work& work, std::vector<Work>& stack);
  void Container(int32_t i, std::vector<Work>& stack);
  void Emit(const std::string& prefix, const std::string& text);
  std::string Link(int32_t a);
  std::string Preformatted(int32_t pre) const;
  std::string Table(int32_t table);

  const std::vector<Node>& nodes_;
  const std::vector<char>* keep_;
  const url::Url* base_;
  // Points to the caller's counter, so that several renderers can spend from the same budget.
  size_t* link_room_;
};

void Renderer::Heading(int32_t h) {
  const Node& n = nodes_[At(h)];
  // Relies on the heading tags being consecutive: h3 gives 3 - 1 + 1 = 3 signs.
  Emit(std::string(static_cast<size_t>(n.tag - GUMBO_TAG_H1 + 1), '#') + " ", Inline(h + 1, n.end));
}

// Direct children are enough: BuildTree makes a phrasing element that holds a block a block
// itself, so a div inside a span shows up as a non-inline span.
bool Renderer::HoldsBlock(int32_t i) const {
  const Node& n = nodes_[At(i)];
  for (int32_t j = i + 1; j < n.end; j = nodes_[At(j)].end) {
    if (!nodes_[At(j)].is_inline && Kept(j)) return true;
  }
  return false;
}

bool Renderer::IsDataTable(int32_t table) const {
  const Node& t = nodes_[At(table)];
  std::string_view role = html::Attr(t.node, "role");
  if (role == "presentation" || role == "none") return false;
  for (int32_t j = table + 1; j < t.end; ++j) {
    const Node& n = nodes_[At(j)];
    if (n.tag == GUMBO_TAG_TABLE) return false;
    if ((n.tag == GUMBO_TAG_TD || n.tag == GUMBO_TAG_TH) &&
        ((n.sub.chars > kLayoutCellChars && n.sub.chars > kLayoutCellShare * t.sub.chars) ||
         n.blocks - n.items >= kLayoutCellBlocks)) {
      return false;
    }
  }
  return true;
}

void Renderer::Emit(const std::string& prefix, const std::string& text) {
  if (text.empty()) return;
  blocks.push_back(prefix + text);
}

std::string Renderer::Inline(int32_t first, int32_t end, bool links) {
  std::string out;
  std::vector<int32_t> closes;  // ends of the block elements open in the range
  for (int32_t j = first; j < end;) {
    // Several blocks may end at the same node, hence the loop. The blanks at both edges keep "a"
    // and "b" of two adjacent divs from running together; Collapse reduces them to one.
    while (!closes.empty() && j >= closes.back()) {
      out.push_back(' ');
      closes.pop_back();
    }
    const Node& n = nodes_[At(j)];
    if (!Kept(j)) {
      j = n.end;
      continue;
    }
    if (n.text) {
      AppendText(html::TextOf(n.node), out);
      ++j;
      continue;
    }
    if (n.tag == GUMBO_TAG_BR) {
      out.push_back(kBreak);
    } else if (n.tag == GUMBO_TAG_A && links) {
      // Link has read the whole subtree, so the scan goes on after it. It calls Inline with links
      // off, which keeps a link from being written inside another.
      out.append(Link(j));
      j = n.end;
      continue;
    } else if (!n.is_inline) {
      out.push_back(' ');
      closes.push_back(n.end);
    }
    ++j;
  }
  return Collapse(out);
}

std::string Renderer::Link(int32_t a) {
  const Node& n = nodes_[At(a)];
  std::string text = Inline(a + 1, n.end, false);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  if (text.empty() || *link_room_ == 0) return text;
  auto ref = url::Parse(html::Attr(n.node, "href"));
  if (!ref.ok()) return text;
  url::Url resolved = url::ResolveReference(*base_, *ref);
  std::string scheme = unicode::ToLower(resolved.scheme);
  // Tested after resolving, so a relative address takes the scheme of the base; a mailto link is
  // left as its text.
  if (scheme != "http" && scheme != "https") return text;
  std::string address = resolved.String();
  if (address.size() > *link_room_) {
    *link_room_ = 0;  // the rest of the page's links are text alone too
    return text;
  }
  *link_room_ -= address.size();
  return "[" + text + "](" + address + ")";
}

std::string Renderer::Preformatted(int32_t pre) const {
  std::string raw;
  const Node& p = nodes_[At(pre)];
  for (int32_t j = pre + 1; j < p.end;) {
    const Node& n = nodes_[At(j)];
    if (!Kept(j)) {
      j = n.end;
      continue;
    }
    if (n.text) {
      AppendText(html::TextOf(n.node), raw);
    } else if (n.tag == GUMBO_TAG_BR) {
      // Preformatted text never goes through Collapse, so the break is a real line feed here, not
      // kBreak.
      raw.push_back('\n');
    }
    ++j;
  }
  std::string text = WithoutEmptyLines(unicode::TrimSpace(raw));
  if (text.empty()) return text;
  return "```\n" + text + "\n```";
}

std::string Renderer::Table(int32_t table) {
  std::vector<std::vector<std::string>> rows;
  const Node& t = nodes_[At(table)];
  for (int32_t j = table + 1; j < t.end;) {
    const Node& n = nodes_[At(j)];
    if (!Kept(j)) {
      j = n.end;
      continue;
    }
    if (n.tag != GUMBO_TAG_TR) {
      // Steps into thead, tbody and the like, so rows are found at any depth. Nested tables cannot
      // mix in their rows, because Element calls this only after IsDataTable has ruled them out.
      ++j;
      continue;
    }
    std::vector<std::string> cells;
    for (int32_t c = j + 1; c < n.end; c = nodes_[At(c)].end) {
      const Node& cell = nodes_[At(c)];
      if ((cell.tag != GUMBO_TAG_TD && cell.tag != GUMBO_TAG_TH) || !Kept(c)) continue;
      std::string text = Inline(c + 1, cell.end, false);
      std::string escaped;
      for (char ch : text) {
        if (ch == '\n') ch = ' ';
        // A bare bar would start a new column: "a|b" is written "a\|b".
        if (ch == '|') escaped.push_back('\\');
        escaped.push_back(ch);
      }
      if (!escaped.empty()) cells.push_back(std::move(escaped));
    }
    if (!cells.empty()) rows.push_back(std::move(cells));
    j = n.end;
  }
  return htmlread::pipeTable(rows);
}

void Renderer::Container(int32_t i, std::vector<Work>& stack) {
  const Node& n = nodes_[At(i)];
  std::vector<Work> items;
  int32_t run = -1, number = 0, start = 1;
  if (n.tag == GUMBO_TAG_OL) {
    std::string_view s = html::Attr(n.node, "start");
    int value = 0;
    // At most six digits, so the value stays within 999999 and cannot overflow; a missing, signed
    // or longer start leaves the numbering at 1.
    bool digits = !s.empty() && s.size() < 7;
    for (char c : s) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      for (char c : s) value = value * 10 + (c - '0');
      start = value;
    }
  }
  for (int32_t j = i + 1; j < n.end; j = nodes_[At(j)].end) {
    const Node& c = nodes_[At(j)];
    if (c.is_inline) {
      if (run < 0) run = j;
      continue;
    }
    // A block child ends the run even when it is not kept, so the text before and after it becomes
    // two blocks.
    if (run >= 0) items.push_back({run, j, 0});
    run = -1;
    if (!Kept(j)) continue;
    int32_t item_number = 0;
    // Only kept items take a number: with start 3 and the second of three items left out, the
    // others are 3 and 4.
    if (n.tag == GUMBO_TAG_OL && c.tag == GUMBO_TAG_LI) item_number = start + number++;
    items.push_back({j, -1, item_number});
  }
  if (run >= 0) items.push_back({run, n.end, 0});
  // Pushed in reverse, so the first child is popped first and its whole subtree is written before
  // the next sibling.
  for (size_t k = items.size(); k-- > 0;) stack.push_back(items[k]);
}

void Renderer::Element(const Work& work, std::vector<Work>& stack) {
  const int32_t i = work.node;
  const Node& n = nodes_[At(i)];
  GumboTag tag = n.tag;
  if (tag == GUMBO_TAG_P && !HoldsBlock(i)) return Emit("", Inline(i + 1, n.end));
  if (IsHeading(tag) && !HoldsBlock(i)) return Heading(i);
  if (tag == GUMBO_TAG_LI && !HoldsBlock(i)) {
    return Emit(work.number > 0 ? std::to_string(work.number) + ". " : "- ", Inline(i + 1, n.end));
  }
  // Unlike a paragraph, a quotation is not checked for inner blocks: Inline joins them into one.
  if (tag == GUMBO_TAG_BLOCKQUOTE) return Emit("> ", Inline(i + 1, n.end));
  if (tag == GUMBO_TAG_PRE) {
    std::string text = Preformatted(i);
    if (!text.empty()) blocks.push_back(std::move(text));
    return;
  }
  if (tag == GUMBO_TAG_TABLE && IsDataTable(i)) {
    std::string text = Table(i);
    if (!text.empty()) blocks.push_back(std::move(text));
    return;
  }
  Container(i, stack);
}

void Renderer::Walk(int32_t root) {
  // The explicit stack keeps deeply nested pages from using up the call stack.
  std::vector<Work> stack{{root, -1, 0}};
  while (!stack.empty()) {
    Work work = stack.back();
    stack.pop_back();
    if (work.run_end >= 0) {
      Emit("", Inline(work.node, work.run_end));
      continue;
    }
    if (!Kept(work.node)) continue;
    // Container puts text children into runs, so a lone text node arrives here only as the root.
    if (nodes_[At(work.node)].text) {
      Emit("", Inline(work.node, work.node + 1));
      continue;
    }
    Element(work, stack);
  }
}

}  // namespace

std::vector<std::string> RenderContent(const PageTree& tree, const Choice& choice, const url::Url& base,
                                       size_t source_bytes) {
  size_t link_room = source_bytes + htmlread::kLinkAddressAllowance;
  Renderer renderer(tree, &choice.keep, &base, &link_room);
  if (choice.root < 0) return {};
  if (choice.heading >= 0) {
    // Uses no keep list, since the heading may lie outside the chosen nodes; dropped nodes are
    // still left out.
    Renderer heading(tree, nullptr, &base, &link_room);
    heading.Heading(choice.heading);
    renderer.blocks = std::move(heading.blocks);
  }
  renderer.Walk(choice.root);
  // A member is not moved implicitly on return; without std::move the blocks would be copied.
  return std::move(renderer.blocks);
}

std::string BlockText(const PageTree& tree, int32_t block) {
  std::string raw;
  const Node& b = tree.nodes[At(block)];
  for (int32_t j = block + 1; j < b.end;) {
    const Node& n = tree.nodes[At(j)];
    // Nested blocks are skipped whole, as their text belongs to them and not to `block`.
    if (n.dropped || (!n.text && !n.is_inline)) {
      j = n.end;
      continue;
    }
    if (n.text) AppendText(html::TextOf(n.node), raw);
    ++j;
  }
  return unicode::CollapseSpace(raw);
}

std::string PlainText(const PageTree& tree) {
  // A tree given up as too large has no nodes either, and gives an empty string.
  if (tree.nodes.empty()) return {};
  // Only fills the constructor's parameter: with links off, Inline never resolves an address.
  static const url::Url base;
  size_t no_links = 0;  // the text alone
  Renderer renderer(tree, nullptr, &base, &no_links);
  return renderer.Inline(0, tree.nodes[0].end, false);
}

}  // namespace quorvel::maincontent
