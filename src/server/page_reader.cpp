/*
 * Creates the fetch engine with the given timeout and wraps it as a Fetcher.
 */
#include "server/page_reader.h"

#include "fetch/pipeline.h"

namespace quorvel::server {

std::shared_ptr<const Fetcher> NewPageReader(std::chrono::nanoseconds timeout) {
  return WrapFetcher(fetch::PageReader::New(timeout));
}

}  // namespace quorvel::server
