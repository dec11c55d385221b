// Counting text in code points, estimating tokens, and cutting text at the
// most natural boundary below a limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::textutil {

// Code points, each invalid UTF-8 byte counting as one.
int64_t RuneCount(std::string_view text);
// (sum of weights + 3) / 4, a weight being 1 for ASCII and 2 otherwise.
int64_t EstimateTokens(std::string_view text);

struct Truncation {
  std::string text;
  bool truncated = false;
};
// Cuts `text` to at most `limit` code points at a paragraph break, else a
// sentence end, else a word gap in the last two fifths, else exactly at the
// limit, and trims the result. Unchanged (and untrimmed) when it fits or when
// limit <= 0.
Truncation TruncateBoundary(std::string_view text, int64_t limit);

}  // namespace quorvel::textutil
