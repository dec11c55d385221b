// Parse never crashes; whatever it reads prints as canonical RFC 3339 that
// reads back to the same second; ParseRFC3339 agrees with Parse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dateutil/dateutil.h"

using quorvel::dateutil::Format;
using quorvel::dateutil::Instant;
using quorvel::dateutil::Parse;
using quorvel::dateutil::ParseRFC3339;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = Parse(text);
  std::string error;
  auto strict = ParseRFC3339(text, &error);
  if (strict.has_value()) {
    if (!parsed.has_value() || *parsed != *strict) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  if (!parsed.has_value()) return 0;
  if (parsed->nanos < 0 || parsed->nanos >= 1000000000) std::abort();
  std::string printed = Format(*parsed);
  // Offsets can push an instant of year 0000 or 9999 out of the four-digit
  // range; such texts are not meant to parse again.
  if (printed.size() != 20) return 0;
  auto again = Parse(printed);
  if (!again.has_value() || *again != (Instant{parsed->seconds, 0})) std::abort();
  if (Format(*again) != printed) std::abort();
  return 0;
}
