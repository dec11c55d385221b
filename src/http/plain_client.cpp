#include "http/plain_client.h"

#include "http/curl_engine.h"

namespace quorvel::http {
namespace {

constexpr long kMaxRedirects = 10;

class PlainClient final : public Client {
 public:
  explicit PlainClient(std::chrono::nanoseconds timeout)
      : timeout_(timeout), engine_(Settings()) {}

  base::Result<Response> Get(const base::CancelToken& cancel,
                             const Request& request) const override {
    const std::string address = request.url.String();
    internal::Transfer t;
    t.url = address;
    t.headers = request.headers;
    t.max_body_bytes = request.max_body_bytes;
    t.max_declared_length = request.max_declared_length;
    if (timeout_.count() > 0) {
      t.deadline = internal::Clock::now() +
                   std::chrono::duration_cast<internal::Clock::duration>(timeout_);
    }
    internal::TransferResult r = engine_.Run(cancel, t);
    Response out;
    if (r.outcome != internal::Outcome::kDone) {
      if (!request.report_body_errors || !r.in_body) return internal::ExchangeError(address, r);
      out.body_error = internal::BodyError(r);
    }
    out.status = r.status;
    out.final_url = request.url;
    // The address libcurl ended on after its own redirects, read once here.
    if (!r.effective_url.empty()) {
      if (base::Result<url::Url> effective = url::Parse(r.effective_url); effective.ok()) {
        out.final_url = std::move(*effective);
      }
    }
    out.headers = std::move(r.headers);
    out.content_length = r.content_length;
    out.declared_too_large = r.declared_too_large;
    out.body = std::move(r.body);
    return out;
  }

 private:
  static internal::EngineSettings Settings() {
    internal::EngineSettings s;
    s.proxy_from_environment = true;
    s.max_redirects = kMaxRedirects;
    return s;
  }

  std::chrono::nanoseconds timeout_;
  internal::Engine engine_;
};

}  // namespace

std::shared_ptr<const Client> NewPlainClient(std::chrono::nanoseconds timeout) {
  return std::make_shared<PlainClient>(timeout);
}

}  // namespace quorvel::http
