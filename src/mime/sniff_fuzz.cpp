// The media type of a response as the page reader takes it: the declared
// Content-Type (the input up to its first '\n') or, when none is declared,
// the type sniffed from the body (the rest). A sniffed type always parses,
// with at most a charset parameter, and depends on the first 512 bytes of
// the body only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/mime.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view declared = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);

  std::string sniffed = mime::SniffContentType(body);
  auto media = mime::ParseMediaType(sniffed);
  Check(media.ok());
  Check(media->params.empty() || (media->params.size() == 1 && media->params[0].first == "charset"));
  if (body.size() > 512) Check(mime::SniffContentType(body.substr(0, 512)) == sniffed);

  std::string content_type = declared.empty() ? sniffed : std::string(declared);
  auto parsed = mime::ParseMediaType(content_type);
  if (parsed.ok()) {
    Check(!parsed->type.empty());
    (void)parsed->Param("charset");
  }
  return 0;
}
