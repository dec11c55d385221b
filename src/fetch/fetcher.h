// The page reader: one Fetcher per process, built at start-up and shared by
// every call without locks. This part holds its guarded client and resolver
// and the retrieval road of one read: the address checked, one GET sent,
// redirects followed and judged, the body read within the size limit, and the
// content type classified. The readers that turn the body into text build on
// Retrieve.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "guard/guard.h"
#include "guard/guarded_client.h"
#include "guard/resolver.h"
#include "http/client.h"
#include "url/url.h"

namespace quorvel::fetch {

// The response of one read, ready for the readers.
struct Retrieved {
  std::string source_url;    // the address asked for, trimmed, parsed and printed canonically
  url::Url final_url;        // address of the request that produced the response
  int status = 0;            // 200..299
  std::string content_type;  // Content-Type as received, or sniffed when missing or empty
  std::string media_type;    // of content_type: lower case, without parameters
  std::string body;          // decoded bytes, at most max_response() of them
};

class Fetcher {
 public:
  static constexpr int64_t kMaxResponse = 10485760;  // bytes, after decompression
  static constexpr int64_t kMaxText = 24000;         // characters

  // The production page reader: the system resolver and a guarded client
  // whose exchanges end after `timeout`, through `proxy` when one is given.
  // Cannot fail.
  static std::shared_ptr<const Fetcher> New(std::chrono::nanoseconds timeout,
                                            std::optional<http::Proxy> proxy = std::nullopt);

  // With an injected guard (its resolver and interface list) and, for tests
  // only, client options.
  Fetcher(std::chrono::nanoseconds timeout, guard::Guard guard,
          std::optional<http::Proxy> proxy = std::nullopt,
          guard::GuardedClientTestOptions test_options = {});

  const http::Client& client() const { return *client_; }
  const guard::Guard& guard() const { return guard_; }
  int64_t max_response() const { return kMaxResponse; }
  int64_t max_text() const { return kMaxText; }

  // Reads `address` (steps "invalid URL" to "invalid Content-Type" of a
  // read). Errors, in order, where "step: CAUSE" is a cause wrapped by
  // base::Status::Wrap and QUOTED a text written by base::Quote: "invalid
  // URL: CAUSE"; the guard::Guard::ValidateTarget messages unchanged;
  // "create web request: CAUSE"; "web request failed: CAUSE" (the client's
  // "Get QUOTED-URL: cause", carrying the dial and redirect refusals), or
  // the proxy's own failure alone; "website returned HTTP <status>";
  // "response is too large (<length> bytes; limit <limit>)" (declared
  // length, refused before the body is read); "read website response:
  // CAUSE"; "response exceeds the <limit> byte limit"; "invalid
  // Content-Type QUOTED". Cancellation and the overall time limit, which
  // runs from the start of the read (the check's name lookup counts against
  // it too), surface inside the lookup's, the client's or the read error,
  // with ErrorKind kCancelled or kTimeout.
  base::Result<Retrieved> Retrieve(const base::CancelToken& cancel, std::string_view address) const;

 private:
  std::chrono::nanoseconds timeout_;  // of every read, from its start
  guard::Guard guard_;
  std::shared_ptr<const http::Client> client_;
};

// The request headers of every read (and of every redirect it follows).
inline const std::string kUserAgent = std::string(http::kProductToken) + " (+portable reader)";
inline constexpr const char* kAccept = "text/html,text/plain,application/json,application/pdf;q=0.9";

}  // namespace quorvel::fetch
