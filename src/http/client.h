// One HTTP GET exchange, as the engines see it. Implementations own their
// connection pools and are safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"

namespace quorvel::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;              // absolute http or https address
  std::vector<Header> headers;  // each sent once, as given
  // Reading stops after this many (decoded) body bytes; -1 reads everything.
  // Callers that must detect an oversized body ask for their limit plus one.
  int64_t max_body_bytes = -1;
};

struct Response {
  int status = 0;
  std::string final_url;        // address of the request that produced this response
  std::vector<Header> headers;  // of the final response, in the order received
  int64_t content_length = -1;  // declared body length; -1 when none (always for gzip)
  std::string body;             // decoded bytes, at most max_body_bytes of them

  // The first value of header `name` (compared ignoring case), or nullptr.
  const std::string* FindHeader(std::string_view name) const;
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
