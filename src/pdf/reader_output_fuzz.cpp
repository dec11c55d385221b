// Feeds arbitrary bytes to the decoder of the reader's output: it must never
// crash, read out of bounds or accept a stream that breaks the record rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/reader_protocol.h"
#include "unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::pdf;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Decoded d = DecodeOutput(input, 1 << 16);
  if (d.outcome == DecodeOutcome::kDocument) {
    int64_t last = 0;
    for (const PageText& page : d.extraction.pages) {
      if (page.number <= last || page.number > d.extraction.page_count) std::abort();
      if (!quorvel::unicode::IsValidUtf8(page.text)) std::abort();
      last = page.number;
    }
  } else {
    if (!d.extraction.pages.empty() || d.message.empty()) std::abort();
    if (d.message.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
