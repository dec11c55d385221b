/*
 * Looks up a header by linear scan, without copying its value.
 */
#include "http/client.h"

#include "unicode/unicode.h"

namespace quorvel::http {

const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    // Points into `headers`, so changing or destroying that vector can leave it dangling.
    if (unicode::EqualFoldAscii(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace quorvel::http
