// A fetched JSON body may be up to 10 MiB; it is checked and re-indented
// once per fetch. Decode runs on every JSON-LD block of a page.
#include <string>

#include <benchmark/benchmark.h>

#include "json/reindent.h"

namespace {

std::string CompactDocument(size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":)" + std::to_string(i) +
           R"(,"title":"Caf\u00e9 \"quoted\" text","score":1.25e3,"tags":["a","b"],"meta":{}})";
  }
  out += ']';
  return out;
}

void BM_Reindent10MiB(benchmark::State& state) {
  std::string doc = CompactDocument(10 << 20);
  for (auto _ : state) {
    auto got = quorvel::json::ReindentLimited(doc, 4 * 512001);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Reindent10MiB)->Unit(benchmark::kMillisecond);

// The same without the cap: every token is written.
void BM_ReindentWhole10MiB(benchmark::State& state) {
  std::string doc = CompactDocument(10 << 20);
  for (auto _ : state) {
    auto got = quorvel::json::Reindent(doc);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReindentWhole10MiB)->Unit(benchmark::kMillisecond);

void BM_Valid10MiB(benchmark::State& state) {
  std::string doc = CompactDocument(10 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::json::Valid(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Valid10MiB)->Unit(benchmark::kMillisecond);

void BM_Decode64KiB(benchmark::State& state) {
  std::string doc = CompactDocument(64 << 10);
  for (auto _ : state) {
    auto got = quorvel::json::Decode(doc);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Decode64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
