/*
 * Writes extracted PDF pages as text under page headings and reads the page numbers back from such
 * headings. pdfToText runs the extraction and hands its pages to pageMarkedText; pdfPages passes
 * each line to readPageHeading. The heading that one side writes must therefore stay readable to
 * the other.
 */
#include "excerpt/pdf_text.h"

#include <charconv>
#include <unordered_set>

#include "unicode/unicode.h"

namespace quorvel::excerpt {

namespace {

// A decimal integer with an optional sign and nothing else; false on
// overflow or any other character.
bool ParseInteger(std::string_view text, int64_t& value) {
  // from_chars accepts a minus but no plus, so the plus is dropped here. The second check keeps
  // "+-4" from reading as -4.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // Stopping early counts as failure, so "7 of 20" does not read as 7.
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool readPageHeading(std::string_view line, int64_t& number) {
  size_t hashes = line.find_first_not_of('#');
  line = unicode::TrimSpace(hashes == std::string_view::npos ? std::string_view() : line.substr(hashes));
  // "page " is checked on the lowered first five code points; lowering never
  // turns anything else into these ASCII letters or a blank.
  size_t pos = 0;
  for (char want : std::string_view("page ")) {
    if (pos >= line.size()) return false;
    if (unicode::ToLower(unicode::DecodeRune(line, pos)) != static_cast<char32_t>(want)) return false;
  }
  // pos now stands behind "page ". A rest that does not read gives 0, which pdfPages drops because
  // it wants 1 or more.
  if (!ParseInteger(unicode::TrimSpace(line.substr(pos)), number)) number = 0;
  return true;
}

std::vector<int64_t> pdfPages(std::string_view text, bool is_pdf) {
  std::vector<int64_t> pages;
  if (!is_pdf) return pages;
  std::unordered_set<int64_t> seen;
  while (true) {
    size_t end = text.find('\n');
    // Without a further newline `end` is npos and substr takes the whole rest, so an unterminated
    // last line is read too.
    std::string_view line = text.substr(0, end);
    int64_t number = 0;
    if (readPageHeading(line, number) && number >= 1 && seen.insert(number).second) {
      pages.push_back(number);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pages;
}

std::string pageMarkedText(const pdf::Extraction& extraction) {
  std::string out;
  for (const pdf::PageText& page : extraction.pages) {
    std::string_view text = unicode::TrimSpace(page.text);
    if (text.empty()) continue;
    out += "## Page " + std::to_string(page.number) + "\n\n";
    out.append(text);
    out += "\n\n";
  }
  return std::string(unicode::TrimSpace(out));
}

base::Result<std::string> pdfToText(const base::CancelToken& cancel, std::string_view body,
                                    const pdf::ReaderOptions& options) {
  base::Result<pdf::Extraction> extraction = pdf::ExtractText(cancel, body, options);
  if (!extraction.ok()) return extraction.status();
  return pageMarkedText(*extraction);
}

}  // namespace quorvel::excerpt
