// TruncateBoundary runs once per fetched page on texts of up to 512000 code
// points; RuneCount and EstimateTokens run on every tool document.
#include <string>

#include <benchmark/benchmark.h>

#include "textutil/textutil.h"

namespace {

std::string MixedText(size_t runes) {
  const std::string para =
      "The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких булок. "
      "今日は晴れ。\n\n";
  std::string out;
  while (static_cast<size_t>(quorvel::textutil::RuneCount(out)) < runes) out += para;
  return out;
}

void BM_TruncateBoundary512k(benchmark::State& state) {
  std::string text = MixedText(700000);
  for (auto _ : state) {
    auto got = quorvel::textutil::TruncateBoundary(text, 512000);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TruncateBoundary512k)->Unit(benchmark::kMillisecond);

void BM_EstimateTokens(benchmark::State& state) {
  std::string text = MixedText(512000);
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::textutil::EstimateTokens(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EstimateTokens)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
