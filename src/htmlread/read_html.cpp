#include "htmlread/read_html.h"

#include <utility>

#include "charset/charset.h"
#include "html/document.h"
#include "htmlread/markdown.h"
#include "htmlread/metadata.h"

namespace quorvel::htmlread {
namespace {

HtmlReading ReadDecoded(std::string decoded, const url::Url& base, bool want_text) {
  auto doc = html::Parse(std::move(decoded));
  HtmlReading reading;
  reading.metadata = metadataFromDocument(doc->root(), base);
  if (want_text) {
    HtmlText text = markdownFromDocument(doc->root(), base);
    reading.title = std::move(text.title);
    reading.markdown = std::move(text.markdown);
  }
  return reading;
}

}  // namespace

base::Result<HtmlReading> ReadHtml(std::string_view body, std::string_view content_type,
                                   const url::Url& base, bool want_text) {
  auto decoded = charset::DecodeBody(body, content_type);
  if (!decoded.ok()) return decoded.status();
  return ReadDecoded(std::move(decoded->text), base, want_text);
}

base::Result<HtmlReading> ReadOwnedHtml(std::string body, std::string_view content_type,
                                        const url::Url& base, bool want_text) {
  auto decoded = charset::DecodeOwnedBody(std::move(body), content_type);
  if (!decoded.ok()) return decoded.status();
  return ReadDecoded(std::move(decoded->text), base, want_text);
}

}  // namespace quorvel::htmlread
