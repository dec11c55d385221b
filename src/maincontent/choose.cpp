#include "maincontent/choose.h"

#include <algorithm>

#include "maincontent/marks.h"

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
// A short block that speaks of cookies is a consent notice.
constexpr int32_t kCookieNoticeChars = 600;
// Comment sections weigh against themselves when the page has this much
// text of its own outside them, and at least this share of theirs.
constexpr double kOwnTextBesideComments = 800;
constexpr double kOwnShareBesideComments = 0.3;
constexpr float kCommentWeight = -0.8f;
// A form that holds controls and little text is a search or sign-up form.
constexpr int32_t kSmallFormChars = 300;

size_t At(int32_t i) { return static_cast<size_t>(i); }

// What a block's own text weighs, before the marks around it.
double TextWeight(const Node& b) {
  const TextCounts& c = b.own;
  if (c.chars == 0) return 0;
  if (c.cookies > 0 && c.chars < kCookieNoticeChars) return -c.chars;
  double n = c.chars, links = c.link_chars, plain = n - links;
  double per_link = b.own_links > 0 ? links / b.own_links : 0;
  double against = std::clamp((kLongLink - per_link) / (kLongLink - kShortLink), 0.0, 1.0);
  double w = plain - against * links + (1 - against) * kLongLinkShare * links;
  if (w > 0) {
    double density = 100.0 * (c.commas + c.stops) / n;
    w *= 1 + kPunctuationBonus * std::min(density, kPunctuationDensity);
  }
  return w;
}

bool IsHeading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

}  // namespace

Choice ChooseContent(const PageTree& tree) {
  const std::vector<Node>& nodes = tree.nodes;
  const size_t count = nodes.size();
  Choice choice;
  choice.keep.assign(count, 0);
  if (count == 0) return choice;

  // The marks of every element, summed down the tree.
  std::vector<float> mark(count, 0), context(count, 0);
  std::vector<char> comments(count, 0), comment_start(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    float parent_context = n.parent >= 0 ? context[At(n.parent)] : 0;
    bool parent_comments = n.parent >= 0 && comments[At(n.parent)];
    if (!n.text && !n.dropped && n.node->type != GUMBO_NODE_DOCUMENT) {
      Marks m = MarksOf(n.node);
      mark[i] = m.weight;
      if (m.comments && !parent_comments) comment_start[i] = 1;
      comments[i] = parent_comments || m.comments;
    } else {
      comments[i] = parent_comments;
    }
    context[i] = std::clamp(parent_context + mark[i], kMinContext, kMaxContext);
  }

  // Comment sections weigh against themselves only beside text of the
  // page's own; a thread whose posts are marked as comments is the page.
  std::vector<double> text_weight(count, 0);
  double own_text = 0, comment_text = 0;
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text || n.is_inline || n.own.chars == 0) continue;
    text_weight[i] = TextWeight(n);
    double good = std::max(0.0, text_weight[i]) * (1 + std::min(0.0f, context[i]));
    (comments[i] ? comment_text : own_text) += good;
  }
  const bool against_comments =
      own_text >= kOwnTextBesideComments && own_text >= kOwnShareBesideComments * comment_text;

  // Every block's weight, and the sums over subtrees.
  std::vector<double> score(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text || n.is_inline || n.own.chars == 0) continue;
    double ctx = context[i] + (against_comments && comments[i] ? kCommentWeight : 0.0f);
    score[i] = text_weight[i] + std::max(-1.0, ctx) * n.own.chars;
  }
  for (size_t i = count; i-- > 1;) score[At(nodes[i].parent)] += score[i];

  // The root: the element whose blocks weigh most together; of equal
  // candidates the innermost.
  int32_t root = 0;
  for (size_t i = 1; i < count; ++i) {
    const Node& n = nodes[i];
    if (n.text || n.is_inline || n.dropped) continue;
    bool inside = static_cast<int32_t>(i) < nodes[At(root)].end;
    if (score[i] > score[At(root)] || (inside && score[i] >= score[At(root)])) root = static_cast<int32_t>(i);
  }
  choice.root = root;

  // Inside the root, leave out what weighs against itself and looks like
  // furniture.
  const Node& r = nodes[At(root)];
  for (int32_t i = root; i < r.end; ++i) {
    const Node& n = nodes[At(i)];
    if (i != root && !choice.keep[At(n.parent)]) continue;
    if (n.dropped) continue;
    if (i != root && !n.text) {
      bool furniture = mark[At(i)] < 0 || (against_comments && comment_start[At(i)]) ||
                       2 * n.sub.link_chars > n.sub.chars ||
                       (n.controls > 0 && n.sub.chars < kSmallFormChars);
      if (furniture && score[At(i)] < 0) continue;
      if (n.controls > 0 && n.sub.chars < kSmallFormChars && n.tag == GUMBO_TAG_FORM) continue;
    }
    choice.keep[At(i)] = 1;
  }

  // The page's own heading: the first h1 that is read inside the root, else
  // the last one before it.
  int32_t heading = -1;
  for (int32_t i = 1; i < r.end; ++i) {
    const Node& n = nodes[At(i)];
    if (n.tag != GUMBO_TAG_H1 || n.dropped || n.sub.chars == 0 || context[At(i)] <= -0.8f) continue;
    if (i < root) {
      heading = i;
      continue;
    }
    if (choice.keep[At(i)]) heading = -1;
    else if (heading < 0) heading = i;
    break;
  }
  choice.heading = heading;
  (void)IsHeading;
  return choice;
}

}  // namespace quorvel::maincontent
