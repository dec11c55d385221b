#include "html/limiter.h"

#include <gumbo.h>

#include <cstring>
#include <vector>

#include "html/gumbo_build.h"

namespace quorvel::html {
namespace {

// ---- a light tokenizer ----------------------------------------------------

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

enum class Kind { kText, kStart, kEnd, kOther, kEof };

struct Token {
  Kind kind = Kind::kEof;
  size_t begin = 0, end = 0;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  uint32_t hash = 0;  // FNV-1a of the lowered name, for unknown tags
  bool self_closing = false;
  size_t attributes = 0;  // attributes written in the tag, repeats included
  size_t cut = 0;         // where the attribute after max_attributes begins
};

enum class Raw { kNone, kRcdata, kRawtext, kScript, kPlaintext };

class Scanner {
 public:
  explicit Scanner(std::string_view s, size_t max_attributes = static_cast<size_t>(-1))
      : s_(s), max_attributes_(max_attributes) {}

  size_t pos() const { return pos_; }
  // Whether "<![CDATA[" opens a CDATA section (only inside foreign content).
  void set_cdata_allowed(bool allowed) { cdata_allowed_ = allowed; }

  Token Next() {
    Token t;
    t.begin = pos_;
    if (pos_ >= s_.size()) return t;
    if (!StartsMarkup(pos_)) {
      size_t p = pos_;
      for (;;) {
        p = s_.find('<', p + 1);
        if (p == std::string_view::npos) {
          p = s_.size();
          break;
        }
        if (StartsMarkup(p)) break;
      }
      t.kind = Kind::kText;
      t.end = pos_ = p;
      return t;
    }
    char c = s_[pos_ + 1];
    if (c == '!') {
      t.kind = Kind::kOther;
      if (s_.compare(pos_, 4, "<!--") == 0) {
        t.end = pos_ = CommentEnd(pos_ + 4);
      } else if (cdata_allowed_ && s_.compare(pos_, 9, "<![CDATA[") == 0) {
        size_t close = s_.find("]]>", pos_ + 9);
        t.kind = Kind::kText;
        t.end = pos_ = close == std::string_view::npos ? s_.size() : close + 3;
      } else {
        t.end = pos_ = AfterGreaterThan(pos_ + 2);
      }
      return t;
    }
    if (c == '?') {
      t.kind = Kind::kOther;
      t.end = pos_ = AfterGreaterThan(pos_ + 2);
      return t;
    }
    if (c == '/') {
      if (pos_ + 2 < s_.size() && IsAlpha(s_[pos_ + 2])) return Tag(Kind::kEnd, pos_ + 2);
      t.kind = Kind::kOther;
      t.end = pos_ = (pos_ + 2 < s_.size() && s_[pos_ + 2] == '>') ? pos_ + 3 : AfterGreaterThan(pos_ + 2);
      return t;
    }
    return Tag(Kind::kStart, pos_ + 1);
  }

  // Consumes the content of a raw-text element named `name` up to its end
  // tag (which is left for Next) and returns the content's end.
  size_t SkipRaw(Raw raw, std::string_view name) {
    switch (raw) {
      case Raw::kNone: return pos_;
      case Raw::kPlaintext: return pos_ = s_.size();
      case Raw::kScript: return pos_ = ScriptEnd(pos_);
      default: break;
    }
    for (size_t p = pos_;; ++p) {
      p = s_.find("</", p);
      if (p == std::string_view::npos) return pos_ = s_.size();
      if (MatchesEndTag(p, name)) return pos_ = p;
    }
  }

 private:
  bool StartsMarkup(size_t p) const {
    if (s_[p] != '<' || p + 1 >= s_.size()) return false;
    char c = s_[p + 1];
    if (IsAlpha(c) || c == '!' || c == '?') return true;
    return c == '/' && p + 2 < s_.size();
  }

