// The character-set reader alone, as the page readers call it: the input is a
// Content-Type line and a body (split at the first '\n'). Detection and
// decoding never crash, always give valid UTF-8 in the encoding detection
// chose, and decoding is repeatable. The last byte also picks one encoding
// that decodes the body directly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "unicode/unicode.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::charset;
  if (size > (1 << 20)) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view content_type = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);

  size_t bom = 0;
  Encoding chosen = Determine(body, content_type, &bom);
  Check(chosen.id >= 0 && chosen.Name() != nullptr && bom <= 3 && bom <= body.size());
  auto decoded = DecodeBody(body, content_type);
  if (body.empty()) {
    Check(!decoded.ok() && decoded.status().message() == "EOF");
  } else {
    Check(decoded.ok() && decoded->encoding == chosen);
    Check(quorvel::unicode::IsValidUtf8(decoded->text));
    Check(DecodeBody(body, content_type)->text == decoded->text);
  }

  Encoding named;
  if (LookupLabel(chosen.Name(), &named)) Check(named == chosen);
  Encoding direct{size == 0 ? 0 : data[size - 1] % 40};
  Check(quorvel::unicode::IsValidUtf8(DecodeAs(body, direct)));
  return 0;
}
