/*
 * Adapts the two concrete engines to the server's own interfaces. Each adapter shares ownership of
 * its engine and forwards calls with the arguments unchanged, so results and failures come back as
 * the engine gave them.
 */
#include "server/engines.h"

namespace quorvel::server {
namespace {

class SearchClient final : public Searcher {
 public:
  explicit SearchClient(std::shared_ptr<const search::Client> client) : client_(std::move(client)) {}
  base::Result<search::Response> Search(const base::CancelToken& cancel,
                                        const search::Params& params) const override {
    return client_->Search(cancel, params);
  }

 private:
  std::shared_ptr<const search::Client> client_;
};

class PageReader final : public Fetcher {
 public:
  explicit PageReader(std::shared_ptr<const fetch::PageReader> reader) : reader_(std::move(reader)) {}
  base::Result<fetch::Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                                    const fetch::Options& options) const override {
    return reader_->Fetch(cancel, url, options);
  }

 private:
  std::shared_ptr<const fetch::PageReader> reader_;
};

}  // namespace

std::shared_ptr<const Searcher> AsSearcher(std::shared_ptr<const search::Client> client) {
  // Without this check the caller would get a non-null adapter that dereferences a null engine on
  // its first search.
  if (!client) return nullptr;
  return std::make_shared<const SearchClient>(std::move(client));
}

std::shared_ptr<const Fetcher> AsFetcher(std::shared_ptr<const fetch::PageReader> reader) {
  // Null stays null, as in AsSearcher, so a caller can still test the returned pointer.
  if (!reader) return nullptr;
  return std::make_shared<const PageReader>(std::move(reader));
}

}  // namespace quorvel::server