  size_t AfterGreaterThan(size_t p) const {
    size_t gt = s_.find('>', p);
    return gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  size_t CommentEnd(size_t p) const {
    if (p < s_.size() && s_[p] == '>') return p + 1;
    if (s_.compare(p, 2, "->") == 0) return p + 2;
    for (;; ++p) {
      p = s_.find("--", p);
      if (p == std::string_view::npos) return s_.size();
      size_t q = p + 2;
      while (q < s_.size() && s_[q] == '-') ++q;  // "--->" closes too
      if (q < s_.size() && s_[q] == '>') return q + 1;
      if (s_.compare(q, 2, "!>") == 0) return q + 2;
      p = q - 1;
    }
  }

  // "</name" followed by white space, '/' or '>' at p, letters compared
  // ignoring ASCII case.
  bool MatchesEndTag(size_t p, std::string_view name) const {
    size_t q = p + 2;
    if (q >= s_.size() || s_.size() - q <= name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (Lower(s_[q + i]) != name[i]) return false;
    }
    char after = s_[q + name.size()];
    return IsWs(after) || after == '/' || after == '>';
  }
  bool MatchesStartTag(size_t p, std::string_view name) const {
    size_t q = p + 1;
    if (q >= s_.size() || s_.size() - q <= name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (Lower(s_[q + i]) != name[i]) return false;
    }
    char after = s_[q + name.size()];
    return IsWs(after) || after == '/' || after == '>';
  }

  // Script data with its escaped and double-escaped states.
  size_t ScriptEnd(size_t p) const {
    enum { kData, kEscaped, kDoubleEscaped } state = kData;
    int dashes = 0;
    while (p < s_.size()) {
      char c = s_[p];
      if (state == kData) {
        if (c == '<') {
          if (MatchesEndTag(p, "script")) return p;
          if (s_.compare(p, 4, "<!--") == 0) {
            state = kEscaped;
            dashes = 2;
            p += 4;
            continue;
          }
        }
        ++p;
        continue;
      }
      if (c == '-') {
        ++dashes;
        ++p;
        continue;
      }
      if (c == '>' && dashes >= 2) {
        state = kData;
        dashes = 0;
        ++p;
        continue;
      }
      dashes = 0;
      if (c == '<') {
        if (state == kEscaped) {
          if (MatchesEndTag(p, "script")) return p;
          if (MatchesStartTag(p, "script")) {
            state = kDoubleEscaped;
            p += 7;
            continue;
          }
        } else if (MatchesEndTag(p, "script")) {
          state = kEscaped;
          p += 8;
          continue;
        }
      }
      ++p;
    }
    return s_.size();
  }

  Token Tag(Kind kind, size_t name_begin) {
    Token t;
    t.begin = pos_;
    size_t p = name_begin;
    char name[32];
    size_t name_len = 0;
    uint32_t hash = 2166136261u;
    while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '/' && s_[p] != '>') {
      char c = Lower(s_[p]);
      if (name_len < sizeof name) name[name_len] = c;
      ++name_len;
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
      ++p;
    }
    // Attributes: only their extent matters.
    for (;;) {
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      char c = s_[p];
      if (c == '>') {
        ++p;
        break;
      }
      if (c == '/') {
        ++p;
        if (p < s_.size() && s_[p] == '>') {
          t.self_closing = true;
          ++p;
          break;
        }
        continue;
      }
      if (t.attributes++ == max_attributes_) t.cut = p;
      ++p;  // the first character of a name may be anything, '=' included
      while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=') ++p;
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      if (s_[p] != '=') continue;
      ++p;
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      if (s_[p] == '"' || s_[p] == '\'') {
        size_t close = s_.find(s_[p], p + 1);
        if (close == std::string_view::npos) return Eof();
        p = close + 1;
      } else {
        while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '>') ++p;
      }
    }
    t.kind = kind;
    t.end = pos_ = p;
    t.tag = name_len <= sizeof name ? gumbo_tagn_enum(name, static_cast<unsigned>(name_len))
                                    : GUMBO_TAG_UNKNOWN;
    t.hash = t.tag == GUMBO_TAG_UNKNOWN ? hash : 0;
    return t;
  }

