/*
 * Copies a body through or hands it to the charset decoder, depending on its media type and bytes.
 */
#include "fetch/decode_text.h"

#include "charset/charset.h"
#include "mime/mime.h"
#include "unicode/unicode.h"

namespace quorvel::fetch {

base::Result<std::string> decodeText(std::string_view body, std::string_view content_type) {
  auto media = mime::ParseMediaType(content_type);
  const std::string* charset = media.ok() ? media->Param("charset") : nullptr;
  // An empty charset value counts as undeclared; a media type that fails to parse goes to the
  // decoder.
  if (!media.ok() || (charset != nullptr && !charset->empty()) || !unicode::IsValidUtf8(body)) {
    auto decoded = charset::DecodeBody(body, content_type);
    if (!decoded.ok()) return decoded.status();
    return std::move(decoded->text);
  }
  return std::string(body);
}

}  // namespace quorvel::fetch
