// The moment by which an exchange must be over, on the monotonic clock: one
// value handed from step to step (name lookups, connection, body), so that
// every step counts against the same time limit.
#pragma once

#include <chrono>

namespace quorvel::base {

using Deadline = std::chrono::steady_clock::time_point;

// No limit at all.
inline constexpr Deadline kNoDeadline = Deadline::max();

// The moment `timeout` from now; kNoDeadline for a zero or negative timeout.
inline Deadline DeadlineAfter(std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return kNoDeadline;
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<Deadline::duration>(timeout);
}

}  // namespace quorvel::base
