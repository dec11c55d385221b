#include "htmlread/read_html.h"

#include <utility>

#include "charset/charset.h"
#include "html/document.h"
#include "htmlread/markdown.h"
#include "htmlread/metadata.h"

namespace quorvel::htmlread {

base::Result<HtmlReading> ReadHtml(std::string_view body, std::string_view content_type,
                                   const url::Url& base, bool want_text, TextRenderer render) {
  auto decoded = charset::DecodeBody(body, content_type);
  if (!decoded.ok()) return decoded.status();
  auto doc = html::Parse(std::move(decoded->text), {}, html::BudgetForSource(body.size()));
  HtmlReading reading;
  reading.metadata = metadataFromDocument(doc->root(), base);
  if (want_text) {
    HtmlText text = render(doc->root(), base, body.size());
    reading.title = std::move(text.title);
    reading.markdown = std::move(text.markdown);
  }
  return reading;
}

}  // namespace quorvel::htmlread
