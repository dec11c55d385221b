#include "maincontent/choose.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "html/document.h"
#include "maincontent/marks.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

constexpr float kMinContext = -1.0f;
constexpr float kMaxContext = 0.8f;
// Link text of short links (menu entries: a word or two) weighs against the
// block as much as plain text weighs for it; links of this many characters
// on average and more (the titles of listed items) weigh half for it.
constexpr double kShortLink = 10;
constexpr double kLongLink = 40;
constexpr double kLongLinkShare = 0.5;
// Prose carries about two commas or sentence ends per 100 characters; up to
// that density a block weighs up to half as much again.
constexpr double kPunctuationDensity = 2.0;
constexpr double kPunctuationBonus = 0.25;
// In the strict weights every block costs this many characters: a region
// of labels, swatches and one-word entries weighs little beside prose
// however many it holds. (On a page of items they are the items.)
constexpr double kBlockCost = 8;
// A short block that speaks of cookies is a consent notice.
constexpr int32_t kCookieNoticeChars = 600;
// Comment sections weigh against themselves when the page has this much
// text of its own outside them, and at least this share of theirs.
constexpr double kOwnTextBesideComments = 400;
constexpr double kOwnShareBesideComments = 0.3;
// The share of the page's own text inside a discussion that makes it a thread.
constexpr double kThreadShare = 0.5;
// An article of this weight stands on its own however long the comments.
constexpr double kArticleBesideComments = 2000;
constexpr float kCommentWeight = -0.8f;
// Marked furniture inside the content stays only where its text weighs at
// least this much per character (prose weighs about one).
constexpr double kMarkedKeep = 0.3;
// Beside this much prose of the content's own, and this many times its own
// characters, a box that its names strongly mark needs the weight of prose.
// (Names this strongly against an element say what it is, an author's bio
// or a newsletter box; weaker ones, a carousel or a banner, only how it
// shows.)
constexpr double kMarkedKeepBesideProse = 0.9;
constexpr double kProseBesideMarked = 1000;
constexpr double kMarkedShareOfProse = 3;
constexpr float kStrongMark = -0.6f;
// A form that holds fields and little text besides their labels is a
// search, sign-up or quote form; a page wrapped in a form holds far more.
constexpr int32_t kSmallFormChars = 300;
constexpr int32_t kFormCharsPerControl = 150;
// A block whose text the structured data states as the article weighs this
// much more per character.
constexpr double kArticleBodyBonus = 1.0;
// A page with this much prose is read as prose (see PickRoot).
constexpr double kProsePage = 1000;
// The share of the root's weight that its main element must weigh.
constexpr double kMainElementShare = 0.5;
// An element holding this share of the page's text wraps the page; so does
// one holding this share of what the page's text weighs by itself.
constexpr double kWrapperShare = 0.6;
constexpr double kWrapperEvidence = 0.5;
// What marked furniture costs the parts that hold it, per character.
constexpr double kFurnitureCost = 0.5;
// An h1 in context this low (a logo in the navigation) is not the page's own.
constexpr float kFurnitureHeading = -0.8f;
// A prose block: this long, with a sentence end or comma, few links.
constexpr int32_t kProseChars = 60;
constexpr double kProseLinkShare = 0.3;
// A list of links inside the content is left out beside this much prose of
// the content's own, and at least this share of the list's own text.
constexpr double kProseBesideLinks = 200;
constexpr double kProseShareBesideLinks = 0.5;
constexpr int32_t kListLinks = 2;

size_t At(int32_t i) { return static_cast<size_t>(i); }

constexpr char kComments = 1;
constexpr char kReviews = 2;

bool IsProse(const Node& b);

// Siblings of one kind, this many in a row or more, are the items of a list
// (a shop's products, a feed's teasers, a thread's posts).
constexpr int32_t kMinRepeatedItems = 4;
// A part of an item that this share of the items holds, at the same place
// and with the same names, belongs to the kind of item.
constexpr double kSharedPartShare = 0.5;
// A part of an item of one block this short is a button, badge or label
// (Add to cart, Only 3 left), whose names keep their weight.
constexpr int32_t kItemLabelChars = 40;

std::string_view FirstClass(std::string_view classes) {
  size_t start = classes.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return {};
  size_t end = classes.find_first_of(" \t\n\f\r", start);
  return classes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ULL + (h >> 29); }

