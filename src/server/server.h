// The MCP tool server: the announced identity, the tools' descriptions and
// input schemas, and the handlers that turn engine outcomes into tool results.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "fetch/result.h"
#include "mcp/server.h"
#include "search/search.h"

namespace quorvel::server {

inline constexpr char kName[] = "zentu-quorvel";
inline constexpr char kVersion[] = "1.1.0";

// The search engine as the server sees it.
class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual base::Result<search::Response> Search(const base::CancelToken& cancel,
                                                const search::Params& params) const = 0;
};

// The page reader as the server sees it: one read with zero or more focus
// queries.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual base::Result<fetch::Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                                            const std::vector<std::string>& queries) const = 0;
};

// Optional capability of a Fetcher, asked for at call time: a read with a
// character budget or in metadata-only mode.
class OptionsFetcher {
 public:
  virtual ~OptionsFetcher() = default;
  virtual base::Result<fetch::Result> FetchWithOptions(const base::CancelToken& cancel, std::string_view url,
                                                       const fetch::Options& options) const = 0;
};

// The MCP server with web_search and web_fetch registered, bound to the two
// engines (shared, immutable, used concurrently). Cannot fail. A null fetcher
// makes every web_fetch call fail with a tool error.
std::unique_ptr<mcp::Server> New(std::shared_ptr<const Searcher> searcher,
                                 std::shared_ptr<const Fetcher> fetcher);

// Adapters that let an engine with matching member functions serve as a
// Searcher or Fetcher without depending on this module. WrapFetcher also
// offers OptionsFetcher when the engine has FetchWithOptions.
template <typename Engine>
std::shared_ptr<const Searcher> WrapSearcher(std::shared_ptr<const Engine> engine);
template <typename Engine>
std::shared_ptr<const Fetcher> WrapFetcher(std::shared_ptr<const Engine> engine);

// ---------------------------------------------------------------------------

namespace internal {

template <typename Engine>
class SearcherAdapter final : public Searcher {
 public:
  explicit SearcherAdapter(std::shared_ptr<const Engine> engine) : engine_(std::move(engine)) {}
  base::Result<search::Response> Search(const base::CancelToken& cancel,
                                        const search::Params& params) const override {
    return engine_->Search(cancel, params);
  }

 private:
  std::shared_ptr<const Engine> engine_;
};

template <typename Engine>
class FetcherAdapter : public Fetcher {
 public:
  explicit FetcherAdapter(std::shared_ptr<const Engine> engine) : engine_(std::move(engine)) {}
  base::Result<fetch::Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                                    const std::vector<std::string>& queries) const override {
    return engine_->Fetch(cancel, url, queries);
  }

 protected:
  std::shared_ptr<const Engine> engine_;
};

template <typename Engine>
class OptionsFetcherAdapter final : public FetcherAdapter<Engine>, public OptionsFetcher {
 public:
  using FetcherAdapter<Engine>::FetcherAdapter;
  base::Result<fetch::Result> FetchWithOptions(const base::CancelToken& cancel, std::string_view url,
                                               const fetch::Options& options) const override {
    return this->engine_->FetchWithOptions(cancel, url, options);
  }
};

template <typename Engine>
concept HasFetchWithOptions = requires(const Engine& e, const base::CancelToken& c, std::string_view u,
                                       const fetch::Options& o) {
  { e.FetchWithOptions(c, u, o) } -> std::convertible_to<base::Result<fetch::Result>>;
};

}  // namespace internal

template <typename Engine>
std::shared_ptr<const Searcher> WrapSearcher(std::shared_ptr<const Engine> engine) {
  if (!engine) return nullptr;
  return std::make_shared<internal::SearcherAdapter<Engine>>(std::move(engine));
}

template <typename Engine>
std::shared_ptr<const Fetcher> WrapFetcher(std::shared_ptr<const Engine> engine) {
  if (!engine) return nullptr;
  if constexpr (internal::HasFetchWithOptions<Engine>) {
    return std::make_shared<internal::OptionsFetcherAdapter<Engine>>(std::move(engine));
  } else {
    return std::make_shared<internal::FetcherAdapter<Engine>>(std::move(engine));
  }
}

}  // namespace quorvel::server
