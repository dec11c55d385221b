// The model of an HTML5 tree builder's stacks that LimitMarkup (limiter.h)
// runs over the tokens: the depth a start tag would open, what the tag would
// close first, and the formatting elements the parser re-opens.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "html/tokenizer.h"

namespace quorvel::html::internal {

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

  bool InForeign() const;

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

  Plan PlanStart(const Token& t) const;
  void ApplyStart(const Token& t, const Plan& plan);
  void EndTag(const Token& t);

  void Text() { Reopen(ReopenCount(stack_.size())); }

  // True when an element with this name is open (phantom end-tag matching).
  bool HasOpen(GumboTag tag, uint32_t hash) const;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Fmt {
    GumboTag tag;
    uint32_t hash;
    int open;  // index into the stack, or -1 when not open
    bool marker;
  };

  // Stack size after closing a p element in button scope.
  size_t CloseP(size_t keep) const;
  size_t CloseListItem(GumboTag tag, size_t keep) const;

  // Index of the element `tag` when it is in scope below `keep`.
  size_t FindInScope(size_t keep, GumboTag tag, uint32_t hash) const;

  // Index of the table part closed by an end tag of a table element; the
  // search passes through cells and rows, which the parser closes first.
  size_t FindTablePart(GumboTag tag) const;

  // Implicit closing and wrappers for a table part start tag. False when
  // no table is open (the parser ignores the tag).
  bool PlanTablePart(GumboTag tag, size_t* keep, int* implied) const;
  bool HasTable(size_t below) const;
  void PopTo(size_t size);
  void ClearToMarker();
  size_t SectionSize() const;
  int LastInSection(GumboTag tag, uint32_t hash) const;
  void RemoveFromList(int index);

  // The adoption agency, where its outcome is certain; otherwise the model
  // leaves both stacks as they are.
  void EndFormatting(int entry);

  // Formatting elements the parser re-opens when the stack has size `keep`.
  size_t ReopenCount(size_t keep) const;
  void Reopen(size_t count);

  size_t max_formatting_;
  std::vector<Open> stack_;
  std::vector<Fmt> list_;
  uint64_t reopened_ = 0;
  bool formatting_overflow_ = false;
};

}  // namespace quorvel::html::internal