  // A tag cut off by the end of the input is dropped by the tokenizer.
  Token Eof() {
    Token t;
    t.kind = Kind::kOther;
    t.begin = pos_;
    t.end = pos_ = s_.size();
    return t;
  }

  std::string_view s_;
  size_t max_attributes_;
  size_t pos_ = 0;
  bool cdata_allowed_ = false;
};

// ---- tag classes ----------------------------------------------------------

bool IsVoid(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK:
    case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: case GUMBO_TAG_FRAME: case GUMBO_TAG_IMAGE:
      return true;
    default: return IsVoidInThisBuild(t);
  }
}

bool IsFormatting(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT: case GUMBO_TAG_I: case GUMBO_TAG_NOBR: case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default: return false;
  }
}

bool IsMarker(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_APPLET: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION: case GUMBO_TAG_TEMPLATE:
      return true;
    default: return false;
  }
}

bool IsHeading(GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; }

// Start tags that close an open p element.
bool ClosesP(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL: case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING: case GUMBO_TAG_FORM: case GUMBO_TAG_HR: case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return true;
    default: return ClosesPInThisBuild(t);
  }
}

bool IsTableTag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP: case GUMBO_TAG_COL:
      return true;
    default: return false;
  }
}

// The HTML "special" category (the end-tag walk stops at these).
bool IsSpecial(GumboTag t) {
  if (IsHeading(t) || IsVoid(t) || IsTableTag(t) || ClosesP(t)) return true;
  switch (t) {
    case GUMBO_TAG_APPLET: case GUMBO_TAG_BODY: case GUMBO_TAG_BUTTON: case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_HEAD: case GUMBO_TAG_HTML: case GUMBO_TAG_IFRAME: case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_SELECT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
      return true;
    default: return false;
  }
}

// Elements that end the default "in scope" search (the union of the
// HTML, MathML and SVG scope markers).
bool IsScopeBoundary(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_APPLET: case GUMBO_TAG_CAPTION: case GUMBO_TAG_HTML: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_MI: case GUMBO_TAG_MO: case GUMBO_TAG_MN:
    case GUMBO_TAG_MS: case GUMBO_TAG_MTEXT: case GUMBO_TAG_ANNOTATION_XML:
    case GUMBO_TAG_FOREIGNOBJECT: case GUMBO_TAG_DESC: case GUMBO_TAG_TITLE:
      return true;
    default: return false;
  }
}

bool IsIntegrationPoint(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_MI: case GUMBO_TAG_MO: case GUMBO_TAG_MN: case GUMBO_TAG_MS:
    case GUMBO_TAG_MTEXT: case GUMBO_TAG_ANNOTATION_XML: case GUMBO_TAG_FOREIGNOBJECT:
    case GUMBO_TAG_DESC: case GUMBO_TAG_TITLE:
      return true;
    default: return false;
  }
}

// HTML start tags that end foreign (SVG or MathML) content.
bool BreaksOutOfForeign(GumboTag t) {
  if (IsHeading(t)) return true;
  switch (t) {
    case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR: case GUMBO_TAG_CENTER: case GUMBO_TAG_CODE: case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_EM:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_HEAD: case GUMBO_TAG_HR: case GUMBO_TAG_I:
    case GUMBO_TAG_IMG: case GUMBO_TAG_LI: case GUMBO_TAG_LISTING: case GUMBO_TAG_MENU:
    case GUMBO_TAG_META: case GUMBO_TAG_NOBR: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_RUBY: case GUMBO_TAG_S: case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN: case GUMBO_TAG_STRONG: case GUMBO_TAG_STRIKE: case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE: case GUMBO_TAG_TT: case GUMBO_TAG_U:
    case GUMBO_TAG_UL: case GUMBO_TAG_VAR:
      return true;
    default: return false;
  }
}

