#include "http/plain_client.h"

#include "http/curl_engine.h"
#include "unicode/unicode.h"

namespace quorvel::http {
namespace {

constexpr long kMaxRedirects = 10;

// "localhost" and the loopback literals (127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host) {
  if (unicode::EqualFoldAscii(host, "localhost") || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

class PlainClient final : public Client {
 public:
  PlainClient(std::chrono::nanoseconds timeout, PlainClientOptions options)
      : timeout_(timeout), engine_(Settings(std::move(options))) {}

  base::Result<Response> Get(const base::CancelToken& cancel,
                             const Request& request) const override {
    const std::string address = request.url.String();
    internal::Transfer t;
    t.url = address;
    t.headers = request.headers;
    t.max_body_bytes = request.max_body_bytes;
    t.max_declared_length = request.max_declared_length;
    t.bypass_proxy = IsLoopbackHost(request.url.Hostname());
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
    if (r.status == 407 && engine_.settings().proxy && !t.bypass_proxy) {
      return base::Status::Error("proxy refused the request: HTTP 407", base::ErrorKind::kProxy);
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
  static internal::EngineSettings Settings(PlainClientOptions options) {
    internal::EngineSettings s;
    s.proxy_from_environment = true;
    s.proxy = std::move(options.proxy);
    s.server_auth = std::move(options.auth);
    s.max_redirects = kMaxRedirects;
    return s;
  }

  std::chrono::nanoseconds timeout_;
  internal::Engine engine_;
};

}  // namespace

std::shared_ptr<const Client> NewPlainClient(std::chrono::nanoseconds timeout,
                                             PlainClientOptions options) {
  return std::make_shared<PlainClient>(timeout, std::move(options));
}

}  // namespace quorvel::http
