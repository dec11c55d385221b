// A page body through ReadHtml, the one reading the page reader makes of an
// HTML page: the character-set reader, the bounded parse and both walks
// (metadata, and title with Markdown) over the same tree. The first byte
// picks the content type, whether the text is wanted, whether the body is
// handed over (ReadOwnedHtml, as the page reader does) or lent, and whether
// the reading is compared with the two separate readers, which it must equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "htmlread/markdown.h"
#include "htmlread/metadata.h"
#include "htmlread/read_html.h"

namespace {

using namespace quorvel;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameEvidence(const htmlread::DateEvidence& a, const htmlread::DateEvidence& b) {
  return a.kind == b.kind && a.source == b.source && a.value == b.value && a.parsed_at == b.parsed_at;
}

bool SameMetadata(const htmlread::PageMetadata& a, const htmlread::PageMetadata& b) {
  if (a.canonical_url != b.canonical_url || a.publisher != b.publisher || a.authors != b.authors ||
      a.published_at != b.published_at || a.published != b.published || a.modified_at != b.modified_at ||
      a.date_confidence != b.date_confidence || a.date_conflict != b.date_conflict ||
      a.date_evidence.has_value() != b.date_evidence.has_value()) {
    return false;
  }
  if (!a.date_evidence) return true;
  if (a.date_evidence->size() != b.date_evidence->size()) return false;
  for (size_t i = 0; i < a.date_evidence->size(); ++i) {
    if (!SameEvidence((*a.date_evidence)[i], (*b.date_evidence)[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kTypes[] = {"text/html", "text/html; charset=utf-8", "text/html; charset=shift_jis",
                                 "text/html; charset=utf-16le", "application/xhtml+xml", "text/html; charset=euc-jp",
                                 "text/html; charset=windows-1251", ""};
  if (size == 0 || size > (1 << 20)) return 0;
  std::string_view type = kTypes[data[0] & 7];
  bool want_text = data[0] & 8;
  bool compare = data[0] & 16;
  bool owned = data[0] & 32;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  static const auto base = url::Parse("https://fuzz.example/dir/page?x=1");
  Check(base.ok());

  auto reading = owned ? htmlread::ReadOwnedHtml(std::string(body), type, *base, want_text)
                       : htmlread::ReadHtml(body, type, *base, want_text);
  if (!reading.ok()) {
    Check(body.empty() && reading.status().message() == "EOF");
    return 0;
  }
  const htmlread::PageMetadata& m = reading->metadata;
  Check(m.date_conflict == (m.date_confidence == quorvel::htmlread::DateConfidence::kConflicting));
  Check(!m.date_evidence || !m.date_evidence->empty());
  Check(want_text || (reading->title.empty() && reading->markdown.empty()));
  Check(reading->markdown.find("\n\n\n") == std::string::npos);
  if (!compare) return 0;
  auto metadata = htmlread::extractHTMLMetadata(body, type, *base);
  Check(metadata.ok() && SameMetadata(*metadata, m));
  if (want_text) {
    auto text = htmlread::htmlToMarkdown(body, type, *base);
    Check(text.ok() && text->title == reading->title && text->markdown == reading->markdown);
  }
  return 0;
}