uint64_t HashOf(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

// Per element: it is, or lies inside, one of a run of repeated items
// (element siblings with text, of the same tag and first class name), and
// the items of its run share it: most of them hold an element at the same
// place below the item with the same tag and first class. Each element counts
// for its innermost item only.
std::vector<char> SharedItemParts(const std::vector<Node>& nodes) {
  const size_t count = nodes.size();
  std::vector<int32_t> run_of(count, -1);   // items: the index of their run
  std::vector<int32_t> run_size;
  std::vector<int32_t> run;
  std::vector<std::string_view> classes(count);
  for (size_t i = 0; i < count; ++i) {
    if (!nodes[i].text && nodes[i].node->type == GUMBO_NODE_ELEMENT) classes[i] = html::Attr(nodes[i].node, "class");
  }
  for (size_t p = 0; p < count; ++p) {
    const Node& parent = nodes[p];
    if (parent.text || parent.dropped || parent.is_inline) continue;
    run.clear();
    auto flush = [&] {
      if (static_cast<int32_t>(run.size()) >= kMinRepeatedItems) {
        for (int32_t k : run) run_of[At(k)] = static_cast<int32_t>(run_size.size());
        run_size.push_back(static_cast<int32_t>(run.size()));
      }
      run.clear();
    };
    for (int32_t j = static_cast<int32_t>(p) + 1; j < parent.end; j = nodes[At(j)].end) {
      const Node& c = nodes[At(j)];
      if (c.text || c.dropped || c.sub.chars == 0) continue;
      if (!run.empty()) {
        const int32_t last = run.back();
        if (nodes[At(last)].tag != c.tag || FirstClass(classes[At(last)]) != FirstClass(classes[At(j)])) flush();
      }
      run.push_back(j);
    }
    flush();
  }
  // Top-down: each element's innermost item and its place below it.
  std::vector<int32_t> item(count, -1);
  std::vector<uint64_t> place(count, 0);
  struct Seen {
    int32_t last_item = -1;
    int32_t items = 0;
  };
  std::unordered_map<uint64_t, Seen> seen;
  for (size_t i = 1; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text) continue;
    const uint64_t self = Mix(HashOf(FirstClass(classes[i])), static_cast<uint64_t>(n.tag));
    if (run_of[i] >= 0) {
      item[i] = static_cast<int32_t>(i);
      place[i] = Mix(static_cast<uint64_t>(run_of[i]) + 1, self);
    } else if (item[At(n.parent)] >= 0) {
      item[i] = item[At(n.parent)];
      place[i] = Mix(place[At(n.parent)], self);
    } else {
      continue;
    }
    Seen& s = seen[place[i]];
    if (s.last_item != item[i]) {
      s.last_item = item[i];
      ++s.items;
    }
  }
  std::vector<char> shared(count, 0);
  for (size_t i = 1; i < count; ++i) {
    if (item[i] < 0) continue;
    const int32_t size = run_size[At(run_of[At(item[i])])];
    const int32_t items = seen[place[i]].items;
    shared[i] = items >= kMinRepeatedItems && items >= kSharedPartShare * size;
  }
  return shared;
}

// Words that title a section of links to elsewhere or of promotion, when
// its heading says little else ("Related posts", "You may also like",
// "Latest news", "Subscribe to our newsletter").
constexpr std::string_view kFurnitureHeadingWords[] = {
    "related", "recommended", "popular", "trending", "similar", "also", "latest", "recent",
    "newsletter", "subscribe", "sponsored", "advertisement"};
constexpr int32_t kMaxFurnitureHeadingChars = 40;
constexpr float kFurnitureHeadingMark = -0.8f;
// ... over a section of which links are at least this share.
constexpr double kFurnitureHeadingLinks = 0.3;

