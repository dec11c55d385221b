// The production engines as the server holds them: the SearXNG client and
// the page reader behind the server's own interfaces.
#pragma once

#include <memory>

#include "fetch/pipeline.h"
#include "search/search.h"
#include "server/server.h"

namespace quorvel::server {

// Null for a null engine.
std::shared_ptr<const Searcher> AsSearcher(std::shared_ptr<const search::Client> client);
std::shared_ptr<const Fetcher> AsFetcher(std::shared_ptr<const fetch::PageReader> reader);

}  // namespace quorvel::server