Raw RawKindOf(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TITLE: case GUMBO_TAG_TEXTAREA: return Raw::kRcdata;
    case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
      return Raw::kRawtext;
    case GUMBO_TAG_SCRIPT: return Raw::kScript;
    case GUMBO_TAG_PLAINTEXT: return Raw::kPlaintext;
    default: return Raw::kNone;
  }
}

// ---- a model of the tree builder's stacks ---------------------------------

// Open elements and active formatting elements, kept so that the modelled
// stack is never shallower than the parser's: where the parser's behaviour
// depends on more than the model knows, the model keeps elements open.
class TreeModel {
 public:
  struct Open {
    GumboTag tag;
    uint32_t hash;
    bool foreign;
    int fmt;  // index into the formatting list, or -1
  };

  explicit TreeModel(size_t max_formatting) : max_formatting_(max_formatting) {}

  size_t depth() const { return stack_.size(); }
  uint64_t reopened() const { return reopened_; }
  bool formatting_overflow() const { return formatting_overflow_; }

  bool InForeign() const {
    return !stack_.empty() && stack_.back().foreign && !IsIntegrationPoint(stack_.back().tag);
  }

  // Depth after the start tag, and what the tag would do, without doing it.
  struct Plan {
    bool ignore = false;      // the parser drops the tag
    bool foreign = false;
    size_t keep = 0;          // stack size after implicit closing
    size_t reopen = 0;        // formatting elements re-opened first
    int implied = 0;          // table wrappers opened first (tbody, tr)
    bool push = false;
    size_t depth_after = 0;
  };

