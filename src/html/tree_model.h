// The model of an HTML5 tree builder's stacks that LimitMarkup (limiter.h)
// runs over the tokens: the depth a start tag would open, what the tag would
// close first, and the formatting elements the parser re-opens. Defined here
// in full, as the tokenizer is (tokenizer.h): the limiter's per-token loop
// must inline it.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "html/tokenizer.h"

namespace quorvel::html::internal {

// ---- tag classes, as the tree builder sorts them

inline bool IsVoid(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK:
    case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: case GUMBO_TAG_FRAME: case GUMBO_TAG_IMAGE:
      return true;
    default: return false;
  }
}

inline bool IsFormatting(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT: case GUMBO_TAG_I: case GUMBO_TAG_NOBR: case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default: return false;
  }
}

inline bool IsMarker(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_APPLET: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION: case GUMBO_TAG_TEMPLATE:
      return true;
    default: return false;
  }
}

inline bool IsHeading(GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; }

// Start tags that close an open p element.
inline bool ClosesP(GumboTag t) {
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
    case GUMBO_TAG_H6: case GUMBO_TAG_DIALOG:
      return true;
    default: return false;
  }
}

inline bool IsTableTag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP: case GUMBO_TAG_COL:
      return true;
    default: return false;
  }
}

// The HTML "special" category (the end-tag walk stops at these).
inline bool IsSpecial(GumboTag t) {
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
inline bool IsScopeBoundary(GumboTag t) {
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

inline bool IsIntegrationPoint(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_MI: case GUMBO_TAG_MO: case GUMBO_TAG_MN: case GUMBO_TAG_MS:
    case GUMBO_TAG_MTEXT: case GUMBO_TAG_ANNOTATION_XML: case GUMBO_TAG_FOREIGNOBJECT:
    case GUMBO_TAG_DESC: case GUMBO_TAG_TITLE:
      return true;
    default: return false;
  }
}

// HTML start tags that end foreign (SVG or MathML) content.
inline bool BreaksOutOfForeign(GumboTag t) {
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

// ---- the model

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

}  // namespace quorvel::html::internal
