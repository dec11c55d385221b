// A page body through the main-content reader, as ReadHtml hands it a
// parsed document: any bytes, the first one choosing the content type.
// Checks that the text never holds an empty line inside a block, keeps the
// page's title, and is never empty where the page rendering has text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "htmlread/markdown.h"
#include "htmlread/read_html.h"
#include "maincontent/maincontent.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  static const char* kTypes[] = {"text/html", "text/html; charset=utf-8", "text/html; charset=shift_jis",
                                 "text/html; charset=windows-1251"};
  if (size == 0 || size > (1 << 20)) return 0;
  std::string_view type = kTypes[data[0] & 3];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  static const auto base = url::Parse("https://fuzz.example/dir/page?x=1");
  Check(base.ok());
  auto main = htmlread::ReadHtml(body, type, *base, true, maincontent::mainContentFromDocument);
  auto page = htmlread::ReadHtml(body, type, *base, true);
  Check(main.ok() == page.ok());
  if (!main.ok()) return 0;
  Check(main->markdown.find("\n\n\n") == std::string::npos);
  Check(main->title == page->title);
  Check(page->markdown.empty() || !main->markdown.empty());
  return 0;
}
