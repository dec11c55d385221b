// ParseMediaType and SniffContentType never crash; a parsed type is lower
// case "type/subtype" with lower-case, distinct parameter names; sniffing
// reads no more than 512 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::mime;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = ParseMediaType(text);
  if (got.ok()) {
    const MediaType& mt = *got;
    size_t slash = mt.type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == mt.type.size()) std::abort();
    for (char c : mt.type) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    for (size_t i = 0; i < mt.params.size(); ++i) {
      if (mt.params[i].first.empty()) std::abort();
      for (char c : mt.params[i].first) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
      for (size_t k = 0; k < i; ++k) {
        if (mt.params[k].first == mt.params[i].first) std::abort();
      }
    }
  }
  std::string sniffed = SniffContentType(text);
  if (sniffed.empty()) std::abort();
  if (size > 512 && SniffContentType(text.substr(0, 512)) != sniffed) std::abort();
  return 0;
}
