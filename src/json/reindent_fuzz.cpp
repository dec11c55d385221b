// Valid agrees with Reindent; the re-indented form is valid, indents
// idempotently and holds the same tokens as the input; Decode never crashes
// and accepts no invalid document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reindent.h"
#include "json/testing/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = Valid(text);
  auto indented = Reindent(text);
  if (valid != indented.ok()) std::abort();
  auto decoded = Decode(text, 64);
  if (decoded.ok() && !valid) std::abort();
  if (!valid) return 0;
  if (!Valid(*indented)) std::abort();
  if (testing::StripOutsideStrings(*indented) != testing::StripOutsideStrings(text)) std::abort();
  auto again = Reindent(*indented);
  if (!again.ok() || *again != *indented) std::abort();
  size_t limit = size % 97;
  auto limited = ReindentLimited(text, limit);
  if (!limited.ok() || limited->truncated != (limit < indented->size())) std::abort();
  if (limited->text.size() > limit || indented->compare(0, limited->text.size(), limited->text) != 0) {
    std::abort();
  }
  return 0;
}
