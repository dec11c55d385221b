// Costs of the MCP layer: decoding one tools/call line, validating typical
// arguments, and whole round trips through the stdio transport over pipes
// (sequential and with many calls in flight).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/stdio_transport.h"
#include "mcp/testing/schemas.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;

// One literal split over three source lines; it holds no line break, so the round-trip benchmark
// adds its own.
const char kCallLine[] =
    R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"web_news_research",)"
    R"("arguments":{"queries":["eu ai act","chip export rules"],"freshness_hours":24,)"
    R"("max_stories":5,"response_mode":"standard"}}})";

void BM_DecodeMessage(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<Message> m = DecodeMessage(kCallLine);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DecodeMessage);

void BM_ValidateArguments(benchmark::State& state) {
  Schema schema = *Schema::Compile(testing::ResearchShapedSchema());
  json args = json::parse(
      R"({"queries":["eu ai act","chip export rules"],"freshness_hours":24,"max_stories":5,)"
      R"("response_mode":"standard"})");
  for (auto _ : state) {
    // Validate takes its argument by mutable reference and may rewrite numbers, so each iteration
    // starts from a fresh copy. The cost of that copy is part of the measured time.
    json copy = args;
    benchmark::DoNotOptimize(schema.Validate(copy));
  }
}
BENCHMARK(BM_ValidateArguments);

// Sends `batch` calls, then reads their replies; repeats per iteration.
void BM_ServeRoundTrips(benchmark::State& state) {
  const int batch = int(state.range(0));
  Server server(Implementation{"bench", "0", ""});
  server.AddTool(Tool{"web_news_research", "", testing::ResearchShapedSchema(),
                      [](const base::CancelToken&, const json& args) {
                        return ToolResult{args.dump(), false};
                      }});
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) state.SkipWithError("pipe");
  std::thread serving([&] { (void)ServeStdio(server, in[0], out[1]); });
  std::string requests;
  for (int i = 0; i < batch; ++i) requests += std::string(kCallLine) + "\n";
  std::string buf;
  char chunk[65536];
  for (auto _ : state) {
    // Writing and reading overlap because pipes hold a limited amount: if one thread wrote a large
    // batch before reading, client and server could each block on a full pipe.
    std::thread writer([&] {
      size_t done = 0;
      while (done < requests.size()) {
        ssize_t n = ::write(in[1], requests.data() + done, requests.size() - done);
        if (n <= 0) return;
        done += size_t(n);
      }
    });
    int lines = 0;
    while (lines < batch) {
      ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      // Replies are counted by their line breaks, since one read may return part of a reply or
      // several.
      for (ssize_t i = 0; i < n; ++i) lines += chunk[i] == '\n';
    }
    writer.join();
  }
  ::close(in[1]);
  // Joined only after the write end is closed, which is what gives the serving thread its end of
  // input.
  serving.join();
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  // With a batch of 200, ten iterations count as 2000 items, so the rate is per call.
  state.SetItemsProcessed(state.iterations() * batch);
}
// Wall time is used because the work happens on other threads, which this thread's CPU time would
// miss.
BENCHMARK(BM_ServeRoundTrips)->Arg(1)->Arg(200)->UseRealTime();

}  // namespace
}  // namespace quorvel::mcp

BENCHMARK_MAIN();