// Per node: the mark that the section's own heading gives it. A short
// h2 to h6 that is the first thing with text in its section (its parent,
// or the parent of the wrappers that hold the heading alone), and holds one
// of the words above, marks the section.
std::vector<float> HeadingMarks(const std::vector<Node>& nodes) {
  std::vector<float> marks(nodes.size(), 0);
  // Each parent's first child with text (in document order, so the first met).
  std::vector<int32_t> first_text(nodes.size(), -1);
  for (size_t i = 1; i < nodes.size(); ++i) {
    const size_t p = At(nodes[i].parent);
    if (first_text[p] < 0 && nodes[i].sub.chars > 0) first_text[p] = static_cast<int32_t>(i);
  }
  std::string word;
  for (size_t h = 1; h < nodes.size(); ++h) {
    const Node& n = nodes[h];
    if (n.text || n.dropped || n.tag < GUMBO_TAG_H2 || n.tag > GUMBO_TAG_H6) continue;
    if (n.sub.chars == 0 || n.sub.chars > kMaxFurnitureHeadingChars) continue;
    // A heading wrapped on its own (page builders wrap every block) heads
    // the section that holds its wrappers. Each wrapper holds this heading
    // only, so no node is climbed for two headings.
    int32_t child = static_cast<int32_t>(h), p = n.parent;
    while (p > 0 && nodes[At(p)].sub.chars == n.sub.chars && first_text[At(p)] == child) {
      child = p;
      p = nodes[At(p)].parent;
    }
    const Node& section = nodes[At(p)];
    if (section.sub.link_chars < kFurnitureHeadingLinks * section.sub.chars) continue;
    if (first_text[At(p)] != child) continue;
    bool furniture = false;
    for (int32_t j = static_cast<int32_t>(h) + 1; j < n.end && !furniture; ++j) {
      if (!nodes[At(j)].text) continue;
      std::string_view text = html::TextOf(nodes[At(j)].node);
      size_t pos = 0;
      while (pos < text.size() && !furniture) {
        while (pos < text.size() && !std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
        word.clear();
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
          word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos++]))));
        }
        for (std::string_view w : kFurnitureHeadingWords) furniture = furniture || word == w;
      }
    }
    if (furniture) marks[At(p)] = kFurnitureHeadingMark;
  }
  return marks;
}

// Per node, what the evidence says.
struct Evidence {
  std::vector<float> mark;      // the element's own marks
  std::vector<char> boxed;      // marked by its names (not only by hiding), and not a part every item has
  std::vector<char> frame;      // a nav or footer element marked as furniture: the page's frame
  std::vector<char> in_frame;   // the node lies in one
  std::vector<float> context;   // the marks of the element and all above it
  std::vector<char> comments;   // inside a comment section: kComments or kReviews (the outermost's), else 0
  std::vector<char> comment_start;
  std::vector<char> discussion;  // inside an element that names a discussion
  std::vector<double> strict;   // subtree weight, every short link against
  std::vector<double> lenient;  // subtree weight, links outside furniture neutral
  std::vector<double> prose;    // characters of prose blocks in the subtree
  bool against_comments = false;
  bool against_reviews = false;
  bool Against(size_t i) const {
    return comments[i] == kReviews ? against_reviews : comments[i] == kComments && against_comments;
  }
};

