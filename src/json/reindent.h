// JSON checks and re-indentation done on tokens, never through a parsed value,
// so numbers, escapes and member order survive byte for byte; and a decoder
// into general values with a bounded nesting depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quorvel::json {

// True when `data` is exactly one JSON value, surrounding white space allowed.
bool Valid(std::string_view data);
// The value re-indented: two blanks per level, one member or element per
// line, ": " after names, empty {} and [] kept on one line. Fails on invalid
// JSON.
base::Result<std::string> Reindent(std::string_view data);

// Indentation grows with depth times lines: 20 KB of nested brackets re-indent
// to hundreds of megabytes. This form checks the whole document but writes at
// most `max_bytes` bytes (never ending inside a UTF-8 sequence), saying when
// it stopped early. 4 * (n + 1) bytes always hold more than n code points
// whenever the full output does.
struct Reindented {
  std::string text;
  bool truncated = false;
};
base::Result<Reindented> ReindentLimited(std::string_view data, size_t max_bytes);

inline constexpr int kMaxDepth = 10000;
// Decodes one JSON document; fails on invalid JSON or nesting deeper than
// `max_depth`. Never recurses on the document's depth.
base::Result<nlohmann::json> Decode(std::string_view data, int max_depth = kMaxDepth);

}  // namespace quorvel::json
