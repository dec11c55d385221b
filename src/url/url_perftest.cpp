// Parsing, printing and resolving addresses: done for every search hit and
// every link of a page.
#include <benchmark/benchmark.h>

#include <string>

#include "url/url.h"

namespace quorvel::url {
namespace {

constexpr const char* kTypical =
    "https://www.example.com/news/2024/05/some-long-article-title-here?id=12345&utm_source=x&ref=home#comments";

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<Url> u = Parse(kTypical);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_Parse);

void BM_ParseEscaped(benchmark::State& state) {
  std::string raw = "https://example.com/a%20b/c%2Fd/%E4%B8%96%E7%95%8C?q=a+b#x%20y";
  for (auto _ : state) {
    base::Result<Url> u = Parse(raw);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseEscaped);

void BM_String(benchmark::State& state) {
  Url u = *Parse(kTypical);
  for (auto _ : state) benchmark::DoNotOptimize(u.String());
}
BENCHMARK(BM_String);

void BM_ResolveLink(benchmark::State& state) {
  Url base = *Parse("https://www.example.com/news/2024/05/article?id=1");
  for (auto _ : state) {
    Url ref = *Parse("../../about/team.html?tab=2");
    benchmark::DoNotOptimize(ResolveReference(base, ref).String());
  }
}
BENCHMARK(BM_ResolveLink);

void BM_NormalizeQuery(benchmark::State& state) {
  for (auto _ : state) {
    QueryPairs pairs = ParseQuery("utm_source=x&b=2&a=1&utm_medium=y&q=climate+change");
    benchmark::DoNotOptimize(EncodeQuery(std::move(pairs)));
  }
}
BENCHMARK(BM_NormalizeQuery);

}  // namespace
}  // namespace quorvel::url
