#include "fetch/fetcher.h"

#include "mime/mime.h"
#include "unicode/unicode.h"
#include "url/url.h"

namespace quorvel::fetch {

std::shared_ptr<const Fetcher> Fetcher::New(std::chrono::nanoseconds timeout,
                                             std::optional<http::Proxy> proxy) {
  return std::make_shared<const Fetcher>(timeout, guard::Guard(guard::SystemResolver()), std::move(proxy));
}

Fetcher::Fetcher(std::chrono::nanoseconds timeout, guard::Guard guard, std::optional<http::Proxy> proxy,
                 guard::GuardedClientTestOptions test_options)
    : timeout_(timeout),
      guard_(std::move(guard)),
      client_(guard::NewGuardedClient(guard_, timeout, std::move(proxy), std::move(test_options))) {}

base::Result<Retrieved> Fetcher::Retrieve(const base::CancelToken& cancel,
                                          std::string_view address) const {
  // One time limit for the whole read: the check's name lookup counts
  // against it as much as the client's lookups, connection and body.
  const base::Deadline deadline = base::DeadlineAfter(timeout_);
  base::Result<url::Url> parsed = url::Parse(unicode::TrimSpace(address));
  if (!parsed.ok()) return base::Status::Wrap("invalid URL", parsed.status());
  if (base::Status s = guard_.ValidateTarget(cancel, *parsed, deadline); !s.ok()) return s;

  Retrieved out;
  out.source_url = parsed->String();
  // The request goes out as the canonical text says; an address whose
  // canonical text does not read back as an address is refused rather than
  // sent as something else.
  base::Result<url::Url> request_url = url::Parse(out.source_url);
  if (!request_url.ok()) return base::Status::Wrap("create web request", request_url.status());
  http::Request request;
  request.url = std::move(*request_url);
  request.headers = {{"User-Agent", kUserAgent}, {"Accept", kAccept}};
  request.max_body_bytes = kMaxResponse + 1;  // one more shows an oversized body
  request.max_declared_length = kMaxResponse;
  request.report_body_errors = true;
  request.deadline = deadline;
  base::Result<http::Response> response = client_->Get(cancel, request);
  if (!response.ok()) {
    // The proxy's failure concerns no page in particular; it stands alone.
    if (response.status().kind() == base::ErrorKind::kProxy) return response.status();
    return base::Status::Wrap("web request failed", response.status());
  }
  http::Response& r = *response;

  if (r.status < 200 || r.status > 299) {
    return base::Status::Error("website returned HTTP " + std::to_string(r.status));
  }
  if (r.declared_too_large || r.content_length > kMaxResponse) {
    return base::Status::Error("response is too large (" + std::to_string(r.content_length) +
                               " bytes; limit " + std::to_string(kMaxResponse) + ")");
  }
  if (!r.body_error.ok()) return base::Status::Wrap("read website response", r.body_error);
  if (static_cast<int64_t>(r.body.size()) > kMaxResponse) {
    return base::Status::Error("response exceeds the " + std::to_string(kMaxResponse) + " byte limit");
  }

  const std::string* header = r.FindHeader("Content-Type");
  out.content_type = header && !header->empty() ? *header : mime::SniffContentType(r.body);
  base::Result<mime::MediaType> media = mime::ParseMediaType(out.content_type);
  if (!media.ok()) return base::Status::Error("invalid Content-Type " + base::Quote(out.content_type));
  out.media_type = unicode::ToLower(media->type);
  out.final_url = std::move(r.final_url);
  out.status = r.status;
  out.body = std::move(r.body);
  return out;
}

}  // namespace quorvel::fetch
