// Choosing the pages to read from the per-query result lists, and reading
// them at most kMaxFetchWorkers at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "base/workers.h"
#include "fetch/result.h"
#include "research/research.h"
#include "search/search.h"

namespace quorvel::research {

// One selected search hit, kept whole: its title, address, source domain and
// title cluster are used later.
using candidate = search::Result;

// The read of one candidate; `result` is meaningful only when `error` is ok.
struct fetchOutcome {
  fetch::Result result;
  base::Status error;
};

struct candidateSelection {
  std::vector<candidate> candidates;  // in selection order
  bool left_out = false;              // a further distinct hit did not fit under the limit
};

// Takes the first hit of every query, then the second of every query, and
// so on, skipping hits whose address key was seen before, up to `limit`.
candidateSelection roundRobinCandidates(const std::vector<std::vector<search::Result>>& lists, int64_t limit);

// The de-duplication key of an address: the trimmed address in the
// canonical form of search::canonicalizeAddress, of any scheme, and without
// a bare "?". Empty when the address does not parse or has no host.
std::string normalizedURLKey(std::string_view address);

// Reads every candidate with its search title as the focus question, at most
// kMaxFetchWorkers at a time, positions handed out in order: on the calling
// thread and on as many threads of `helpers` as are free at once (none may
// be). Returns one outcome per candidate at its position, or
// base::ContextCanceled() when `cancel` fired; either way every worker has
// finished. `page_read` (may be empty) runs on the worker after each read,
// possibly on several workers at once.
base::Result<std::vector<fetchOutcome>> fetchCandidates(const fetch::PageReader& reader, const base::CancelToken& cancel,
                                                        const std::vector<candidate>& candidates,
                                                        const std::function<void()>& page_read,
                                                        base::Workers& helpers);

}  // namespace quorvel::research
