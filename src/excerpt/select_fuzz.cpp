// Arbitrary text and questions through deduplicateBlocks and selectContent:
// no crash, and the result always honours the budget and the chunk limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "excerpt/select.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  if (size < 3) return 0;
  // Byte 0: budget; byte 1: PDF flag and question length; then the
  // question and the text.
  int64_t budget = static_cast<int64_t>(data[0]) * 8 - 16;  // below 1 now and then
  bool is_pdf = data[1] & 1;
  size_t question_length = std::min<size_t>(data[1] >> 1, size - 2);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string question(unicode::TrimSpace(rest.substr(0, question_length)));
  std::string_view raw = rest.substr(question_length);

  std::string text = excerpt::deduplicateBlocks(raw);
  if (excerpt::deduplicateBlocks(text) != text) std::abort();  // idempotent

  excerpt::Selection s = excerpt::selectContent(text, question, budget, is_pdf);
  int64_t limit = budget < 1 ? excerpt::kDefaultSelectionBudget : budget;
  if (s.mode == "full") {
    if (s.content != text || s.truncated || s.selected_chunks != 0) std::abort();
  } else if (s.mode == "leading" || s.mode == "query_relevant") {
    if (textutil::RuneCount(s.content) > limit || !s.truncated) std::abort();
    if (s.mode == "leading" && s.selected_chunks != 0) std::abort();
    if (s.mode == "query_relevant" &&
        (s.selected_chunks < 1 || s.selected_chunks > 3 * excerpt::kMaxPrimaryChunks)) {
      std::abort();
    }
  } else {
    std::abort();
  }
  if (!is_pdf && !s.pages.empty()) std::abort();
  for (int64_t page : s.pages) {
    if (page < 1) std::abort();
  }
  return 0;
}
