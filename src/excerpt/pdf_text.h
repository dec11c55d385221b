// PDF documents as page-marked text: a "## Page N" block before the text of
// every page that has text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "pdf/reader.h"
#include "pdf/reader_protocol.h"

namespace quorvel::excerpt {

// The text of every page of the PDF `body` that has text, each page as
// "## Page N\n\n<trimmed page text>", the pieces separated by blank lines.
// Pages without text leave no marker; a document without any text gives ""
// and no error. The document is read by the reader process (pdf/reader.h),
// located beside the running executable unless `options` says otherwise.
//
// Errors: a document the reader cannot open gives the reader's message
// ("not a PDF file or damaged document"); a fault of the reader gives
// "PDF parser failed: <what happened>"; cancellation kills the reader and
// gives an error of kind kCancelled. There is never a partial text.
base::Result<std::string> pdfToText(const base::CancelToken& cancel, std::string_view body,
                                    const pdf::ReaderOptions& options = {});

// The page-marked text of pages already read (the step after the reader).
std::string pageMarkedText(const pdf::Extraction& extraction);

// The page numbers named by page-marker lines of `text` ("## Page 3",
// "PAGE 9": after leading "#" and white space, "page " in any case and a
// decimal integer of 1 or more), in order of first appearance, each once.
// Empty when `is_pdf` is false.
std::vector<int64_t> pdfPages(std::string_view text, bool is_pdf);

// The number of a page heading: `line` without its leading "#" characters and
// surrounding white space starts with "page " in any case. Sets `number` to
// the rest, trimmed and read as a decimal integer with an optional sign, or 0
// when the rest does not read. False when `line` is no page heading.
bool readPageHeading(std::string_view line, int64_t& number);

}  // namespace quorvel::excerpt
