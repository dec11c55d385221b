#include "fetch/pipeline.h"

#include <algorithm>

#include "dateutil/dateutil.h"
#include "excerpt/pdf_text.h"
#include "excerpt/select.h"
#include "fetch/decode_text.h"
#include "fetch/read_cost.h"
#include "htmlread/read_html.h"
#include "json/reindent.h"
#include "maincontent/maincontent.h"
#include "pdf/reader_service.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"
#include "url/url.h"

namespace quorvel::fetch {
namespace {

using base::Status;

bool IsHtml(const std::string& media_type) {
  return media_type == "text/html" || media_type == "application/xhtml+xml";
}

// Lower-case host of the final address, without port and IPv6 brackets.
std::string SourceDomain(const url::Url& final_url) { return unicode::ToLower(final_url.Hostname()); }

void FillMetadata(Result& result, htmlread::PageMetadata metadata) {
  result.canonical_url = std::move(metadata.canonical_url);
  result.publisher = std::move(metadata.publisher);
  result.authors = std::move(metadata.authors);
  result.published_at = std::move(metadata.published_at);
  result.published = metadata.published;
  result.modified_at = std::move(metadata.modified_at);
  result.date_evidence = std::move(metadata.date_evidence);
  result.date_confidence = metadata.date_confidence;
  result.date_conflict = metadata.date_conflict;
}

// The one parse of an HTML page, links resolved against its final address;
// its text as `content` says. The body is handed over to it (and is empty
// afterwards).
base::Result<htmlread::HtmlReading> ReadHtmlPage(Retrieved& page, bool want_text,
                                                 ContentMode content = ContentMode::kPage) {
  htmlread::TextRenderer render = content == ContentMode::kMain ? maincontent::mainContentFromDocument
                                                                 : htmlread::markdownFromDocument;
  base::Result<htmlread::HtmlReading> reading =
      htmlread::ReadOwnedHtml(std::move(page.body), page.content_type, page.final_url, want_text, render);
  if (!reading.ok()) return Status::Wrap("extract " + page.media_type + " metadata", reading.status());
  return reading;
}

// The text of the body by its media type, with the HTML title and metadata.
struct Extracted {
  std::string text;
  std::string title;
  htmlread::PageMetadata metadata;
};

base::Result<Extracted> Extract(const base::CancelToken& cancel, Retrieved& page,
                                const pdf::ReaderOptions& pdf_options, ContentMode content) {
  const std::string& media = page.media_type;
  Extracted out;
  if (IsHtml(media)) {
    base::Result<htmlread::HtmlReading> reading = ReadHtmlPage(page, true, content);
    if (!reading.ok()) return reading.status();
    out.metadata = std::move(reading->metadata);
    out.title = std::move(reading->title);
    out.text = std::move(reading->markdown);
    return out;
  }
  Status content_error;
  if (media == "text/plain") {
    base::Result<std::string> text = decodeText(page.body, page.content_type);
    if (text.ok()) out.text = std::move(*text);
    content_error = text.status();
  } else if (media == "application/pdf") {
    base::Result<std::string> text = excerpt::pdfToText(cancel, page.body, pdf_options);
    if (text.ok()) out.text = std::move(*text);
    content_error = text.status();
  } else if (media == "application/json" || media == "application/ld+json") {
    // Indentation grows with depth times lines, so a small hostile document
    // could re-indent to gigabytes; the output is capped far above what the
    // 512000-character cut keeps.
    base::Result<json::Reindented> text = json::ReindentLimited(page.body, kMaxReindentedBytes);
    if (text.ok()) {
      out.text = std::move(text->text);
    } else {
      content_error = Status::Error("response declares JSON but is not valid JSON");
    }
  } else {
    return Status::Error("unsupported Content-Type " + base::Quote(media));
  }
  if (!content_error.ok()) return Status::Wrap("extract " + media + " content", content_error);
  return out;
}

int64_t Budget(const Options& options, const std::string& question, int64_t max_text) {
  int64_t budget = max_text;
  if (options.max_characters != 0) {
    budget = std::min(options.max_characters, max_text);
  } else if (!question.empty()) {
    budget = kQuestionBudget;
  }
  return std::min(budget, kMaxMaxCharacters);
}

base::Result<Result> MetadataOnly(Retrieved& page) {
  Result result;
  htmlread::PageMetadata metadata;  // empty: no metadata outside HTML
  if (IsHtml(page.media_type)) {
    base::Result<htmlread::HtmlReading> reading = ReadHtmlPage(page, false);
    if (!reading.ok()) return reading.status();
    metadata = std::move(reading->metadata);
  }
  result.notice = kMetadataNotice;
  result.source_url = page.source_url;
  result.final_url = page.final_url;
  result.content_type = page.media_type;
  result.selection_mode = "metadata_only";
  FillMetadata(result, std::move(metadata));
  result.source_domain = SourceDomain(page.final_url);
  result.retrieved_at = dateutil::Format(dateutil::Now());
  return result;
}

}  // namespace

Status CheckOptions(const Options& options) {
  if (options.max_characters != 0 &&
      (options.max_characters < kMinMaxCharacters || options.max_characters > kMaxMaxCharacters)) {
    return Status::Error("max_chars must be between " + std::to_string(kMinMaxCharacters) + " and " +
                         std::to_string(kMaxMaxCharacters));
  }
  if (options.metadata_only) {
    if (!options.query.empty()) return Status::Error("metadata_only cannot be combined with query");
    if (options.max_characters != 0) {
      return Status::Error("metadata_only cannot be combined with max_chars");
    }
  }
  return Status();
}

base::Result<Result> GuardedPageReader::Fetch(const base::CancelToken& cancel, std::string_view address,
                                              const Options& options) const {
  Options trimmed = options;
  trimmed.query = std::string(unicode::TrimSpace(options.query));
  if (Status s = CheckOptions(trimmed); !s.ok()) return s;

  // Room for the body before the request goes, and for the rest of the
  // read once the body is in: a read that finds none in time fails rather
  // than take the process past its memory limit. Both waits share one
  // deadline, so a busy server adds at most one wait to a call.
  memory::Reservation held;
  const memory::Clock::time_point room_deadline = memory::Clock::now() + memory_.wait;
  if (memory_.budget) {
    base::Result<memory::Reservation> staged = memory_.budget->Stage(kReadStaging, room_deadline, cancel);
    if (!staged.ok()) return staged.status();
    held = std::move(*staged);
  }
  base::Result<Retrieved> retrieved = fetcher_->Retrieve(cancel, address);
  if (!retrieved.ok()) return retrieved.status();
  if (memory_.budget) {
    uint64_t cost = ReadCost(*retrieved, trimmed.metadata_only, pdf_options_, content_);
    if (Status grown = held.Grow(cost, room_deadline, cancel); !grown.ok()) return grown;
  }
  return ReadRetrieved(cancel, std::move(*retrieved), trimmed, fetcher_->max_text(), pdf_options_, content_);
}

base::Result<Result> ReadRetrieved(const base::CancelToken& cancel, Retrieved page, const Options& options,
                                   int64_t max_text, const pdf::ReaderOptions& pdf_options, ContentMode content) {
  const std::string& question = options.query;
  if (options.metadata_only) return MetadataOnly(page);

  base::Result<Extracted> extracted = Extract(cancel, page, pdf_options, content);
  if (!extracted.ok()) return extracted.status();
  page.body.clear();
  page.body.shrink_to_fit();  // the body is no longer needed; large ones are 10 MiB

  std::string text = excerpt::deduplicateBlocks(unicode::TrimSpace(extracted->text));
  if (text.empty()) {
    return Status::Error(
        "page contains no readable text; it may require JavaScript, authentication, or CAPTCHA");
  }
  int64_t extracted_characters = textutil::RuneCount(text);
  textutil::Truncation cut = textutil::TruncateBoundary(text, kMaxExtractedCharacters);
  if (!cut.truncated) cut.text = std::move(text);

  int64_t budget = Budget(options, question, max_text);
  bool is_pdf = page.media_type == "application/pdf";
  excerpt::Selection selection = excerpt::selectContent(cut.text, question, budget, is_pdf);

  Result result;
  result.notice = kReadingNotice;
  result.source_url = page.source_url;
  result.final_url = page.final_url;
  result.content_type = page.media_type;
  if (IsHtml(page.media_type)) result.title = std::move(extracted->title);
  result.content = std::move(selection.content);
  result.truncated = cut.truncated || selection.truncated;
  result.selection_mode = std::move(selection.mode);
  result.query = question;
  result.pdf_pages = std::move(selection.pages);
  result.returned_characters = textutil::RuneCount(result.content);
  result.returned_bytes = static_cast<int64_t>(result.content.size());
  result.approximate_tokens = textutil::EstimateTokens(result.content);
  result.extracted_characters = extracted_characters;
  result.selected_chunks = selection.selected_chunks;
  result.applied_max_characters = budget;
  FillMetadata(result, std::move(extracted->metadata));
  result.source_domain = SourceDomain(page.final_url);
  result.retrieved_at = dateutil::Format(dateutil::Now());
  return result;
}

std::shared_ptr<const GuardedPageReader> GuardedPageReader::New(std::chrono::nanoseconds timeout,
                                                                std::optional<http::Proxy> proxy,
                                                                std::shared_ptr<memory::Budget> budget,
                                                                ContentMode content) {
  // One fork server of PDF readers for every call of this reader, started
  // with the first document.
  pdf::ReaderOptions pdf_options;
  pdf_options.service = std::make_shared<pdf::ReaderService>();
  return std::make_shared<GuardedPageReader>(Fetcher::New(timeout, std::move(proxy)), std::move(pdf_options),
                                             ReadMemory{std::move(budget), timeout}, content);
}

}  // namespace quorvel::fetch
