// Fuzzes the JSON-RPC reader and dispatcher: the input bytes are served over
// the stdio transport as a whole input stream, by a Server whose fake tools
// have input schemas shaped like the real ones.
// Serving must end (at end of input or with an error) without crashing, and
// every line written must be one JSON-RPC reply object.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "mcp/server.h"
#include "mcp/stdio_transport.h"
#include "mcp/testing/schemas.h"

namespace {

using nlohmann::json;
using quorvel::base::CancelToken;
using quorvel::mcp::ToolResult;

// Waits until cancelled, at most a few milliseconds.
ToolResult Slow(const CancelToken& cancel, const json&) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto reg = cancel.OnCancel([&] {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; });
  return ToolResult{done ? "cancelled" : "slept", done};
}

quorvel::mcp::Server& TheServer() {
  static quorvel::mcp::Server* server = [] {
    auto* s = new quorvel::mcp::Server({"fuzz", "0", "instructions"});
    s->AddTool({"web_search", "d", quorvel::mcp::testing::SearchShapedSchema(),
                [](const CancelToken&, const json& a) { return ToolResult{a.dump(), false}; }});
    s->AddTool({"web_fetch", "d", quorvel::mcp::testing::FetchShapedSchema(),
                [](const CancelToken&, const json& a) {
                  return ToolResult{a.at("url").get<std::string>(), a.contains("query")};
                }});
    s->AddTool({"web_news_research", "d", quorvel::mcp::testing::ResearchShapedSchema(), Slow});
    return s;
  }();
  return *server;
}

std::string ReadAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

void CheckOutput(const std::string& out) {
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) std::abort();  // a reply without its line break
    json line = json::parse(out.substr(start, nl - start), nullptr, false);
    // A batch's replies come as one non-empty array.
    if (line.is_array() && line.empty()) std::abort();
    for (const json& reply : line.is_array() ? line : json::array({line})) {
      if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0" || !reply.contains("id") ||
          reply.contains("result") == reply.contains("error")) {
        std::abort();
      }
    }
    start = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64 << 10)) return 0;
  int in = ::memfd_create("in", MFD_CLOEXEC);
  int out = ::memfd_create("out", MFD_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  if (::write(in, data, size) != ssize_t(size)) std::abort();
  ::lseek(in, 0, SEEK_SET);
  quorvel::base::Status st = quorvel::mcp::ServeStdio(TheServer(), in, out);
  (void)st;
  CheckOutput(ReadAll(out));
  ::close(in);
  ::close(out);
  return 0;
}
