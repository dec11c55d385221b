#include "fetch/read_cost.h"

#include <algorithm>

#include "charset/charset.h"
#include "html/document.h"

namespace quorvel::fetch {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Cutting at 512000 characters, choosing excerpts and filling the result:
// bounded by the cut, whatever the page.
constexpr uint64_t kSelection = 32 * kMiB;
// One JSON-LD script's tree (htmlread::kMaxJsonLdBytes, about thirty
// bytes of tree per byte), and the page's other metadata.
constexpr uint64_t kMetadata = 34 * kMiB;
// Per byte of decoded text, the HTML readers' texts beside the tree: the
// decoded text, its limited and flattened copies, and the Markdown (text,
// link addresses within their allowance, marks), as blocks and joined.
constexpr uint64_t kHtmlTextFactor = 7;
// Per byte of decoded plain text: the text, its repeated blocks removed,
// and the keys and set that remove them (a block of a few bytes costs some
// seventy in the set).
constexpr uint64_t kPlainTextFactor = 17;
// Per byte of the PDF reader's output: the text, its pages marked, and the
// repeated blocks removed as for plain text.
constexpr uint64_t kPdfTextFactor = 20;

// The main-content reader's view of the tree beside it (a record and the
// evidence per node, for at most maincontent::kMaxNodes nodes): 25 MiB
// measured at that cap on the densest page shape (bench/fetch/read_cost.cpp,
// READ_COST_CONTENT=main), with room to spare.
constexpr uint64_t kMainReader = 64 * kMiB;

bool IsHtml(const std::string& media) { return media == "text/html" || media == "application/xhtml+xml"; }

// The decoded text's bytes at most. A byte below 0x80 stays one byte, or is
// part of a character that takes no more bytes than its sequence, in every
// encoding but two: UTF-16, where two bytes can take three, and ISO-2022-JP,
// whose characters are written in such bytes; any other byte becomes up to
// three (a character of a single-byte encoding, or U+FFFD for an invalid one).
uint64_t TextBound(const Retrieved& page) {
  uint64_t n = page.body.size();
  std::string name = charset::Determine(page.body, page.content_type).Name();
  if (name == "UTF-16LE" || name == "UTF-16BE") return n + n / 2 + 3;
  if (name == "ISO-2022-JP") return 3 * n + 3;
  uint64_t high = 0;
  for (char c : page.body) high += static_cast<unsigned char>(c) >> 7;
  return n + 2 * high + 3;
}

// The cost of a read of `media` whose body holds `body` bytes in a buffer of
// `capacity` and decodes to at most `text` bytes.
uint64_t Cost(const std::string& media, bool metadata_only, uint64_t capacity, uint64_t body, uint64_t text,
              const pdf::ReaderOptions& pdf_options, ContentMode content) {
  if (IsHtml(media)) {
    html::ParseBudget parse = html::BudgetForSource(body);
    uint64_t tree = parse.base_bytes + parse.bytes_per_input_byte * body;
    uint64_t reader = !metadata_only && content == ContentMode::kMain ? kMainReader : 0;
    return capacity + tree + reader + kMetadata + (metadata_only ? 3 : kHtmlTextFactor) * text + kSelection;
  }
  if (metadata_only) return capacity;
  if (media == "text/plain") return capacity + kPlainTextFactor * text + kSelection;
  if (media == "application/json" || media == "application/ld+json") {
    // The indented text while it grows, then beside its blocks and key.
    return capacity + 4 * kMaxReindentedBytes + kSelection;
  }
  if (media == "application/pdf") {
    uint64_t reader = pdf_options.address_space_bytes > 0 ? uint64_t(pdf_options.address_space_bytes)
                                                          : uint64_t(pdf::ReaderOptions().address_space_bytes);
    return capacity + reader + kPdfTextFactor * pdf_options.max_output_bytes + kSelection;
  }
  return capacity;  // refused unread
}

}  // namespace

uint64_t ReadCost(const Retrieved& page, bool metadata_only, const pdf::ReaderOptions& pdf_options,
                  ContentMode content) {
  return Cost(page.media_type, metadata_only, page.body.capacity(), page.body.size(), TextBound(page), pdf_options,
              content);
}

uint64_t LargestReadCost(const pdf::ReaderOptions& pdf_options, ContentMode content) {
  constexpr uint64_t n = Fetcher::kMaxResponse;
  uint64_t largest = 0;
  for (const char* media : {"text/html", "text/plain", "application/json", "application/pdf"}) {
    largest = std::max(largest, Cost(media, false, n + 1, n, 3 * n + 3, pdf_options, content));  // all high bytes
  }
  return largest;
}

}  // namespace quorvel::fetch
