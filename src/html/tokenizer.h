// The light tokenizer of LimitMarkup and FlattenMarkup (limiter.h): text,
// start and end tags with their names and attribute counts, and the
// raw-text elements whose content holds no markup, in one pass and without
// building anything.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::html::internal {

bool IsWs(char c);
bool IsAlpha(char c);
char Lower(char c);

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

// The content kind of an element: its text is not markup unless kNone.
Raw RawKindOf(GumboTag tag);
// The element's name, for finding its end tag.
std::string_view RawName(GumboTag tag);

// The tokens of `s`, one at a time, as the HTML5 tokenizer would split
// them; attributes past `max_attributes` in one tag are counted, and where
// the first of them begins is kept.
class Scanner {
 public:
  explicit Scanner(std::string_view s, size_t max_attributes = static_cast<size_t>(-1))
      : s_(s), max_attributes_(max_attributes) {}

  size_t pos() const { return pos_; }
  // Whether "<![CDATA[" opens a CDATA section (only inside foreign content).
  void set_cdata_allowed(bool allowed) { cdata_allowed_ = allowed; }

  Token Next();

  // Consumes the content of a raw-text element named `name` up to its end
  // tag (which is left for Next) and returns the content's end.
  size_t SkipRaw(Raw raw, std::string_view name);

 private:
  bool StartsMarkup(size_t p) const;
  size_t AfterGreaterThan(size_t p) const;
  size_t CommentEnd(size_t p) const;

  // "</name" followed by white space, '/' or '>' at p, letters compared
  // ignoring ASCII case.
  bool MatchesEndTag(size_t p, std::string_view name) const;
  bool MatchesStartTag(size_t p, std::string_view name) const;

  // Script data with its escaped and double-escaped states.
  size_t ScriptEnd(size_t p) const;
  Token Tag(Kind kind, size_t name_begin);

  // A tag cut off by the end of the input is dropped by the tokenizer.
  Token Eof();

  std::string_view s_;
  size_t max_attributes_;
  size_t pos_ = 0;
  bool cdata_allowed_ = false;
};

}  // namespace quorvel::html::internal
