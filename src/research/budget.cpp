/*
 * Fits a research response into a byte budget and makes it state its own encoded length.
 * finalizeRejected has to run while the rejection list is still whole, because the totals come
 * from that list. applyOutputBudget then alternates between measuring the encoded text and
 * removing one piece of optional detail. Everything is edited in place on the one Response.
 */
#include "research/budget.h"

#include <functional>

#include "research/stories.h"
#include "textutil/textutil.h"

namespace quorvel::research {
namespace {

// Walks the admitted stories from the last to the first and their sources
// from the last to the first; calls `trim` on each source until it reports
// that it removed something, then returns true.
bool TrimLastSource(Response& response, const std::function<bool(Story&, StorySource&)>& trim) {
  for (auto story = response.stories.rbegin(); story != response.stories.rend(); ++story) {
    for (auto source = story->sources.rbegin(); source != story->sources.rend(); ++source) {
      if (trim(*story, *source)) return true;
    }
  }
  return false;
}

// A null or empty list reports false, which sends TrimLastSource on to an earlier source. Count
// fields such as authors_count are not lowered, so they still tell how many items there were.
template <typename T>
bool PopLast(std::optional<std::vector<T>>& items, bool& truncated) {
  if (!items || items->empty()) return false;
  items->pop_back();  // an emptied list stays a list: it is written []
  truncated = true;
  return true;
}

bool ShortenExcerpt(Story& story, StorySource& source) {
  if (source.excerpt.empty()) return false;
  int64_t length = textutil::RuneCount(source.excerpt);
  // An excerpt of 300 characters is cut to at most 44 and the next call empties it; one of 256 or
  // fewer is emptied at once.
  if (length > kExcerptTrimStep) {
    source.excerpt = textutil::TruncateBoundary(source.excerpt, length - kExcerptTrimStep).text;
  } else {
    source.excerpt.clear();
  }
  updateStoryCounts(story);
  return true;
}

}  // namespace

void finalizeRejected(Response& response, int64_t examples) {
  // Counted before the resize below, which would lower the totals. The loop adds to
  // rejected_counts, so a second call would count the remaining records again.
  response.rejected_count = static_cast<int64_t>(response.rejected.size());
  for (const RejectedCandidate& r : response.rejected) ++response.rejected_counts[r.reason];
  // A negative `examples` keeps the whole list.
  if (examples >= 0 && response.rejected_count > examples) {
    response.rejected.resize(static_cast<size_t>(examples));
    response.rejected.shrink_to_fit();
    response.rejected_truncated = true;
    response.truncated = true;
  }
  for (Story& story : response.stories) {
    updateStoryCounts(story);
    if (story.excerpts_truncated) response.truncated = true;
    for (const StorySource& source : story.sources) {
      if (source.authors_truncated || source.date_evidence_truncated) response.truncated = true;
    }
  }
}

base::Result<std::string> encodeResponse(const Response& response) {
  json::Writer w;
  WriteJson(w, response);
  if (!w.error().empty()) return base::Status::Error(w.error());
  return w.Take();
}

base::Result<int64_t> responseJSONSize(Response& response) {
  // Storing the size can change its number of digits and so the size itself. A size is returned
  // only when the text just encoded already held it.
  for (int i = 0; i < kMaxSizeEncodings; ++i) {
    base::Result<std::string> text = encodeResponse(response);
    if (!text.ok()) return text.status();
    int64_t size = static_cast<int64_t>(text->size());
    if (size == response.output_budget.returned_bytes) return size;
    response.output_budget.returned_bytes = size;
  }
  return base::Status::Error("research output size did not stabilize");
}

base::Status applyOutputBudget(Response& response, int64_t target_bytes) {
  int64_t size = 0;
  for (;;) {
    response.output_budget.truncated = response.truncated;
    base::Result<int64_t> measured = responseJSONSize(response);
    if (!measured.ok()) return base::Status::Wrap("encode research response", measured.status());
    size = *measured;
    // Running out of optional output ends the loop without an error: a response may miss its
    // target, and only the hard limit below makes it fail.
    if (size <= target_bytes || !trimOptionalOutput(response)) break;
    response.truncated = true;
  }
  response.output_budget.truncated = response.truncated;
  base::Result<int64_t> measured = responseJSONSize(response);
  if (!measured.ok()) return base::Status::Wrap("encode research response", measured.status());
  size = *measured;
  if (size > kHardLimitBytes) {
    return base::Status::Error("research response requires " + std::to_string(size) +
                               " bytes after optional data was removed; hard limit is " +
                               std::to_string(kHardLimitBytes) + " bytes");
  }
  return {};
}

// Sets only the flags beside the cut data; response.truncated is left to the caller.
bool trimOptionalOutput(Response& response) {
  if (!response.rejected.empty()) {
    response.rejected.pop_back();
    response.rejected_truncated = true;
    return true;
  }
  if (TrimLastSource(response, [](Story&, StorySource& s) {
        return PopLast(s.date_evidence, s.date_evidence_truncated);
      })) {
    return true;
  }
  if (TrimLastSource(response, [](Story&, StorySource& s) { return PopLast(s.authors, s.authors_truncated); })) {
    return true;
  }
  return TrimLastSource(response, ShortenExcerpt);
}

}  // namespace quorvel::research
