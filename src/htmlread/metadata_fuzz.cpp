// Fuzzes extractHTMLMetadata: any bytes as an HTML body; the first byte
// chooses the content type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "htmlread/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kTypes[] = {"text/html", "text/html; charset=utf-8", "text/html; charset=euc-jp", ""};
  if (size == 0) return 0;
  std::string_view type = kTypes[data[0] % 4];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  static const auto base = quorvel::url::Parse("https://fuzz.example/dir/page");
  if (!base.ok()) std::abort();
  auto r = quorvel::htmlread::extractHTMLMetadata(body, type, *base);
  if (r.ok()) {
    const auto& m = *r;
    if (m.date_conflict != (m.date_confidence == quorvel::htmlread::DateConfidence::kConflicting)) std::abort();
    if (m.date_evidence && m.date_evidence->empty()) std::abort();
  }
  return 0;
}