// The context of a node sums the marks of the elements above it: furniture
// marks add up (to at most -1), content marks too (to at most 0.8), but
// content marks count only outside furniture, as a menu's columns may call
// themselves content.
void CollectMarks(const std::vector<Node>& nodes, const std::vector<double>& bare, Evidence& e) {
  const size_t count = nodes.size();
  e.mark.assign(count, 0);
  e.boxed.assign(count, 0);
  e.frame.assign(count, 0);
  e.in_frame.assign(count, 0);
  e.context.assign(count, 0);
  e.comments.assign(count, 0);
  e.comment_start.assign(count, 0);
  e.discussion.assign(count, 0);
  std::vector<float> against(count, 0), in_favour(count, 0);
  const std::vector<char> shared = SharedItemParts(nodes);
  const std::vector<float> heading_marks = HeadingMarks(nodes);
  // Only a page without prose of its own (not an article beside its
  // related posts) is one of items.
  double page_prose = 0;
  for (const Node& n : nodes) {
    if (!n.text && !n.is_inline && IsProse(n)) page_prose += n.own.chars - n.own.link_chars;
  }
  const bool items_page = page_prose < kProsePage;
  const double page_chars = nodes[0].sub.chars;
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    const bool has_parent = n.parent >= 0;
    against[i] = has_parent ? against[At(n.parent)] : 0;
    in_favour[i] = has_parent ? in_favour[At(n.parent)] : 0;
    const char parent_comments = has_parent ? e.comments[At(n.parent)] : 0;
    e.comments[i] = parent_comments;
    e.discussion[i] = has_parent && e.discussion[At(n.parent)];
    if (!n.text && !n.dropped && n.node->type != GUMBO_NODE_DOCUMENT) {
      Marks m = MarksOf(n.node);
      if (heading_marks[i] < 0) {
        m.named_weight += heading_marks[i];
        m.weight = std::clamp(m.weight + heading_marks[i], kMinContext, kMaxContext);
      }
      if (m.discussion) e.discussion[i] = 1;
      // A wrapper of most of the page is no furniture, whatever its names
      // say (a shell hidden until scripts run, a layout "with sidebar").
      const bool wraps_evidence = !m.hides && !m.chrome && bare[i] >= kWrapperEvidence * bare[0];
      if (m.named_weight < 0 && (n.sub.chars >= kWrapperShare * page_chars || wraps_evidence)) {
        m.weight = std::clamp(m.weight - m.named_weight, kMinContext, kMaxContext);
      }
      // Inside repeated items the names and headers are the items' own (a
      // card's "subscription" badge class, a teaser's header), the same in
      // each, and say nothing of the page's frame.
      const bool label = n.blocks <= 1 && n.sub.chars <= kItemLabelChars;
      if (items_page && shared[i] && !m.hides && !m.chrome && !label) {
        float own = std::min(0.0f, m.named_weight) + (n.tag == GUMBO_TAG_HEADER ? m.tag_weight : 0.0f);
        m.weight = std::clamp(m.weight - own, kMinContext, kMaxContext);
      }
      e.mark[i] = m.weight;
      e.boxed[i] = m.weight < 0 && m.named_weight <= kStrongMark && !m.hides && !shared[i];
      e.frame[i] = m.weight < 0 && (n.tag == GUMBO_TAG_FOOTER || n.tag == GUMBO_TAG_NAV);
      if (m.weight < 0) against[i] = std::max(kMinContext, against[i] + m.weight);
      else in_favour[i] = std::min(kMaxContext, in_favour[i] + m.weight);
      if (m.comments && !parent_comments) {
        e.comment_start[i] = 1;
        e.comments[i] = m.reviews ? kReviews : kComments;
      }
    }
    e.in_frame[i] = e.frame[i] || (has_parent && e.in_frame[At(n.parent)]);
    e.context[i] = against[i] < 0 ? against[i] : in_favour[i];
  }
}

struct BlockWeight {
  double strict = 0, lenient = 0;
};

// What a block's own text weighs, before the marks around it. Link text
// weighs against the block and every block costs a little in the strict
// weight; in the lenient one only inside furniture (context below 0).
BlockWeight TextWeight(const Node& b, float context) {
  const TextCounts& c = b.own;
  if (c.chars == 0) return {};
  if (c.cookies > 0 && c.chars < kCookieNoticeChars) return {-1.0 * c.chars, -1.0 * c.chars};
  double n = c.chars, links = c.link_chars, plain = n - links;
  // A block without links of its own but with link text lies inside one
  // link (a teaser wrapped in its anchor).
  double per_link = b.own_links > 0 ? links / b.own_links : links;
  double against = std::clamp((kLongLink - per_link) / (kLongLink - kShortLink), 0.0, 1.0);
  double for_links = (1 - against) * kLongLinkShare * links;
  double bonus = 1 + kPunctuationBonus * std::min(100.0 * (c.commas + c.stops) / n, kPunctuationDensity);
  // Table cells are read by the row; they pay no cost of their own.
  const double cost = b.tag == GUMBO_TAG_TD || b.tag == GUMBO_TAG_TH ? 0 : kBlockCost;
  BlockWeight w;
  w.strict = plain - against * links + for_links - cost;
  w.lenient = context < 0 ? w.strict : plain + for_links;
  if (w.strict > 0) w.strict *= bonus;
  if (w.lenient > 0) w.lenient *= bonus;
  return w;
}

// Per node, what the text of its subtree weighs by itself (the strict
// weights of its blocks, those below zero counted as zero), before any mark.
std::vector<double> BareWeights(const std::vector<Node>& nodes) {
  std::vector<double> bare(nodes.size(), 0);
  for (size_t i = nodes.size(); i-- > 0;) {
    const Node& n = nodes[i];
    if (!n.text && !n.is_inline && n.own.chars > 0) bare[i] += std::max(0.0, TextWeight(n, 0).strict);
    if (i > 0) bare[At(n.parent)] += bare[i];
  }
  return bare;
}

