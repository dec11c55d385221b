// A page address and a reference found on it (the input's first line and the
// rest), resolved and printed as the page readers do for links. Resolution
// never crashes, an absolute reference resolves the same against any base,
// printed results read back to themselves, and the escaping functions
// invert each other on the reference text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using namespace quorvel::url;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The printed form of `u`, checked to read back to itself.
std::string Printed(const Url& u) {
  std::string text = u.String();
  if (auto again = Parse(text); again.ok()) Check(again->String() == text);
  return text;
}

void CheckEscapes(std::string_view text) {
  auto query = QueryUnescape(QueryEscape(text));
  Check(query.ok() && *query == text);
  auto path = PathUnescape(PathEscape(text));
  Check(path.ok() && *path == text);
  auto unescaped = QueryUnescape(text);
  if (!unescaped.ok()) Check(unescaped.status().message().starts_with("invalid URL escape \""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64 << 10)) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view base_text = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  std::string_view ref_text = nl == std::string_view::npos ? input : input.substr(nl + 1);
  CheckEscapes(ref_text);

  auto base = Parse(base_text);
  auto ref = Parse(ref_text);
  if (!base.ok() || !ref.ok()) return 0;
  Url resolved = ResolveReference(*base, *ref);
  std::string printed = Printed(resolved);
  if (ref->IsAbs()) {
    static const Url kOther = *Parse("https://other.example/x/y?z");
    Check(Printed(ResolveReference(kOther, *ref)) == printed);
  }
  (void)resolved.Hostname();
  (void)resolved.Port();
  return 0;
}
