// Throughput of the HTML readers over the shared corpus of real pages, side
// by side with gumbo's bare parse-and-free of the same pages, and of the
// whole web_fetch read of each page: from the response body to the encoded
// tools/call result (reading, repeated blocks, the cut, the document and the
// protocol's result around it).
//
//   html_bench [CORPUS_HTML_DIR] --benchmark_repetitions=5
// CORPUS_HTML_DIR defaults to $QUORVEL_SOURCE_DIR/../shared/corpus/html.
#include <gumbo.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "fetch/pipeline.h"
#include "htmlread/read_html.h"
#include "mcp/results.h"
#include "server/tools.h"

namespace {

struct Page {
  std::string name;
  std::string body;
};

std::vector<Page>& Pages() {
  static std::vector<Page> pages;
  return pages;
}

int64_t TotalBytes() {
  int64_t total = 0;
  for (const Page& p : Pages()) total += static_cast<int64_t>(p.body.size());
  return total;
}

const quorvel::url::Url& Base() {
  static const quorvel::url::Url base = *quorvel::url::Parse("https://bench.example/a/b");
  return base;
}

void BM_GumboBareParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const Page& p : Pages()) {
      GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, p.body.data(), p.body.size());
      gumbo_destroy_output(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_GumboBareParse)->Unit(benchmark::kMillisecond);

void BM_ReadHtml(benchmark::State& state) {
  const bool want_text = state.range(0) != 0;
  for (auto _ : state) {
    for (const Page& p : Pages()) {
      auto r = quorvel::htmlread::ReadHtml(p.body, "text/html; charset=utf-8", Base(), want_text);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
  state.SetLabel(want_text ? "metadata + markdown" : "metadata only");
}
BENCHMARK(BM_ReadHtml)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One web_fetch reply as the server sends it (the "result" member).
std::string WebFetchReply(const Page& p) {
  quorvel::fetch::Retrieved page;
  page.source_url = Base().String();
  page.final_url = Base();
  page.status = 200;
  page.content_type = "text/html; charset=utf-8";
  page.media_type = "text/html";
  page.body = p.body;
  auto result = quorvel::fetch::ReadRetrieved(quorvel::base::CancelToken(), std::move(page), {},
                                              quorvel::fetch::Fetcher::kMaxText);
  if (!result.ok()) return quorvel::mcp::EncodeToolResult(quorvel::server::toolError(result.status().message()), nullptr);
  return quorvel::mcp::EncodeToolResult(quorvel::server::textResult(*result), nullptr);
}

void BM_WebFetchReply(benchmark::State& state) {
  for (auto _ : state) {
    for (const Page& p : Pages()) {
      std::string reply = WebFetchReply(p);
      benchmark::DoNotOptimize(reply);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_WebFetchReply)->Unit(benchmark::kMillisecond);

// The same on a thread of its own that reads one page after another, as a
// server's worker thread serves one call after another: the C library keeps
// such a thread's memory apart from the main thread's and gives it back to
// the system more eagerly.
void BM_WebFetchReplyOnWorker(benchmark::State& state) {
  std::thread worker([&state] {
    for (auto _ : state) {
      for (const Page& p : Pages()) {
        std::string reply = WebFetchReply(p);
        benchmark::DoNotOptimize(reply);
      }
    }
  });
  worker.join();
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_WebFetchReplyOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The slowest single page by throughput (best CPU time of 5 runs) among
// pages of at least 10 kB, where fixed costs do not dominate, and the page
// that takes longest; printed once before the suite.
void ReportWorstPage() {
  double worst_rate = 1e30, longest = 0;
  const Page* worst = nullptr;
  const Page* longest_page = nullptr;
  double worst_seconds = 0;
  for (const Page& p : Pages()) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      double start = CpuSeconds();
      auto r = quorvel::htmlread::ReadHtml(p.body, "text/html; charset=utf-8", Base(), true);
      benchmark::DoNotOptimize(r);
      best = std::min(best, CpuSeconds() - start);
    }
    double rate = static_cast<double>(p.body.size()) / best;
    if (p.body.size() >= 10000 && rate < worst_rate) worst_rate = rate, worst = &p, worst_seconds = best;
    if (best > longest) longest = best, longest_page = &p;
  }
  if (longest_page != nullptr) {
    std::printf("longest page: %s, %zu bytes, %.2f ms\n", longest_page->name.c_str(), longest_page->body.size(),
                longest * 1e3);
  }
  if (worst != nullptr) {
    std::printf("slowest page: %s, %zu bytes, %.2f ms, %.1f MB/s\n", worst->name.c_str(), worst->body.size(),
                worst_seconds * 1e3, worst_rate / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  if (argc > 1 && argv[1][0] != '-') {
    dir = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  } else if (const char* source = std::getenv("QUORVEL_SOURCE_DIR")) {
    dir = std::filesystem::path(source) / ".." / "shared" / "corpus" / "html";
  } else {
    dir = "../shared/corpus/html";
  }
  if (!std::filesystem::exists(dir)) {
    std::fprintf(stderr, "no corpus at %s\n", dir.c_str());
    return 1;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension().string();
    if (ext == ".json" || ext == ".md" || entry.path().filename() == "expected.html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    Pages().push_back({entry.path().lexically_relative(dir).string(), buffer.str()});
  }
  std::printf("%zu pages, %lld bytes\n", Pages().size(), static_cast<long long>(TotalBytes()));
  ReportWorstPage();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
