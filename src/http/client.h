// One HTTP GET exchange, as the engines see it. Implementations own their
// connection pools and are safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/deadline.h"
#include "base/status.h"
#include "url/url.h"

namespace quorvel::http {

// How every request of this program names its client in User-Agent.
inline constexpr char kProductToken[] = "zentu-quorvel/1";

struct Header {
  std::string name;
  std::string value;
};

// The first value of header `name` among `headers` (names compared ignoring
// ASCII case), or nullptr.
const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name);

struct Request {
  url::Url url;                 // absolute http or https address
  std::vector<Header> headers;  // each sent once, as given
  // Reading stops after this many (decoded) body bytes; -1 reads everything.
  // Callers that must detect an oversized body ask for their limit plus one.
  int64_t max_body_bytes = -1;
  // When the response declares a body longer than this, the body is not read:
  // the response comes back with `declared_too_large` set and an empty body.
  // -1: no such check.
  int64_t max_declared_length = -1;
  // When true, a failure while reading the body (after the headers arrived)
  // comes back in Response::body_error, with the body read so far, instead
  // of failing the call; lets a caller say "read ... response: cause".
  bool report_body_errors = false;
  // The exchange ends by then at the latest, besides the client's own time
  // limit: lets a caller count its own steps before the request (a name
  // lookup, say) against the same limit.
  base::Deadline deadline = base::kNoDeadline;
};

struct Response {
  int status = 0;
  url::Url final_url;           // address of the request that produced this response
  std::vector<Header> headers;  // of the final response, in the order received
  int64_t content_length = -1;  // declared body length; -1 when none (always for gzip)
  std::string body;             // decoded bytes, at most max_body_bytes of them
  bool declared_too_large = false;  // see Request::max_declared_length
  base::Status body_error;          // see Request::report_body_errors

  // The first value of header `name` (compared ignoring case), or nullptr.
  const std::string* FindHeader(std::string_view name) const { return http::FindHeader(headers, name); }
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends a GET and reads the response. A failed exchange reads
  // "Get \"URL\": cause"; cancellation aborts it promptly.
  virtual base::Result<Response> Get(const base::CancelToken& cancel,
                                     const Request& request) const = 0;
};

}  // namespace quorvel::http
