// Reading dates in the nine shapes pages and search engines use, and printing
// instants as RFC 3339 UTC with whole seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::dateutil {

// A point in time, UTC, nanosecond resolution. Seconds count from the Unix
// epoch (negative before it); nanos is in [0, 1e9).
struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

// The trimmed text read by the first of the nine layouts that consumes it
// whole; nullopt when none does.
std::optional<Instant> Parse(std::string_view text);
// RFC 3339 date-time alone (T, optional fraction, Z or +hh:mm). On failure
// `*error` says why (the wording is this parser's own).
std::optional<Instant> ParseRFC3339(std::string_view text, std::string* error);
// "2024-05-01T10:30:45Z"; the fraction is dropped, not rounded.
std::string Format(Instant instant);
// The wall clock, now.
Instant Now();

}  // namespace quorvel::dateutil
