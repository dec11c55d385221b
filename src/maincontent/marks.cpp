#include "maincontent/marks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "html/document.h"
#include "unicode/unicode.h"

namespace quorvel::maincontent {
namespace {

constexpr float kMinMark = -1.0f;
constexpr float kMaxMark = 0.6f;

struct WordRule {
  std::string_view word;
  bool prefix;  // also words that begin with it ("comment" for "commentlist")
  float weight;
  bool chrome = false;  // the page's own frame (navigation, header, footer, consent)
};

// Kinds of page furniture and of content, as page authors name them.
constexpr WordRule kWordRules[] = {
    // navigation and page chrome
    {"nav", true, -0.8f, true}, {"menu", true, -0.8f, true}, {"breadcrumb", true, -0.9f, true},
    {"pagination", true, -0.8f, true}, {"pager", true, -0.8f, true}, {"paging", false, -0.6f, true},
    {"footer", true, -0.7f, true}, {"header", true, -0.4f}, {"masthead", true, -0.6f, true},
    {"topbar", true, -0.6f, true}, {"toolbar", true, -0.6f, true}, {"skip", true, -0.5f, true},
    {"sidebar", true, -0.5f}, {"aside", false, -0.5f},
    {"copyright", true, -0.7f, true}, {"legal", false, -0.4f, true},
    // sharing and following
    {"share", true, -0.8f}, {"sharing", true, -0.8f}, {"social", true, -0.8f},
    {"follow", false, -0.5f},
    // links to other pages
    {"related", true, -0.8f}, {"recommend", true, -0.7f}, {"recommended", true, -0.7f},
    {"popular", true, -0.6f}, {"trending", true, -0.6f}, {"promo", true, -0.7f},
    {"teaser", true, -0.3f}, {"tags", false, -0.5f}, {"tagcloud", false, -0.7f},
    // consent, sign-up, advertising, overlays
    {"cookie", true, -1.0f, true}, {"consent", true, -1.0f, true}, {"gdpr", true, -1.0f, true},
    {"newsletter", true, -0.9f}, {"subscribe", true, -0.8f}, {"subscription", true, -0.7f},
    {"signup", true, -0.8f}, {"optin", true, -0.8f}, {"login", true, -0.6f},
    {"signin", true, -0.6f},
    {"advert", true, -0.9f}, {"ad", false, -0.7f}, {"ads", false, -0.8f},
    {"sponsor", true, -0.7f}, {"banner", true, -0.4f},
    {"popup", true, -0.7f}, {"modal", true, -0.6f}, {"overlay", true, -0.5f},
    {"dialog", true, -0.4f}, {"carousel", true, -0.3f},
    {"btn", true, -0.6f}, {"button", true, -0.6f}, {"cta", false, -0.6f},
    // about the page rather than of it
    {"author", true, -0.8f}, {"bio", false, -0.8f}, {"byline", true, -0.6f}, {"meta", false, -0.4f},
    {"signature", true, -0.7f}, {"footnote", true, -0.5f}, {"disclaimer", true, -0.6f},
    // content
    {"article", true, 0.3f}, {"content", true, 0.2f}, {"entry", true, 0.2f},
    {"post", false, 0.2f}, {"posts", false, 0.1f}, {"main", false, 0.2f}, {"body", false, 0.2f},
    {"text", false, 0.2f}, {"story", false, 0.2f}, {"prose", false, 0.2f},
    {"markdown", false, 0.2f}, {"description", false, 0.2f}, {"message", true, 0.2f},
    {"question", false, 0.2f}, {"answer", false, 0.2f}, {"answers", false, 0.2f},
    {"blog", false, 0.1f}, {"page", false, 0.05f},
};

// Whole class names that hide an element from sight (as opposed to words
// inside names such as overflow-hidden).
constexpr std::string_view kHidingClasses[] = {"hidden", "hide", "d-none", "invisible", "is-hidden",
                                               "visually-hidden", "sr-only", "screen-reader-text"};
constexpr float kHidingWeight = -0.6f;

constexpr std::string_view kCommentWords[] = {"comment", "respond", "disqus"};
constexpr std::string_view kReviewWords[] = {"reviews"};

// Calls `visit` with each lower-cased word of a class or id list: pieces
// between non-alphanumeric characters, split again where a lower-case
// letter meets an upper-case one ("articleBody" gives article, body).
// Words longer than kMaxWord (generated names) are passed over.
constexpr size_t kMaxWord = 48;

template <typename Visit>
void ForEachWord(std::string_view list, Visit visit) {
  char word[kMaxWord];
  size_t size = 0;
  bool too_long = false;
  auto flush = [&] {
    if (size > 0 && !too_long) visit(std::string_view(word, size));
    size = 0;
    too_long = false;
  };
  char prev = 0;
  for (char c : list) {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (!upper && !lower && !digit) {
      flush();
    } else {
      if (upper && prev >= 'a' && prev <= 'z') flush();
      if (size == kMaxWord) {
        too_long = true;
      } else {
        word[size++] = upper ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    prev = c;
  }
  flush();
}

// Whether one of the names in a class list hides the element.
bool HidingClass(std::string_view classes) {
  size_t pos = 0;
  while (pos < classes.size()) {
    size_t end = classes.find_first_of(" \t\n\f\r", pos);
    if (end == std::string_view::npos) end = classes.size();
    std::string_view name = classes.substr(pos, end - pos);
    for (std::string_view hiding : kHidingClasses) {
      if (unicode::EqualFoldAscii(name, hiding)) return true;
    }
    pos = end + 1;
  }
  return false;
}

// `style` declares the element invisible ("display: none", "visibility:
// hidden"), read without white space and case. Scripts show such parts
// later, sometimes the whole content, so this is a weight too.
bool StyleHides(std::string_view style) {
  if (style.empty()) return false;
  std::string squeezed;
  squeezed.reserve(style.size());
  for (char c : style) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    squeezed.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return squeezed.find("display:none") != std::string::npos ||
         squeezed.find("visibility:hidden") != std::string::npos;
}

float RoleWeight(std::string_view role) {
  if (role.empty()) return 0;
  std::string lowered = unicode::ToLower(role);
  if (lowered == "main" || lowered == "article") return 0.4f;
  if (lowered == "navigation" || lowered == "search" || lowered == "menu" || lowered == "menubar") return -0.9f;
  if (lowered == "contentinfo") return -0.7f;
  if (lowered == "banner" || lowered == "complementary") return -0.5f;
  if (lowered == "dialog" || lowered == "alertdialog" || lowered == "alert") return -0.6f;
  return 0;
}

float TagWeight(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_NAV: return -0.9f;
    case GUMBO_TAG_FOOTER: return -0.7f;
    case GUMBO_TAG_ASIDE: return -0.6f;
    case GUMBO_TAG_HEADER: return -0.4f;
    case GUMBO_TAG_ARTICLE: return 0.3f;
    case GUMBO_TAG_MAIN: return 0.4f;
    default: return 0;
  }
}

// The rules by the first byte of their word, in their order (the first
// that matches wins): words are lower-case ASCII letters and digits. Built
// once on first use and only read afterwards.
constexpr size_t kFirstBytes = 128;
using RuleLists = std::array<std::vector<uint8_t>, kFirstBytes>;
static_assert(std::size(kWordRules) <= 256);

const RuleLists& RulesByFirstByte() {
  static const RuleLists* const lists = [] {
    auto* by_first = new RuleLists;
    for (size_t r = 0; r < std::size(kWordRules); ++r) {
      (*by_first)[static_cast<unsigned char>(kWordRules[r].word[0])].push_back(static_cast<uint8_t>(r));
    }
    return by_first;
  }();
  return *lists;
}

constexpr std::string_view kDiscussionWords[] = {"forum", "forums", "thread", "threads", "topic",
                                                "discussion", "discussions", "board", "boards"};

}  // namespace

float WordWeight(std::string_view word, WordKinds* kinds) {
  if (word.empty()) return 0;
  for (std::string_view c : kCommentWords) {
    if (c[0] == word[0] && word.substr(0, c.size()) == c) {
      kinds->comments = true;
      return 0;
    }
  }
  for (std::string_view c : kReviewWords) {
    if (c[0] == word[0] && word.substr(0, c.size()) == c) {
      kinds->comments = kinds->reviews = true;
      return 0;
    }
  }
  const unsigned char first = static_cast<unsigned char>(word[0]);
  if (first >= kFirstBytes) return 0;
  for (uint8_t r : RulesByFirstByte()[first]) {
    const WordRule& rule = kWordRules[r];
    if (rule.prefix ? word.substr(0, rule.word.size()) == rule.word : word == rule.word) {
      kinds->chrome = kinds->chrome || rule.chrome;
      return rule.weight;
    }
  }
  return 0;
}

Marks MarksOf(const GumboNode* element) {
  Marks marks;
  GumboTag tag = html::Tag(element);
  // The page's html and body name the page: only a discussion counts.
  const bool page = tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY;
  // A word counts once however often the class and id repeat it; the
  // strongest boilerplate word and the strongest content word both count.
  float worst = 0, best = 0;
  WordKinds kinds;
  auto visit = [&](std::string_view word) {
    for (std::string_view w : kDiscussionWords) marks.discussion = marks.discussion || word == w;
    float w = WordWeight(word, &kinds);
    worst = std::min(worst, w);
    best = std::max(best, w);
  };
  std::string_view classes = html::Attr(element, "class");
  ForEachWord(classes, visit);
  ForEachWord(html::Attr(element, "id"), visit);
  if (page) return marks;
  marks.comments = kinds.comments;
  marks.reviews = kinds.reviews;
  marks.chrome = kinds.chrome;
  marks.hides = HidingClass(classes) || StyleHides(html::Attr(element, "style"));
  if (marks.hides) worst = std::min(worst, kHidingWeight);
  marks.tag_weight = TagWeight(tag);
  float weight = marks.tag_weight + RoleWeight(html::Attr(element, "role"));
  marks.chrome = marks.chrome || weight < 0;
  std::string_view itemprop = html::Attr(element, "itemprop");
  if (itemprop == "articleBody" || itemprop == "text") weight += 0.5f;
  else if (itemprop == "description" || itemprop == "reviewBody") weight += 0.2f;
  marks.named_weight = worst + best;
  marks.weight = std::clamp(weight + worst + best, kMinMark, kMaxMark);
  return marks;
}

}  // namespace quorvel::maincontent
