// quorvel: the MCP tool server, on standard input and output or, with -http,
// over Streamable HTTP.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "digest/sha256.h"
#include "fetch/pipeline.h"
#include "fetch/read_cost.h"
#include "http/curl_api.h"
#include "http/plain_client.h"
#include "mcp/stdio_transport.h"
#include "mcphttp/daemon.h"
#include "search/search.h"
#include "server/server.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(QUORVEL_STATIC_GLIBC)
#include <nss.h>
#endif

namespace quorvel {
namespace {

// glibc gives a thread that finds the arenas busy a new one, up to eight per
// core, and raises its mmap threshold once a large block is freed; the page
// bodies and search answers of later calls (up to 10 MiB each) then stay in
// whichever arena served them, and a long-running server grows. Four arenas
// keep its memory flat and calls as fast as with the default. (Two are a bad
// count: a search on a 4 MiB answer then takes three times as long, trimming
// the arena and faulting its pages in again on every call.)
constexpr int kAllocatorArenas = 4;
// Blocks from this size up are mapped for themselves and given back to the
// system when freed. glibc's own threshold climbs to 32 MiB once a large
// block is freed, after which the blocks of a page read (its body, texts and
// the parse tree's chunks) stay in the arena that served them, and the
// arenas together keep the high-water marks of all of them: a process held
// to a memory limit by its requests' reservations would still keep growing.
constexpr int kAllocatorMapThreshold = 128 << 10;

void TuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kAllocatorArenas);
  mallopt(M_MMAP_THRESHOLD, kAllocatorMapThreshold);
#endif
}

// A program with glibc linked in carries its files and dns name services,
// but would still load any other module the machine's nsswitch.conf names
// (mdns, myhostname, resolve), from that machine's glibc, another version.
// Host names are looked up in /etc/hosts and through /etc/resolv.conf's
// servers alone, before any thread can look one up.
void PinNameServices() {
#if defined(QUORVEL_STATIC_GLIBC)
  (void)__nss_configure_lookup("hosts", "files dns");
#endif
}

// How long calls in flight may run on once a stop signal arrives.
constexpr std::chrono::seconds kHttpDrain{10};

// Serves over HTTP at `at` until a stop signal, then lets calls in flight
// finish.
base::Status ServeHttp(const mcp::Server& server, const net::Endpoint& at, const std::string& token,
                       std::shared_ptr<memory::Budget> memory) {
  mcphttp::EndpointOptions options;
  options.token = token;
  options.memory = std::move(memory);
  if (at.ip.IsLoopback()) options.allowed_hosts = mcphttp::HostsForAddress(at.ip);
  base::Result<std::unique_ptr<mcphttp::Daemon>> daemon = mcphttp::Daemon::Start(server, at, options);
  if (!daemon.ok()) return base::Status::Wrap("MCP HTTP server", daemon.status());
  // A long-running server opens its libraries before the first call.
  std::thread open_libraries([] {
    (void)http::LoadCurl();
    (void)digest::Sha256();
  });
  net::Endpoint serving{at.ip, static_cast<uint16_t>((*daemon)->port())};
  std::string line = "quorvel: serving MCP at http://" + serving.ToString() + "/mcp\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  mcphttp::WaitForStopSignal();
  (*daemon)->Stop(kHttpDrain);
  open_libraries.join();
  return {};
}

base::Status Run(const std::vector<std::string>& args) {
  base::Result<config::Config> config = config::Parse(args, std::cerr);
  if (!config.ok()) return config.status();
  if (config->check) return {};
  // The stop signals must be set aside before any thread starts.
  if (config->http_at) mcphttp::PrepareForStopSignal();

  http::PlainClientOptions search_options;
  search_options.proxy = config->proxy;
  if (!config->searxng_user.empty()) {
    search_options.auth = http::BasicAuth{config->searxng_user, config->searxng_password};
  }
  std::shared_ptr<const http::Client> http_client =
      http::NewPlainClient(config->timeout, std::move(search_options));
  base::Result<std::shared_ptr<const search::Client>> searcher =
      search::New(config->searxng_base, http_client, config->default_max_results);
  if (!searcher.ok()) return searcher.status();
  // What requests may take together: page reads, and the messages that
  // carry the calls. The largest read's cost is kept from the messages.
  auto memory = std::make_shared<memory::Budget>(config->memory_limit, fetch::LargestReadCost({}, config->content));
  std::unique_ptr<mcp::Server> mcp_server =
      server::New(*searcher, fetch::GuardedPageReader::New(config->timeout, config->proxy, memory,
                                                                config->content));
  if (config->http_at) return ServeHttp(*mcp_server, *config->http_at, config->http_token, memory);
  // The libraries that only the tools need are opened once the handshake
  // reply is out, so neither that reply nor the first call waits for them. A
  // failure shows again, with its message, in the call that needs the library.
  std::thread open_libraries;
  mcp_server->AfterInitialize([&open_libraries] {
    open_libraries = std::thread([] {
      (void)http::LoadCurl();
      (void)digest::Sha256();
    });
  });
  base::Status served = mcp::ServeStdio(*mcp_server, 0, 1, memory.get());
  if (open_libraries.joinable()) open_libraries.join();
  if (!served.ok()) {
    return base::Status::Wrap("MCP stdio server", served);
  }
  return {};
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  quorvel::TuneAllocator();
  quorvel::PinNameServices();
  // A closed output must show as a write failure, not end the process.
  // (Windows has no such signal: there the write fails.)
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvel::base::Status status = quorvel::Run(args);
  if (!status.ok()) {
    std::string line = "quorvel: " + status.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}
