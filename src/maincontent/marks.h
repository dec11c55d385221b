// What an element says about itself: its tag, role and itemprop, and the
// words of its class and id. Each is a weight on the text inside the
// element, never a verdict: boilerplate words weigh against it, content
// words for it, and the text's own evidence decides.
#pragma once

#include <gumbo.h>

#include <string_view>

namespace quorvel::maincontent {

struct Marks {
  float weight = 0;        // below 0: boilerplate; above 0: content
  float named_weight = 0;  // what the element's names (class, id, style) alone weigh
  float tag_weight = 0;    // what its tag alone weighs
  bool comments = false;   // names a comment or review section (its weight decided by the page)
  bool reviews = false;    // of them, a review section
  bool discussion = false; // names a discussion (a forum, thread, topic or board), whose comments are its posts
  bool hides = false;      // a class or style hides it
  bool chrome = false;     // its tag, role or names say it frames the page (navigation, header, footer, consent)
};

// The marks of one element; the page's html and body elements have no
// weight, but may name a discussion.
Marks MarksOf(const GumboNode* element);

// What a class or id word says besides its weight.
struct WordKinds {
  bool comments = false;  // a comment or review section
  bool reviews = false;   // a review section
  bool chrome = false;    // the page's frame
};

// The weight of one lower-cased class or id word ("sidebar", "entry",
// "commentlist"); 0 for words that say nothing. Adds to `*kinds` what else
// the word says.
float WordWeight(std::string_view word, WordKinds* kinds);

}  // namespace quorvel::maincontent
