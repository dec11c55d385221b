// The page reader that start-up hands to the server for web_fetch.
#pragma once

#include <chrono>
#include <memory>

#include "server/server.h"

namespace quorvel::server {

// The page reader whose reads end after `timeout`. This is the one place
// where start-up obtains it: the fetch pipeline's reader is wrapped here
// (WrapFetcher) once it offers Fetch and FetchWithOptions. Until then every
// read fails with "page reader is not available in this build".
std::shared_ptr<const Fetcher> NewPageReader(std::chrono::nanoseconds timeout);

}  // namespace quorvel::server