bool IsProse(const Node& b) {
  const TextCounts& c = b.own;
  return c.chars >= kProseChars && c.link_chars <= kProseLinkShare * c.chars && c.commas + c.stops > 0;
}

void WeighBlocks(const std::vector<Node>& nodes, const Hints& hints, Evidence& e) {
  const size_t count = nodes.size();
  std::vector<BlockWeight> text(count);
  // Comment sections weigh against themselves only beside text of the
  // page's own; a thread whose posts are marked as comments is the page.
  double own_text = 0, comment_text = 0, own_in_discussion = 0;
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text || n.is_inline || n.own.chars == 0) continue;
    text[i] = TextWeight(n, e.context[i]);
    if (!hints.in_article_body.empty() && hints.in_article_body[i]) {
      text[i].strict += kArticleBodyBonus * n.own.chars;
      text[i].lenient += kArticleBodyBonus * n.own.chars;
    }
    double good = std::max(0.0, text[i].strict) * (1 + std::min(0.0f, e.context[i]));
    (e.comments[i] ? comment_text : own_text) += good;
    if (!e.comments[i] && e.discussion[i]) own_in_discussion += good;
  }
  // Where the page's own text stands inside an element named as a
  // discussion (a forum thread), the comments beside it are its replies.
  const bool thread = own_in_discussion >= kThreadShare * own_text;
  e.against_comments = !thread && own_text >= kOwnTextBesideComments &&
                       (own_text >= kOwnShareBesideComments * comment_text || own_text >= kArticleBesideComments);
  // Reviews stand beside the thing reviewed, however many they are.
  e.against_reviews = !thread && own_text >= kOwnTextBesideComments;

  e.strict.assign(count, 0);
  e.lenient.assign(count, 0);
  e.prose.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text || n.is_inline || n.own.chars == 0) continue;
    // Content words inside a comment section left out (a comment's body
    // or text) say nothing for the page.
    double ctx = e.Against(i) ? std::min(0.0f, e.context[i]) + kCommentWeight : e.context[i];
    ctx = std::max(-1.0, ctx) * n.own.chars;
    e.strict[i] = text[i].strict + ctx;
    e.lenient[i] = text[i].lenient + ctx;
    if (IsProse(n) && e.context[i] >= 0) e.prose[i] = n.own.chars - n.own.link_chars;
  }
  for (size_t i = count; i-- > 1;) {
    // Marked furniture is left out of whatever root holds it, so it holds
    // the root back only a little.
    if (e.mark[i] < 0) {
      e.strict[i] = std::max(e.strict[i], -kFurnitureCost * nodes[i].sub.chars);
      e.lenient[i] = std::max(e.lenient[i], -kFurnitureCost * nodes[i].sub.chars);
    }
    // The page's frame adds nothing to what holds it, whatever its text.
    if (e.frame[i]) {
      e.strict[i] = std::min(e.strict[i], 0.0);
      e.lenient[i] = std::min(e.lenient[i], 0.0);
    }
    size_t p = At(nodes[i].parent);
    e.strict[p] += e.strict[i];
    e.lenient[p] += e.lenient[i];
    e.prose[p] += e.prose[i];
  }
}

bool IsMainElement(const Node& n) {
  if (n.text || n.node->type != GUMBO_NODE_ELEMENT) return false;
  return n.tag == GUMBO_TAG_MAIN || unicode::EqualFoldAscii(html::Attr(n.node, "role"), "main");
}

// The element whose blocks weigh most together (of equal ones the
// innermost), grown to the elements around it that weigh as much: wrappers
// that add nothing.
int32_t PickRoot(const std::vector<Node>& nodes, const Evidence& e, const std::vector<double>& weight) {
  const size_t count = nodes.size();
  int32_t best = 0;
  for (size_t i = 1; i < count; ++i) {
    const Node& n = nodes[i];
    // A comment section left out holds no root, however long its comments.
    // Nor does the page's frame.
    if (n.text || n.is_inline || n.dropped || e.Against(i) || e.in_frame[i]) continue;
    bool inside = static_cast<int32_t>(i) < nodes[At(best)].end;
    if (weight[i] > weight[At(best)] || (inside && weight[i] >= weight[At(best)])) {
      best = static_cast<int32_t>(i);
    }
  }
  int32_t root = best;
  while (nodes[At(root)].parent >= 0 && weight[At(nodes[At(root)].parent)] >= weight[At(best)]) {
    root = nodes[At(root)].parent;
  }
  return root;
}

