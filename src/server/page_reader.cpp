#include "server/page_reader.h"

namespace quorvel::server {
namespace {

// Answers every read with an error until the fetch pipeline is wired in.
class UnavailablePageReader final : public Fetcher, public OptionsFetcher {
 public:
  base::Result<fetch::Result> Fetch(const base::CancelToken&, std::string_view,
                                    const std::vector<std::string>&) const override {
    return Unavailable();
  }
  base::Result<fetch::Result> FetchWithOptions(const base::CancelToken&, std::string_view,
                                               const fetch::Options&) const override {
    return Unavailable();
  }

 private:
  static base::Status Unavailable() { return base::Status::Error("page reader is not available in this build"); }
};

}  // namespace

std::shared_ptr<const Fetcher> NewPageReader(std::chrono::nanoseconds) {
  return std::make_shared<UnavailablePageReader>();
}

}  // namespace quorvel::server
