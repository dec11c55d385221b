// Choosing the main content from the evidence: every block of text weighs
// for or against the parts of the page it sits in, by its length, its link
// density, its sentences and punctuation and by what the elements around
// it say of themselves (marks.h) and what their section's heading says.
// What a mark says depends on where it stands: on a wrapper of most of the
// page's weight it says nothing, nor on a part that every item of a list of
// items carries. The main content is the part of the page whose blocks
// weigh most together, outside the page's frame (nav and footer) and the
// comment and review sections left out; inside it, the parts that weigh
// against themselves and look like furniture (link lists, share bars,
// sign-up forms, comment sections beside an article, reviews beside a
// product, an author's bio beside the article) are left out.
#pragma once

#include <cstdint>
#include <vector>

#include "maincontent/tree.h"

namespace quorvel::maincontent {

struct Choice {
  int32_t root = -1;        // the node whose kept subtree is the main content; -1: none
  int32_t heading = -1;     // the page's own h1 when it lies before the root, else -1
  double weight = 0;        // what the root's blocks weigh together
  std::vector<char> keep;   // per node: read it (only nodes inside the root are kept)
};

// What the page says of itself beyond its elements.
struct Hints {
  // Per node, or empty: the block's text is part of the article text the
  // page's structured data states.
  std::vector<char> in_article_body;
};

Choice ChooseContent(const PageTree& tree, const Hints& hints = {});

}  // namespace quorvel::maincontent
