// The page reader as its users hold it (the tool server and the news
// workflow), with the option rules and limits that are part of its contract.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "fetch/result.h"

namespace quorvel::fetch {

inline constexpr int64_t kMaxExtractedCharacters = 512000;  // cut before selection
inline constexpr int64_t kQuestionBudget = 32000;  // a question without max_chars
inline constexpr int64_t kMinMaxCharacters = 256;
inline constexpr int64_t kMaxMaxCharacters = 48000;  // also the ceiling of every budget

// Which reading of an HTML page gives the text of a read: the readable
// blocks of the whole page, or only its main content (maincontent/).
enum class ContentMode { kPage, kMain };

// The option rules of a read, in this order: "max_chars must be between 256
// and 48000" when max_characters is neither 0 nor in that range; with
// metadata_only, "metadata_only cannot be combined with query" when query is
// not empty and "metadata_only cannot be combined with max_chars" when
// max_characters is not 0. The reader applies them to the trimmed question.
base::Status CheckOptions(const Options& options);

// Reads one page or document. Implementations are immutable and serve
// concurrent calls (the news workflow reads several pages at once).
class PageReader {
 public:
  virtual ~PageReader() = default;
  // Reads `address` as `options` ask; the question is options.query trimmed.
  // On failure the error's message is one of the read's messages (those of
  // CheckOptions, "invalid URL: ...", "website returned HTTP 404", "extract
  // application/pdf content: ...", ...) and no result is returned.
  virtual base::Result<Result> Fetch(const base::CancelToken& cancel, std::string_view address,
                                     const Options& options) const = 0;
};

}  // namespace quorvel::fetch
