// Test helper: the JSON text with the white space between tokens removed, so
// two layouts of the same document compare equal.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::json::testing {

inline std::string StripOutsideStrings(std::string_view s) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) {
        out += s[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      in_string = c == '"';
    }
  }
  return out;
}

}  // namespace quorvel::json::testing
