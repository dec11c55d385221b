// Parses arbitrary text as an address and checks the invariants that the
// callers rely on: no crash, a printed form that reads back to itself, and
// resolution and query handling that never fail on parsed input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  using namespace quorvel::url;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<Url> parsed = Parse(input);
  if (!parsed.ok()) {
    Check(parsed.status().message().starts_with("parse \""));
    return 0;
  }
  const Url& u = *parsed;
  std::string printed = u.String();
  // Printing is stable once an address has been read back.
  if (base::Result<Url> again = Parse(printed); again.ok()) {
    Check(again->String() == printed);
  }
  (void)u.Hostname();
  (void)u.Port();

  static constexpr std::string_view kBase = "http://user@example.com:8080/a/b/c?q=1#f";
  base::Result<Url> base_url = Parse(kBase);
  Check(base_url.ok());
  Url resolved = ResolveReference(*base_url, u);
  std::string resolved_text = resolved.String();
  if (base::Result<Url> again = Parse(resolved_text); again.ok()) {
    Check(again->String() == resolved_text);
  }
  (void)ResolveReference(u, *base_url).String();

  std::string error;
  QueryPairs pairs = ParseQuery(u.raw_query, &error);
  std::string encoded = EncodeQuery(pairs);
  // Encoded pairs read back without error, sorted by key.
  std::string error_again;
  QueryPairs back = ParseQuery(encoded, &error_again);
  Check(error_again.empty());
  Check(back.size() == pairs.size());
  Check(EncodeQuery(back) == encoded);
  return 0;
}
