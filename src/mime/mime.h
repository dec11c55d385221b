// Media types with parameters (RFC 9110 syntax) and content sniffing (WHATWG
// MIME Sniffing) for responses without a Content-Type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace quorvel::mime {

struct MediaType {
  std::string type;  // "text/html", lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case
  // The value of parameter `name` (lower case), or nullptr.
  const std::string* Param(std::string_view name) const;
};

// Fails on bad syntax, a malformed parameter, or a parameter given twice
// with different values.
base::Result<MediaType> ParseMediaType(std::string_view value);
// The sniffed Content-Type of a body (looks at most at its first 512 bytes),
// e.g. "text/html; charset=utf-8", "application/pdf",
// "text/plain; charset=utf-8", "application/octet-stream".
std::string SniffContentType(std::string_view body);

}  // namespace quorvel::mime
