// Server-side cost of one web_search on a large SearXNG answer: decoding a
// 4 MiB body with 5000 results, normalising, de-duplicating and encoding the
// document (buildResponse), without any network; and the decoding alone.
#include <benchmark/benchmark.h>

#include <string>

#include "search/document.h"
#include "search/raw.h"

namespace {

std::string BigAnswer() {
  std::string pad;
  for (int i = 0; i < 20; ++i) pad += "lorem ipsum dolor sit amet ";
  std::string body = "{\"query\":\"q\",\"results\":[";
  for (int i = 0; i < 5000; ++i) {
    if (i) body += ",";
    body += "{\"title\":\"Big result " + std::to_string(i) + " about the <em>topic</em>\",\"url\":\"https://big" +
            std::to_string(i % 2500) + ".example/path/" + std::to_string(i) + "?utm_source=feed&id=" +
            std::to_string(i) + "\",\"content\":\"" + pad +
            "\",\"engines\":[\"bing\",\"duckduckgo\"],\"score\":0.5,\"category\":\"general\","
            "\"publishedDate\":\"2024-05-01T12:30:45+02:00\"}";
  }
  body += "],\"unresponsive_engines\":[[\"bing\",\"timeout\"]],\"padding\":\"";
  body += std::string(4194304 - 64 - body.size(), 'x');
  body += "\"}";
  return body;
}

void BM_BuildResponse4MiB(benchmark::State& state) {
  const std::string body = BigAnswer();
  quorvel::search::validatedParams params;
  params.query = "big";
  params.limit = 20;
  for (auto _ : state) {
    auto response = quorvel::search::buildResponse(body, params, std::chrono::steady_clock::now(),
                                                   quorvel::search::kMaxOutputSize);
    if (!response.ok() || response->results.size() != 20) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_BuildResponse4MiB)->Unit(benchmark::kMillisecond);

// The JSON reading alone, the part that scans every byte of the answer.
void BM_DecodeRawResponse4MiB(benchmark::State& state) {
  const std::string body = BigAnswer();
  for (auto _ : state) {
    auto raw = quorvel::search::decodeRawResponse(body);
    if (!raw.ok() || raw->results.size() != 5000) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeRawResponse4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
