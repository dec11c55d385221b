// Rejection accounting and the output budget: complete counts with bounded
// examples, and the response trimmed of optional detail until it meets its
// target, within kHardLimitBytes.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "research/research.h"

namespace quorvel::research {

inline constexpr int kMaxSizeEncodings = 16;     // before the size is said not to settle
inline constexpr int64_t kExcerptTrimStep = 256;  // characters an excerpt loses per trimming step

// Counts the rejection records by reason, keeps the first `examples` of
// them, and raises the truncated flags wherever something was cut.
void finalizeRejected(Response& response, int64_t examples);

// Measures the response and trims optional output while it exceeds
// `target_bytes`; fails when it still exceeds kHardLimitBytes with nothing
// optional left, or when it cannot be encoded.
base::Status applyOutputBudget(Response& response, int64_t target_bytes);

// The byte length of the response's JSON, found as a fixed point of
// outputBudget.returnedBytes (its own digits are part of the text).
base::Result<int64_t> responseJSONSize(Response& response);

// Removes one piece of optional output, in this order: the last rejection
// example; else the last date-evidence item, author, or excerpt text
// (shortened by kExcerptTrimStep characters, or emptied) of the last source
// that has one. False when nothing was left to remove.
bool trimOptionalOutput(Response& response);

// The response's JSON, exactly as the tool returns it.
base::Result<std::string> encodeResponse(const Response& response);

}  // namespace quorvel::research
