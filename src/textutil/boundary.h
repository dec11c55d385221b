// The boundary searches behind TruncateBoundary, exposed for tests. Positions
// and minima count code points of the prefix being cut.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::textutil::detail {

// Cut position just behind the last "\n\n" of `prefix` when that position is
// at least `minimum`; 0 otherwise.
int64_t lastParagraphBoundary(std::span<const char32_t> prefix, int64_t minimum);
// i + 1 for the last i >= minimum holding a sentence mark (".!?。！？") that
// ends the prefix or is followed by white space; 0 when there is none.
int64_t lastSentenceBoundary(std::span<const char32_t> prefix, int64_t minimum);
// The last i >= minimum holding white space; 0 when there is none (white
// space at position 0 counts as none).
int64_t lastWordBoundary(std::span<const char32_t> prefix, int64_t minimum);
// Code points in the first `offset` bytes of `text` (offset clamped to its
// size).
int64_t byteIndexToRuneIndex(std::string_view text, int64_t offset);

}  // namespace quorvel::textutil::detail
