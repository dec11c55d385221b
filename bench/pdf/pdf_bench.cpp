// Benchmarks of the PDF path and of excerpt selection, on the real documents
// of the shared PDF corpus (found through QUORVEL_SOURCE_DIR) and the reader
// of the build tree (QUORVEL_BINARY_DIR).
//
// Goals: selectContent on 512000 characters with a question under 20 ms
// (median of 10); deduplicateBlocks on 10 MiB under 100 ms; a fixed cost of
// the reader process under 5 ms per document.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "excerpt/pdf_text.h"
#include "excerpt/select.h"
#include "pdf/reader.h"
#include "pdf/reader_service.h"
#include "pdf/testing/pdf_builder.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// CPU seconds used by reaped child processes so far: the readers' share,
// which the benchmark's own CPU time leaves out.
double ChildCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Document {
  std::string name;
  std::string body;
  std::vector<pdf::PageText> pages;  // as read, for building large texts
};

pdf::ReaderOptions ReaderOptions() {
  pdf::ReaderOptions o;
  if (const char* dir = std::getenv("QUORVEL_BINARY_DIR")) {
    o.reader_path = std::string(dir) + "/bin/" + std::string(pdf::kReaderName);
  }
  return o;
}

// The corpus documents with text, read once.
const std::vector<Document>& Corpus() {
  static const std::vector<Document> docs = [] {
    std::vector<Document> out;
    const char* src = std::getenv("QUORVEL_SOURCE_DIR");
    fs::path dir = fs::path(src ? src : ".") / ".." / "shared" / "corpus" / "pdf";
    for (const char* sub : {"text", "malformed"}) {
      if (!fs::is_directory(dir / sub)) continue;
      for (const auto& entry : fs::directory_iterator(dir / sub)) {
        if (entry.path().extension() != ".pdf") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Document d;
        d.name = std::string(sub) + "/" + entry.path().filename().string();
        d.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        base::Result<pdf::Extraction> e = pdf::ExtractText({}, d.body, ReaderOptions());
        if (e.ok()) d.pages = e->pages;
        out.push_back(std::move(d));
      }
    }
    return out;
  }();
  return docs;
}

// Page-marked text of the corpus pages, repeated with rising page numbers
// until it holds `characters` code points.
std::string LargeText(int64_t characters) {
  std::string text;
  int64_t count = 0;
  int64_t number = 1;
  bool any = false;
  for (const Document& d : Corpus()) any = any || !d.pages.empty();
  if (!any) return text;
  while (count < characters) {
    for (const Document& d : Corpus()) {
      for (const pdf::PageText& page : d.pages) {
        std::string piece = (text.empty() ? "" : "\n\n") + std::string("## Page ") +
                            std::to_string(number++) + "\n\n" +
                            std::string(unicode::TrimSpace(page.text));
        text += piece;
        count += textutil::RuneCount(piece);
        if (count >= characters) break;
      }
      if (count >= characters) break;
    }
  }
  std::vector<char32_t> runes = unicode::ToRunes(text);
  runes.resize(static_cast<size_t>(characters));
  return unicode::FromRunes(runes);
}

void BM_SelectContent512k(benchmark::State& state) {
  // The corpus holds about 130000 characters of text; its pages repeat
  // under new page numbers.
  std::string input = LargeText(512000);
  if (input.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  const std::string question =
      "How does the trace tree handle nested loops and type-unstable variables?";
  for (auto _ : state) {
    excerpt::Selection s = excerpt::selectContent(input, question, 24000, true);
    benchmark::DoNotOptimize(s);
  }
  state.counters["characters"] = 512000;
}
BENCHMARK(BM_SelectContent512k)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// A 1000-character question on the same text.
void BM_SelectContent512kLongQuestion(benchmark::State& state) {
  std::string input = LargeText(512000);
  if (input.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  std::string question;
  while (question.size() < 1000) question += "trace compilation guard loop type register ";
  question.resize(1000);
  for (auto _ : state) benchmark::DoNotOptimize(excerpt::selectContent(input, question, 24000, true));
}
BENCHMARK(BM_SelectContent512kLongQuestion)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_DeduplicateBlocks10MiB(benchmark::State& state) {
  // Repeats the corpus text: past the first round every block is a repeat.
  std::string text = LargeText(3000000);
  while (text.size() < (10u << 20)) text += "\n\n" + text.substr(0, (10u << 20) - text.size());
  if (text.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(excerpt::deduplicateBlocks(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DeduplicateBlocks10MiB)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Reader options for the "forked" argument at index `arg`: 1 forks the
// readers from a fork server, 0 starts a process per document.
pdf::ReaderOptions ModeOptions(const benchmark::State& state, int arg) {
  pdf::ReaderOptions o = ReaderOptions();
  if (state.range(arg) == 1) {
    o.service = std::make_shared<pdf::ReaderService>(o.reader_path);
  }
  return o;
}

// Ends the fork server, if any, so that its CPU time and that of the
// children it reaped show in RUSAGE_CHILDREN, then returns the children's
// CPU seconds since `start`. The fork server's own start-up is included,
// spread over the iterations.
double ReaderCpuSince(pdf::ReaderOptions& options, double start) {
  options.service.reset();
  return ChildCpuSeconds() - start;
}

// The whole corpus through pdfToText, one document after another.
void BM_PdfToTextCorpus(benchmark::State& state) {
  const auto& docs = Corpus();
  double child_start = ChildCpuSeconds();
  pdf::ReaderOptions options = ModeOptions(state, 0);
  int64_t pages = 0;
  for (auto _ : state) {
    for (const Document& d : docs) {
      base::Result<std::string> text = excerpt::pdfToText({}, d.body, options);
      if (text.ok()) pages += static_cast<int64_t>(excerpt::pdfPages(*text, true).size());
    }
  }
  state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["documents"] = static_cast<double>(docs.size());
  double child_cpu = ReaderCpuSince(options, child_start);
  state.counters["pages_per_reader_cpu_second"] =
      child_cpu > 0 ? static_cast<double>(pages) / child_cpu : 0;
}
BENCHMARK(BM_PdfToTextCorpus)->ArgName("forked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The fixed cost of one reader process: a body that the reader refuses at
// once, and a made one-page document; each through a process started for
// it (forked:0) and through the fork server (forked:1). Wall time is the
// whole exchange; reader_cpu_ms is the readers' CPU time per document
// (user and system, fork server included, its start-up spread over the 201
// documents), which the CPU column leaves out.
void BM_ReaderFixedCost(benchmark::State& state) {
  std::string body = state.range(0) == 0 ? std::string() : pdf::testing::MakePdf({{"one line"}});
  double child_start = ChildCpuSeconds();
  pdf::ReaderOptions options = ModeOptions(state, 1);
  // Starts the fork server, outside the timing; its CPU time still counts.
  benchmark::DoNotOptimize(excerpt::pdfToText({}, body, options));
  for (auto _ : state) benchmark::DoNotOptimize(excerpt::pdfToText({}, body, options));
  state.counters["reader_cpu_ms"] =
      ReaderCpuSince(options, child_start) * 1000 / static_cast<double>(state.iterations() + 1);
}
BENCHMARK(BM_ReaderFixedCost)
    ->ArgNames({"pdf", "forked"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
