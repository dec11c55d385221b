// Fuzzes htmlToMarkdown: any bytes, with the first byte choosing among a few
// content types. Checks that a block never holds an empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "htmlread/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kTypes[] = {"text/html", "text/html; charset=utf-8", "text/html; charset=shift_jis",
                                 "text/html; charset=utf-16le", ""};
  if (size == 0) return 0;
  std::string_view type = kTypes[data[0] % 5];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  static const auto base = quorvel::url::Parse("https://fuzz.example/dir/page?x=1");
  if (!base.ok()) std::abort();
  auto r = quorvel::htmlread::htmlToMarkdown(body, type, *base);
  if (r.ok() && r->markdown.find("\n\n\n") != std::string::npos) std::abort();
  return 0;
}
