#include "htmlread/read_html.h"

#include <utility>

#include "charset/charset.h"
#include "html/document.h"
#include "htmlread/markdown.h"
#include "htmlread/metadata.h"

namespace quorvel::htmlread {
namespace {

// `source_bytes`: the size of the body as it came, before decoding, which
// the parse's budget and the links' room are counted from.
HtmlReading ReadDecoded(std::string decoded, size_t source_bytes, const url::Url& base, bool want_text,
                         TextRenderer render) {
  auto doc = html::Parse(std::move(decoded), {}, html::BudgetForSource(source_bytes));
  HtmlReading reading;
  reading.metadata = metadataFromDocument(doc->root(), base);
  if (want_text) {
    HtmlText text = render(doc->root(), base, source_bytes);
    reading.title = std::move(text.title);
    reading.markdown = std::move(text.markdown);
  }
  return reading;
}

}  // namespace

base::Result<HtmlReading> ReadHtml(std::string_view body, std::string_view content_type,
                                   const url::Url& base, bool want_text, TextRenderer render) {
  auto decoded = charset::DecodeBody(body, content_type);
  if (!decoded.ok()) return decoded.status();
  return ReadDecoded(std::move(decoded->text), body.size(), base, want_text, render);
}

base::Result<HtmlReading> ReadOwnedHtml(std::string body, std::string_view content_type,
                                        const url::Url& base, bool want_text, TextRenderer render) {
  const size_t source_bytes = body.size();
  auto decoded = charset::DecodeOwnedBody(std::move(body), content_type);
  if (!decoded.ok()) return decoded.status();
  return ReadDecoded(std::move(decoded->text), source_bytes, base, want_text, render);
}

}  // namespace quorvel::htmlread