  Plan PlanStart(const Token& t) const {
    Plan plan;
    plan.keep = stack_.size();
    GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY) {
      plan.ignore = true;
      plan.depth_after = stack_.size();
      return plan;
    }
    size_t keep = stack_.size();
    if (InForeign() && BreaksOutOfForeign(tag)) {
      while (keep > 0 && stack_[keep - 1].foreign && !IsIntegrationPoint(stack_[keep - 1].tag)) --keep;
    }
    bool parent_foreign = keep > 0 && stack_[keep - 1].foreign && !IsIntegrationPoint(stack_[keep - 1].tag);
    if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH || parent_foreign) {
      plan.foreign = true;
      plan.keep = keep;
      plan.push = !t.self_closing;
      plan.depth_after = keep + (plan.push ? 1 : 0);
      return plan;
    }
    if (ClosesP(tag)) keep = CloseP(keep);
    if (IsHeading(tag) && keep > 0 && IsHeading(stack_[keep - 1].tag)) --keep;
    if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) keep = CloseListItem(tag, keep);
    if ((tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) && keep > 0 &&
        stack_[keep - 1].tag == GUMBO_TAG_OPTION) {
      --keep;
    }
    if (tag == GUMBO_TAG_BUTTON) {
      size_t at = FindInScope(keep, GUMBO_TAG_BUTTON, 0);
      if (at != kNone) keep = at;
    }
    if (tag == GUMBO_TAG_A) {
      int a = LastInSection(GUMBO_TAG_A, 0);
      if (a >= 0 && list_[a].open >= 0 && static_cast<size_t>(list_[a].open) + 1 == keep) --keep;
    }
    if (IsTableTag(tag) && tag != GUMBO_TAG_TABLE) {
      if (!PlanTablePart(tag, &keep, &plan.implied)) {
        plan.ignore = true;
        plan.depth_after = stack_.size();
        return plan;
      }
    }
    plan.keep = keep;
    if (!ClosesP(tag) && !IsTableTag(tag)) plan.reopen = ReopenCount(keep);
    plan.push = !IsVoid(tag);
    plan.depth_after = keep + plan.reopen + plan.implied + (plan.push ? 1 : 0);
    return plan;
  }

  void ApplyStart(const Token& t, const Plan& plan) {
    if (plan.ignore) return;
    PopTo(plan.keep);
    if (plan.foreign) {
      if (plan.push) stack_.push_back(Open{t.tag, t.hash, true, -1});
      return;
    }
    Reopen(plan.reopen);
    if (plan.implied >= 2) stack_.push_back(Open{GUMBO_TAG_TBODY, 0, false, -1});
    if (plan.implied >= 1) stack_.push_back(Open{GUMBO_TAG_TR, 0, false, -1});
    if (t.tag == GUMBO_TAG_A) {
      int a = LastInSection(GUMBO_TAG_A, 0);
      if (a >= 0 && list_[a].open < 0) RemoveFromList(a);
    }
    if (!plan.push) return;
    stack_.push_back(Open{t.tag, t.hash, false, -1});
    if (IsMarker(t.tag)) {
      list_.push_back(Fmt{GUMBO_TAG_UNKNOWN, 0, -1, true});
    } else if (IsFormatting(t.tag)) {
      if (SectionSize() >= max_formatting_) formatting_overflow_ = true;
      list_.push_back(Fmt{t.tag, 0, static_cast<int>(stack_.size() - 1), false});
      stack_.back().fmt = static_cast<int>(list_.size() - 1);
    }
  }

  void EndTag(const Token& t) {
    GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY) return;
    if (tag == GUMBO_TAG_BR) {  // read as <br>
      Reopen(ReopenCount(stack_.size()));
      return;
    }
    if (IsFormatting(tag) && !InForeign()) {
      int entry = LastInSection(tag, 0);
      if (entry >= 0) {
        EndFormatting(entry);
        return;
      }
    }
    if (IsSpecial(tag) && !InForeign()) {
      size_t at = IsTableTag(tag) ? FindTablePart(tag) : FindInScope(stack_.size(), tag, t.hash);
      if (at != kNone) PopTo(at);
      return;
    }
    // Any other end tag: the nearest element of that name, unless a special
    // element comes first.
    for (size_t i = stack_.size(); i > 0; --i) {
      const Open& e = stack_[i - 1];
      if (e.tag == tag && e.hash == t.hash) {
        PopTo(i - 1);
        return;
      }
      if (!e.foreign && IsSpecial(e.tag)) return;
      if (e.foreign && IsIntegrationPoint(e.tag)) return;
    }
  }

  void Text() { Reopen(ReopenCount(stack_.size())); }

  // True when an element with this name is open (phantom end-tag matching).
  bool HasOpen(GumboTag tag, uint32_t hash) const {
    for (size_t i = stack_.size(); i > 0; --i) {
      if (stack_[i - 1].tag == tag && stack_[i - 1].hash == hash) return true;
    }
    return false;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Fmt {
    GumboTag tag;
    uint32_t hash;
    int open;  // index into the stack, or -1 when not open
    bool marker;
  };

  // Stack size after closing a p element in button scope.
  size_t CloseP(size_t keep) const {
    for (size_t i = keep; i > 0; --i) {
      const Open& e = stack_[i - 1];
      if (e.tag == GUMBO_TAG_P && !e.foreign) return i - 1;
      if (IsScopeBoundary(e.tag) || e.tag == GUMBO_TAG_BUTTON || e.foreign) return keep;
    }
    return keep;
  }

  size_t CloseListItem(GumboTag tag, size_t keep) const {
    for (size_t i = keep; i > 0; --i) {
      const Open& e = stack_[i - 1];
      if (e.foreign) return keep;
      bool match = tag == GUMBO_TAG_LI ? e.tag == GUMBO_TAG_LI
                                       : (e.tag == GUMBO_TAG_DD || e.tag == GUMBO_TAG_DT);
      if (match) return i - 1;
      if (IsSpecial(e.tag) && e.tag != GUMBO_TAG_ADDRESS && e.tag != GUMBO_TAG_DIV &&
          e.tag != GUMBO_TAG_P) {
        return keep;
      }
    }
    return keep;
  }

  // Index of the element `tag` when it is in scope below `keep`.
  size_t FindInScope(size_t keep, GumboTag tag, uint32_t hash) const {
    for (size_t i = keep; i > 0; --i) {
      const Open& e = stack_[i - 1];
      bool match = IsHeading(tag) ? IsHeading(e.tag) : (e.tag == tag && e.hash == hash);
      if (match && !e.foreign) return i - 1;
      if (IsScopeBoundary(e.tag)) return kNone;
      if (tag == GUMBO_TAG_P && e.tag == GUMBO_TAG_BUTTON) return kNone;
      if (tag == GUMBO_TAG_LI && (e.tag == GUMBO_TAG_OL || e.tag == GUMBO_TAG_UL)) return kNone;
    }
    return kNone;
  }

  // Index of the table part closed by an end tag of a table element; the
  // search passes through cells and rows, which the parser closes first.
  size_t FindTablePart(GumboTag tag) const {
    for (size_t i = stack_.size(); i > 0; --i) {
      const Open& e = stack_[i - 1];
      if (e.foreign || e.tag == GUMBO_TAG_HTML || e.tag == GUMBO_TAG_TEMPLATE) return kNone;
      if (e.tag == tag) return i - 1;
      if (e.tag == GUMBO_TAG_TABLE) return kNone;
    }
    return kNone;
  }

  // Implicit closing and wrappers for a table part start tag. False when
  // no table is open (the parser ignores the tag).
  bool PlanTablePart(GumboTag tag, size_t* keep, int* implied) const {
    for (size_t i = *keep; i > 0; --i) {
      const Open& e = stack_[i - 1];
      if (e.foreign || e.tag == GUMBO_TAG_TEMPLATE || e.tag == GUMBO_TAG_HTML) {
        return HasTable(i);
      }
      GumboTag et = e.tag;
      bool section = et == GUMBO_TAG_TBODY || et == GUMBO_TAG_THEAD || et == GUMBO_TAG_TFOOT;
      switch (tag) {
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
          if (et == GUMBO_TAG_TD || et == GUMBO_TAG_TH) {
            *keep = i - 1;
            return true;
          }
          if (et == GUMBO_TAG_TR) return *keep = i, true;
          if (section) return *keep = i, *implied = 1, true;
          if (et == GUMBO_TAG_TABLE) return *keep = i, *implied = 2, true;
          break;
        case GUMBO_TAG_TR:
          if (section) return *keep = i, true;
          if (et == GUMBO_TAG_TABLE) return *keep = i, *implied = 1, true;
          if (et == GUMBO_TAG_TR) return *keep = i - 1, true;
          break;
        default:  // tbody, thead, tfoot, caption, colgroup, col
          if (et == GUMBO_TAG_TABLE) return *keep = i, true;
          break;
      }
    }
    return false;
  }

  bool HasTable(size_t below) const {
    for (size_t i = below; i > 0; --i) {
      if (stack_[i - 1].tag == GUMBO_TAG_TABLE && !stack_[i - 1].foreign) return true;
    }
    return false;
  }

  void PopTo(size_t size) {
    while (stack_.size() > size) {
      Open& e = stack_.back();
      if (e.fmt >= 0) list_[e.fmt].open = -1;
      bool marker = !e.foreign && IsMarker(e.tag);
      stack_.pop_back();
      if (marker) ClearToMarker();
    }
  }

  void ClearToMarker() {
    while (!list_.empty()) {
      Fmt f = list_.back();
      list_.pop_back();
      if (f.open >= 0) stack_[f.open].fmt = -1;
      if (f.marker) break;
    }
  }

  size_t SectionSize() const {
    size_t n = 0;
    for (size_t i = list_.size(); i > 0 && !list_[i - 1].marker; --i) ++n;
    return n;
  }

  int LastInSection(GumboTag tag, uint32_t hash) const {
    for (size_t i = list_.size(); i > 0; --i) {
      if (list_[i - 1].marker) return -1;
      if (list_[i - 1].tag == tag && list_[i - 1].hash == hash) return static_cast<int>(i - 1);
    }
    return -1;
  }

  void RemoveFromList(int index) {
    if (list_[index].open >= 0) stack_[list_[index].open].fmt = -1;
    list_.erase(list_.begin() + index);
    for (size_t i = index; i < list_.size(); ++i) {
      if (list_[i].open >= 0) stack_[list_[i].open].fmt = static_cast<int>(i);
    }
  }

  // The adoption agency, where its outcome is certain; otherwise the model
  // leaves both stacks as they are.
  void EndFormatting(int entry) {
    int open = list_[entry].open;
    if (open < 0) {
      RemoveFromList(entry);
      return;
    }
    for (size_t i = stack_.size(); i > static_cast<size_t>(open) + 1; --i) {
      const Open& e = stack_[i - 1];
      if (e.foreign || IsScopeBoundary(e.tag) || IsSpecial(e.tag)) return;
    }
    RemoveFromList(entry);
    PopTo(static_cast<size_t>(open));
  }

  // Formatting elements the parser re-opens when the stack has size `keep`.
  size_t ReopenCount(size_t keep) const {
    size_t n = 0;
    for (size_t i = list_.size(); i > 0; --i) {
      const Fmt& f = list_[i - 1];
      if (f.marker || (f.open >= 0 && static_cast<size_t>(f.open) < keep)) break;
      ++n;
    }
    return n;
  }

  void Reopen(size_t count) {
    for (size_t i = list_.size() - count; i < list_.size(); ++i) {
      stack_.push_back(Open{list_[i].tag, list_[i].hash, false, static_cast<int>(i)});
      list_[i].open = static_cast<int>(stack_.size() - 1);
    }
    reopened_ += count;
  }

  size_t max_formatting_;
  std::vector<Open> stack_;
  std::vector<Fmt> list_;
  uint64_t reopened_ = 0;
  bool formatting_overflow_ = false;
};