// A page of items is read from its main element when the root lies in it
// and the main element weighs for itself: what stands beside the items
// there (a guide, questions and answers) belongs to them.
int32_t GrowToMain(const std::vector<Node>& nodes, const std::vector<double>& weight, int32_t root) {
  for (int32_t a = nodes[At(root)].parent; a >= 0; a = nodes[At(a)].parent) {
    if (IsMainElement(nodes[At(a)])) return weight[At(a)] >= kMainElementShare * weight[At(root)] ? a : root;
  }
  return root;
}

// Inside the root, leaves out what looks like furniture and weighs against
// itself.
void Prune(const std::vector<Node>& nodes, const Evidence& e, int32_t root, std::vector<char>& keep) {
  const Node& r = nodes[At(root)];
  int32_t code_end = -1;  // preformatted text is kept whole, its comments too
  for (int32_t i = root; i < r.end; ++i) {
    const Node& n = nodes[At(i)];
    if (i != root && !keep[At(n.parent)]) continue;
    if (n.dropped) continue;
    if (n.tag == GUMBO_TAG_PRE && i >= code_end) code_end = n.end;
    if (i != root && !n.text && i >= code_end) {
      const size_t k = At(i);
      if (e.comment_start[k] && e.Against(k)) continue;
      bool marked = e.mark[k] < 0;
      bool small_form = n.fields > 0 && n.sub.chars < kSmallFormChars + kFormCharsPerControl * n.fields;
      const double prose_beside = e.prose[At(root)] - e.prose[k];
      // Beside far more prose of the content's own, a marked box (an
      // author's bio, a promotion) stays only where its text weighs like
      // prose in spite of its marks.
      const bool beside_prose = prose_beside >= kProseBesideMarked && prose_beside >= kMarkedShareOfProse * n.sub.chars;
      const double keep_at = e.boxed[k] && beside_prose ? kMarkedKeepBesideProse : kMarkedKeep;
      if ((marked || small_form) && e.strict[k] < keep_at * n.sub.chars) continue;
      if (small_form && n.tag == GUMBO_TAG_FORM) continue;
      bool link_list = n.links >= kListLinks && 2 * n.sub.link_chars > n.sub.chars && e.strict[k] < 0;
      if (link_list && prose_beside >= kProseBesideLinks &&
          prose_beside >= kProseShareBesideLinks * n.sub.chars) {
        continue;
      }
    }
    keep[At(i)] = 1;
  }
}

// The page's own heading: the first h1 read inside the root, else the last
// one before it; -1 when the root renders it or there is none.
int32_t PickHeading(const std::vector<Node>& nodes, const Evidence& e, int32_t root,
                    const std::vector<char>& keep) {
  int32_t heading = -1;
  for (int32_t i = 1; i < nodes[At(root)].end; ++i) {
    const Node& n = nodes[At(i)];
    if (n.tag != GUMBO_TAG_H1 || n.dropped || n.sub.chars == 0 || e.context[At(i)] <= kFurnitureHeading) continue;
    if (i < root) {
      heading = i;
      continue;
    }
    if (keep[At(i)]) return -1;
    return heading >= 0 ? heading : i;
  }
  return heading;
}

}  // namespace

Choice ChooseContent(const PageTree& tree, const Hints& hints) {
  const std::vector<Node>& nodes = tree.nodes;
  Choice choice;
  choice.keep.assign(nodes.size(), 0);
  if (nodes.empty()) return choice;
  Evidence e;
  CollectMarks(nodes, BareWeights(nodes), e);
  WeighBlocks(nodes, hints, e);
  // A page with prose of its own is read by the strict weights, so that
  // lists of links beside the prose hold the root back; a page of items
  // (a listing, a shop's shelf) by the lenient ones.
  const bool prose = e.prose[0] >= kProsePage;
  const std::vector<double>& weight = prose ? e.strict : e.lenient;
  choice.root = PickRoot(nodes, e, weight);
  if (!prose) choice.root = GrowToMain(nodes, weight, choice.root);
  choice.weight = weight[At(choice.root)];
  Prune(nodes, e, choice.root, choice.keep);
  choice.heading = PickHeading(nodes, e, choice.root, choice.keep);
  return choice;
}

}  // namespace quorvel::maincontent
