/*
 * Measures UTF-8 text in code points and shortens it at a natural break. TruncateBoundary decodes
 * no more than `limit` code points, tries the paragraph, sentence and word searches in that order,
 * and re-encodes what lies before the first cut found. A search reports 0 when it has no cut,
 * which hands control to the next one. No state is kept between calls.
 */
#include "textutil/textutil.h"

#include <algorithm>
#include <vector>

#include "textutil/boundary.h"
#include "unicode/unicode.h"

namespace quorvel::textutil {

namespace {

bool IsSentenceMark(char32_t c) {
  switch (c) {
    case U'.': case U'!': case U'?': case 0x3002: case 0xFF01: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// Decodes at most `limit` code points of `text`.
std::vector<char32_t> DecodePrefix(std::string_view text, int64_t limit) {
  std::vector<char32_t> runes;
  // A code point takes at least one byte, so the text's size caps the reservation when the limit
  // is huge.
  runes.reserve(static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(text.size()))));
  for (size_t pos = 0; pos < text.size() && static_cast<int64_t>(runes.size()) < limit;) {
    runes.push_back(unicode::DecodeRune(text, pos));
  }
  return runes;
}

}  // namespace

namespace detail {

int64_t lastParagraphBoundary(std::span<const char32_t> prefix, int64_t minimum) {
  // Scanning code points equals scanning the rebuilt text for "\n\n": a line
  // feed is one byte and never part of another code point's encoding.
  for (size_t i = prefix.size(); i >= 2; --i) {
    if (prefix[i - 1] == U'\n' && prefix[i - 2] == U'\n') {
      int64_t cut = static_cast<int64_t>(i);
      // An earlier pair would cut even lower, so the search ends here when this one misses the
      // minimum.
      return cut >= minimum ? cut : 0;
    }
  }
  return 0;
}

int64_t lastSentenceBoundary(std::span<const char32_t> prefix, int64_t minimum) {
  int64_t last = static_cast<int64_t>(prefix.size()) - 1;
  for (int64_t i = last; i >= minimum && i >= 0; --i) {
    if (!IsSentenceMark(prefix[i])) continue;
    // The mark itself is kept: in "a. b" it sits at 1 and the cut is 2. The point in "a.b" is
    // passed over.
    if (i == last || unicode::IsSpace(prefix[i + 1])) return i + 1;
  }
  return 0;
}

int64_t lastWordBoundary(std::span<const char32_t> prefix, int64_t minimum) {
  for (int64_t i = static_cast<int64_t>(prefix.size()) - 1; i >= minimum && i >= 0; --i) {
    if (unicode::IsSpace(prefix[i])) return i;
  }
  return 0;
}

int64_t byteIndexToRuneIndex(std::string_view text, int64_t offset) {
  if (offset <= 0) return 0;
  return RuneCount(text.substr(0, static_cast<size_t>(std::min<int64_t>(offset, text.size()))));
}

}  // namespace detail

int64_t RuneCount(std::string_view text) {
  return static_cast<int64_t>(unicode::RuneCount(text));
}

int64_t EstimateTokens(std::string_view text) {
  int64_t weight = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      weight += 1;
    } else {
      unicode::DecodeRune(text, pos);
      weight += 2;
    }
  }
  // Rounds up: weight 5 gives 8 / 4 = 2, while weight 0 stays 0.
  return (weight + 3) / 4;
}

Truncation TruncateBoundary(std::string_view text, int64_t limit) {
  if (limit <= 0 || RuneCount(text) <= limit) return {std::string(text), false};

  std::vector<char32_t> prefix = DecodePrefix(text, limit);
  // Limit 10 gives 6, so a boundary that would lose more than about two fifths of the limit is
  // refused.
  int64_t minimum = limit * 3 / 5;
  int64_t cut = detail::lastParagraphBoundary(prefix, minimum);
  if (cut <= 0) cut = detail::lastSentenceBoundary(prefix, minimum);
  if (cut <= 0) cut = detail::lastWordBoundary(prefix, minimum);
  if (cut <= 0) cut = limit;

  std::string out = unicode::FromRunes(prefix.data(), static_cast<size_t>(cut));
  return {std::string(unicode::TrimSpace(out)), true};
}

}  // namespace quorvel::textutil