void AppendEscapedLt(std::string& out, std::string_view text, std::string_view lt) {
  size_t start = 0;
  for (size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', start)) {
    out.append(text.substr(start, p - start));
    out.append(lt);
    start = p + 1;
  }
  out.append(text.substr(start));
}

bool ContainsNoCase(std::string_view s, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && Lower(s[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

std::string_view RawName(GumboTag tag) { return gumbo_normalized_tagname(tag); }

}  // namespace

LimitedMarkup LimitMarkup(std::string_view text, const MarkupLimits& limits) {
  Scanner scanner(text, limits.max_attributes);
  TreeModel model(static_cast<size_t>(limits.max_formatting));
  struct Phantom {
    GumboTag tag;
    uint32_t hash;
  };
  std::vector<Phantom> phantoms;
  std::string out;
  size_t copied = 0;  // text[copied, ...) is not yet in out
  bool capped = false;
  uint64_t work = 0;
  const auto max_depth = static_cast<size_t>(limits.max_depth);

  auto drop = [&](size_t begin, size_t end) {
    if (!capped) {
      capped = true;
      out.reserve(text.size());
    }
    out.append(text.substr(copied, begin - copied));
    copied = end;
  };
  auto flatten = [&] { return LimitedMarkup{LimitAction::kFlattened, FlattenMarkup(text)}; };
  // The parser checks every attribute against the tag's earlier ones, and
  // merges the attributes of repeated html and body tags into the first.
  auto cut_attributes = [&](const Token& t) {
    if (t.attributes <= limits.max_attributes) return;
    drop(t.begin, t.end);
    out.append(text.substr(t.begin, t.cut - t.begin));
    out.append(t.self_closing ? "/>" : ">");
  };
  size_t root_attributes = 0;

  for (;;) {
    // Every tag costs the model (and the parser) up to the depth of the
    // stack; past the budget the page cannot be an ordinary one.
    if (work > limits.max_work || model.reopened() > limits.max_reopened ||
        model.formatting_overflow()) {
      return flatten();
    }
    scanner.set_cdata_allowed(model.InForeign());
    Token t = scanner.Next();
    if (t.kind == Kind::kEof) break;
    if (t.kind == Kind::kText) {
      model.Text();
    } else if (t.kind == Kind::kEnd) {
      work += model.depth();
      if (!phantoms.empty()) {
        if (phantoms.back().tag == t.tag && phantoms.back().hash == t.hash) {
          phantoms.pop_back();
          drop(t.begin, t.end);
          continue;
        }
        if (!model.HasOpen(t.tag, t.hash)) {
          drop(t.begin, t.end);
          continue;
        }
        phantoms.clear();
      }
      model.EndTag(t);
      cut_attributes(t);
    } else if (t.kind == Kind::kStart) {
      work += model.depth();
      if (t.tag == GUMBO_TAG_HTML || t.tag == GUMBO_TAG_BODY) {
        root_attributes += t.attributes;
        if (root_attributes > limits.max_attributes) {
          drop(t.begin, t.end);
          continue;
        }
      }
      TreeModel::Plan plan = model.PlanStart(t);
      Raw raw = plan.foreign ? Raw::kNone : RawKindOf(t.tag);
      if (plan.depth_after > max_depth && !plan.ignore) {
        // Too deep: the element and everything it holds is left out of the
        // structure (its text stays, in the element at the limit).
        size_t end = t.end;
        if (raw != Raw::kNone) {
          scanner.SkipRaw(raw, RawName(t.tag));
          Token close = scanner.Next();  // the raw element's end tag, if any
          end = close.kind == Kind::kEof ? text.size() : close.end;
        } else if (plan.push) {
          phantoms.push_back(Phantom{t.tag, t.hash});
        }
        drop(t.begin, end);
        continue;
      }
      model.ApplyStart(t, plan);
      cut_attributes(t);
      if (raw != Raw::kNone && plan.push) scanner.SkipRaw(raw, RawName(t.tag));
    }
  }
  if (!capped) return LimitedMarkup{};
  out.append(text.substr(copied));
  return LimitedMarkup{LimitAction::kCapped, std::move(out)};
}

std::string FlattenMarkup(std::string_view text) {
  Scanner scanner(text);
  std::string out;
  out.reserve(text.size());
  for (;;) {
    Token t = scanner.Next();
    if (t.kind == Kind::kEof) break;
    std::string_view piece = text.substr(t.begin, t.end - t.begin);
    if (t.kind == Kind::kText) {
      out.append(piece);
      continue;
    }
    if (t.kind != Kind::kStart) {
      out.push_back('\n');
      continue;
    }
    Raw raw = RawKindOf(t.tag);
    if (raw != Raw::kNone) {
      size_t content_begin = scanner.pos();
      size_t content_end = scanner.SkipRaw(raw, RawName(t.tag));
      std::string_view content = text.substr(content_begin, content_end - content_begin);
      if (t.tag == GUMBO_TAG_TITLE) {
        out.append("<title>");
        AppendEscapedLt(out, content, "&lt;");
        out.append("</title>");
      } else if (t.tag == GUMBO_TAG_SCRIPT && ContainsNoCase(piece, "ld+json")) {
        out.append(piece);
        AppendEscapedLt(out, content, "\\u003c");  // the same character inside JSON strings
        out.append("</script>");
      }
      out.push_back('\n');
      continue;
    }
    switch (t.tag) {
      case GUMBO_TAG_META:
      case GUMBO_TAG_LINK:
        out.append(piece);
        break;
      case GUMBO_TAG_TIME:
        out.append(piece);
        out.append("</time>");
        break;
      default:
        out.push_back('\n');
        break;
    }
  }
  return out;
}

}  // namespace quorvel::html
