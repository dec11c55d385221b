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

uint16_t DefaultPort(const url::Url& u) { return u.scheme == "https" ? 443 : 80; }

// Scheme, host (letter case ignored) and port, the default port written out.
bool SameOrigin(const url::Url& a, const url::Url& b) {
  auto port = [](const url::Url& u) { return u.Port().empty() ? std::to_string(DefaultPort(u)) : u.Port(); };
  return a.scheme == b.scheme && unicode::EqualFoldAscii(a.Hostname(), b.Hostname()) && port(a) == port(b);
}

// "scheme://host:port" of `u`, as a refused redirect names it.
std::string OriginText(const url::Url& u) {
  std::string host = u.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.scheme + "://" + host + ":" + (u.Port().empty() ? std::to_string(DefaultPort(u)) : u.Port());
}

class PlainClient final : public Client {
 public:
  PlainClient(std::chrono::nanoseconds timeout, PlainClientOptions options)
      : timeout_(timeout), engine_(Settings(std::move(options))) {}

  // Redirects are followed here, one transfer per hop, and only within the
  // first address's scheme, host and port: the SearXNG instance may send its
  // client to another of its own paths (behind a reverse proxy, say), never
  // elsewhere, where the client's credentials and the trust put in its
  // answers do not belong.
  base::Result<Response> Get(const base::CancelToken& cancel,
                             const Request& request) const override {
    const std::string address = request.url.String();
    const base::Deadline deadline = std::min(request.deadline, base::DeadlineAfter(timeout_));
    url::Url current = request.url;
    for (long followed = 0;; ++followed) {
      const std::string current_text = current.String();
      internal::Transfer t;
      t.url = current_text;
      t.headers = request.headers;
      t.max_body_bytes = request.max_body_bytes;
      t.max_declared_length = request.max_declared_length;
      t.skip_redirect_body = true;
      t.bypass_proxy = IsLoopbackHost(current.Hostname());
      t.deadline = deadline;
      internal::TransferResult r = engine_.Run(cancel, t);
      Response out;
      if (r.outcome != internal::Outcome::kDone) {
        if (!request.report_body_errors || !r.in_body) return internal::ExchangeError(current_text, r);
        out.body_error = internal::BodyError(r);
      }
      if (r.status == 407 && engine_.settings().proxy && !t.bypass_proxy) {
        return base::Status::Error("proxy refused the request: HTTP 407", base::ErrorKind::kProxy);
      }
      const std::string* location = internal::RedirectTarget(r);
      if (location == nullptr) return internal::FinalResponse(std::move(r), std::move(current), std::move(out));
      if (followed == kMaxRedirects) {
        return base::Status::Error("Get " + base::Quote(address) + ": maximum (" +
                                   std::to_string(kMaxRedirects) + ") redirects followed");
      }
      base::Result<url::Url> ref = url::Parse(*location);
      if (!ref.ok()) {
        return base::Status::Error("Get " + base::Quote(current_text) + ": failed to parse Location header " +
                                   base::Quote(*location) + ": " + ref.status().message());
      }
      url::Url next = url::ResolveReference(current, *ref);
      if (!SameOrigin(request.url, next) || next.has_user) {
        return base::Status::Error("Get " + base::Quote(next.String()) + ": redirect rejected: only redirects within " +
                                   OriginText(request.url) + " are followed");
      }
      current = std::move(next);
    }
  }

 private:
  static internal::EngineSettings Settings(PlainClientOptions options) {
    internal::EngineSettings s;
    s.proxy_from_environment = true;
    s.proxy = std::move(options.proxy);
    s.server_auth = std::move(options.auth);
    s.max_redirects = 0;  // followed in Get, each one checked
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
