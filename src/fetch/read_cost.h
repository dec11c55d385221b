// What one page read may hold at once, so that the process's memory budget
// (memory/budget.h) can reserve it before the read allocates. A read stages
// kReadStaging before its request: room for the body while it arrives. Once
// the body is in, it grows to ReadCost of it, a bound on every buffer the
// read then makes at once, from the decoded text and the parse tree to the
// text it selects from.
//
// The bounds come from the readers' own caps (the parse budget of
// html/document.h, the JSON re-indentation's output, the PDF reader's
// address space and output, the link and table allowances of
// htmlread/markdown.h, the JSON-LD limit of htmlread/metadata.h) and from
// factors measured on the costliest page shapes (bench/fetch/read_cost.cpp,
// which prints a read's peak beside its cost), with room to spare.
#pragma once

#include <cstdint>
#include <string>

#include "fetch/fetcher.h"
#include "fetch/page_reader.h"
#include "pdf/reader.h"

namespace quorvel::fetch {

// The body while it arrives: at most Fetcher::kMaxResponse bytes, in a
// buffer that grows by doubling, so up to twice that while it is copied.
inline constexpr uint64_t kReadStaging = 2 * (Fetcher::kMaxResponse + 1) + (uint64_t{1} << 20);

// The bytes JSON text is re-indented to, at most.
inline constexpr uint64_t kMaxReindentedBytes = uint64_t{64} << 20;

// The most a read of `page` (its body in, its media type known) may hold at
// once, in reading mode or, with `metadata_only`, in that one; PDF readers,
// processes of their own, count at their address-space limit.
// With `content` kMain, HTML text comes from the main-content reader, whose
// view of the tree is counted beside the tree (it is bounded whatever the
// page, see maincontent::kMaxNodes).
uint64_t ReadCost(const Retrieved& page, bool metadata_only, const pdf::ReaderOptions& pdf_options,
                  ContentMode content = ContentMode::kPage);

// ReadCost of the costliest page: a body of Fetcher::kMaxResponse bytes of
// the costliest media type.
uint64_t LargestReadCost(const pdf::ReaderOptions& pdf_options, ContentMode content = ContentMode::kPage);

}  // namespace quorvel::fetch
