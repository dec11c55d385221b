// Fuzzes the HTTP endpoint: everything an HTTP client controls (method,
// target, header names and values, body) goes through Endpoint::Handle, and
// any event stream it answers with is read to its end. The input is
//   METHOD "\n" TARGET "\n" (NAME ":" VALUE "\n")* "\n" BODY
// where a VALUE of "$session" stands for the id of a handshake-era session
// the harness opened, so requests can reach one. The first byte also decides
// whether the client is gone before the calls end.
// Every answer must be a status from 200 to 599 whose body is empty or one
// JSON value, and every stream event must be one "message" event of JSON.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <string_view>

#include "mcp/server.h"
#include "mcp/testing/schemas.h"
#include "mcphttp/endpoint.h"

namespace {

using nlohmann::json;
using quorvel::base::CancelToken;
using quorvel::mcp::ToolResult;
using quorvel::mcphttp::Endpoint;
using quorvel::mcphttp::EventStream;
using quorvel::mcphttp::Header;
using quorvel::mcphttp::Request;
using quorvel::mcphttp::Response;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "endpoint fuzz: %s\n", what);
    std::abort();
  }
}

quorvel::mcp::Server& TheServer() {
  static quorvel::mcp::Server* server = [] {
    auto* s = new quorvel::mcp::Server(quorvel::mcp::Implementation{"fuzz", "1", "fuzzing"});
    namespace t = quorvel::mcp::testing;
    const std::pair<const char*, const nlohmann::ordered_json*> tools[] = {
        {"web_search", &t::SearchShapedSchema()},
        {"web_fetch", &t::FetchShapedSchema()},
        {"web_news_research", &t::ResearchShapedSchema()}};
    for (const auto& [name, schema] : tools) {
      quorvel::mcp::Tool tool{name, "", *schema, [](const CancelToken&, const json& args) {
                                return ToolResult{args.dump(), false};
                              }};
      tool.progress_handler = [](const CancelToken&, const json& args, quorvel::mcp::Progress& progress) {
        progress.Report(1, 2, "half");
        progress.Report(2, 2, "all");
        return ToolResult{args.dump(), false};
      };
      s->AddTool(std::move(tool));
    }
    return s;
  }();
  return *server;
}

Endpoint& TheEndpoint() {
  static Endpoint* endpoint = new Endpoint(TheServer(), {{"localhost", "127.0.0.1", "::1"}, ""});
  return *endpoint;
}

// A session the inputs can name as "$session".
const std::string& TheSession() {
  static const std::string* id = [] {
    Request r;
    r.method = "POST";
    r.target = "/mcp";
    r.headers = {{"Host", "localhost"}, {"Content-Type", "application/json"}};
    r.body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
             R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})";
    Response response = TheEndpoint().Handle(r, [] { return true; });
    for (const Header& h : response.headers) {
      if (h.name == "Mcp-Session-Id") return new std::string(h.value);
    }
    return new std::string();
  }();
  return *id;
}

bool NextLine(std::string_view& rest, std::string_view* line) {
  size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  *line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

void CheckJson(std::string_view text, const char* what) {
  Check(json::accept(text), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;  // the daemon caps headers; bodies are capped in the endpoint
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  bool client_leaves = !rest.empty() && (static_cast<unsigned char>(rest.front()) & 1) != 0;
  Request request;
  std::string_view line;
  if (!NextLine(rest, &line)) return 0;
  request.method = std::string(line);
  if (!NextLine(rest, &line)) return 0;
  request.target = std::string(line);
  while (NextLine(rest, &line) && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(line.substr(colon + 1));
    if (value == "$session" || value == " $session") value = TheSession();
    request.headers.push_back(Header{std::string(line.substr(0, colon)), value});
  }
  request.body = std::string(rest);

  int polls = 0;
  Response response = TheEndpoint().Handle(request, [&] { return !client_leaves || ++polls < 2; });
  Check(response.status >= 200 && response.status <= 599, "status out of range");
  if (!response.body.empty()) CheckJson(response.body, "body is not one JSON value");
  if (response.stream) {
    Check(response.body.empty(), "a stream with a body");
    for (int i = 0; i < 1000; ++i) {
      std::string event;
      EventStream::Next next = response.stream->Read(&event, std::chrono::milliseconds(5));
      if (next == EventStream::Next::kEnd) break;
      if (next == EventStream::Next::kWaiting) {
        if (client_leaves) response.stream->Abandon();
        continue;
      }
      constexpr std::string_view kPrefix = "event: message\ndata: ";
      Check(event.starts_with(kPrefix) && event.ends_with("\n\n"), "malformed event");
      CheckJson(std::string_view(event).substr(kPrefix.size(), event.size() - kPrefix.size() - 2),
                "event data is not one JSON value");
    }
  }
  return 0;
}
