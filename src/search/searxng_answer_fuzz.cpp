// Fuzz target: a SearXNG answer body through decoding, normalisation and
// encoding. Whatever the body, the search either fails with a message or
// returns a document that encodes within the output limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "search/document.h"

namespace {

using quorvel::search::validatedParams;

const validatedParams& Params(uint8_t selector) {
  static const validatedParams* const params = [] {
    auto* p = new validatedParams[2];
    p[0].query = "fuzz";
    p[0].limit = 20;
    p[1].query = "fuzz";
    p[1].limit = 3;
    p[1].published_after = quorvel::dateutil::Instant{1700000000, 0};
    p[1].require_published_date = true;
    return p;
  }();
  return params[selector & 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto response = quorvel::search::buildResponse(body, Params(data[0]), std::chrono::steady_clock::now(),
                                                 quorvel::search::kMaxOutputSize);
  if (response.ok()) {
    std::string encoded = quorvel::search::encodeResponse(*response);
    if (encoded.size() > static_cast<size_t>(quorvel::search::kMaxOutputSize)) std::abort();
    if (response->result_count != static_cast<int64_t>(response->results.size())) std::abort();
  } else if (response.status().message().empty()) {
    std::abort();
  }
  return 0;
}
