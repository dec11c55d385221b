/*
 * Scans the headers in order and returns a pointer into the Response itself, which dangles once
 * that header list changes or is destroyed.
 */
#include "http/client.h"

#include <cctype>

namespace quorvel::http {

const std::string* Response::FindHeader(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      // The casts are needed because std::tolower is undefined for negative char values.
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &h.value;
  }
  return nullptr;
}

}  // namespace quorvel::http
