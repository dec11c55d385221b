// The page reader that start-up hands to the server for web_fetch.
#pragma once

#include <chrono>
#include <memory>

#include "server/server.h"

namespace quorvel::server {

// The page reader whose reads end after `timeout`: the guarded fetch
// pipeline, offering both the plain and the options road.
std::shared_ptr<const Fetcher> NewPageReader(std::chrono::nanoseconds timeout);

}  // namespace quorvel::server
