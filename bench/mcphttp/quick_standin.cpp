// A stand-in SearXNG for load: answers every GET /search with the ordinary
// answer of tests/searxng/standin.py (three hits titled "QUERY result 1..3"),
// from one event-driven thread, at a small fraction of the Python stand-in's
// cost per search, so that under load the servers measured, not the
// stand-in, take the machine's CPU. Prints "PORT N" once it listens.
//
//   quick_standin [PORT]
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string Answer(const std::string& query) {
  nlohmann::json results = nlohmann::json::array();
  for (int i = 1; i <= 3; ++i) {
    results.push_back({{"title", query + " result " + std::to_string(i)},
                       {"url", "https://site" + std::to_string(i) + ".example/article/" + std::to_string(i)},
                       {"content", "Snippet number " + std::to_string(i) + " with <b>markup</b> &amp; entities."},
                       {"engines", {"bing", "duckduckgo"}},
                       {"score", 1.0 / (i + 1)},
                       {"category", "general"}});
  }
  nlohmann::json doc = {{"query", "q"},           {"number_of_results", 3}, {"results", results},
                        {"answers", nlohmann::json::array()},   {"corrections", nlohmann::json::array()},
                        {"infoboxes", nlohmann::json::array()}, {"suggestions", nlohmann::json::array()},
                        {"unresponsive_engines", nlohmann::json::array()}};
  return doc.dump();
}

MHD_Result Serve(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                 const char*, size_t*, void** req_cls) {
  // Answered on the second call, once the request is whole: an answer
  // queued on the first one makes libmicrohttpd close the connection.
  static int seen;
  if (*req_cls == nullptr) {
    *req_cls = &seen;
    return MHD_YES;
  }
  std::string body;
  unsigned status = MHD_HTTP_OK;
  if (std::string(method) != "GET" || std::string(url) != "/search") {
    status = MHD_HTTP_NOT_FOUND;
    body = "{}";
  } else {
    const char* q = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "q");
    body = Answer(q ? q : "");
  }
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Content-Type", "application/json");
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before the daemon's thread starts, so only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  unsigned port = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Serve, nullptr,
                                        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                                        MHD_OPTION_CONNECTION_LIMIT, 1024u, MHD_OPTION_LISTEN_BACKLOG_SIZE, 512u,
                                        MHD_OPTION_END);
  if (daemon == nullptr) {
    std::fprintf(stderr, "quick_standin: cannot listen\n");
    return 1;
  }
  std::printf("PORT %u\n", MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  return 0;
}
