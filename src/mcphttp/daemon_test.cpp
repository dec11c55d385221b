// The daemon on a real socket: requests over loopback TCP, written and read
// by hand so that what goes over the wire is exactly what the test says.
#include "mcphttp/daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include "mcp/testing/session_harness.h"

namespace quorvel::mcphttp {
namespace {

using nlohmann::json;
using namespace mcp::testing;  // MakeServer, AddEcho, OpenSchema, Latch

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// One client connection.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval patience{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~Connection() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Sends `bytes` at once; false when the connection is gone.
  bool WriteSome(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has closed its end (without waiting).
  bool PeerClosed() {
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // A POST of `body` to /mcp with `headers` (whole lines).
  void Post(const std::string& body, const std::string& headers = "") {
    Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Accept: application/json, text/event-stream\r\n" +
          headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // A 2026-07-28 tools/call of `tool` with empty arguments, with a progress
  // token when `progress` (so the reply comes as an event stream).
  void PostStatelessCall(int id, const std::string& tool, bool progress = false) {
    Post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
             R"(","arguments":{},"_meta":{)" + (progress ? R"("progressToken":1,)" : "") +
             R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
             R"("io.modelcontextprotocol/clientCapabilities":{}}}})",
         "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: " + tool + "\r\n");
  }
  // Reads until the server closes or `done` says the bytes so far are enough.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done) {
    std::string got;
    char buf[4096];
    while (!done(got)) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // One event-stream response, up to its last chunk.
  std::string ReadStream() {
    return ReadUntil([](const std::string& got) { return got.find("\r\n0\r\n\r\n") != std::string::npos; });
  }
  // One response with a Content-Length.
  std::string ReadResponse() {
    return ReadUntil([](const std::string& got) {
      size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      size_t at = got.find("Content-Length: ");
      if (at == std::string::npos || at > end) return true;
      return got.size() >= end + 4 + std::stoul(got.substr(at + 16));
    });
  }

 private:
  int fd_;
  bool connected_ = false;
};

int Status(const std::string& response) {
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}
std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddEcho(server_);
    server_.AddTool(mcp::Tool{"slow", "", OpenSchema(), [this](const base::CancelToken& cancel, const json&) {
                                started_.Set();
                                running_.Add();
                                cancelled_ = WaitForCancel(cancel, kPatience);
                                return mcp::ToolResult{"done", false};
                              }});
    mcp::Tool stepper{"stepper", "", OpenSchema(), nullptr};
    stepper.progress_handler = [](const base::CancelToken&, const json&, mcp::Progress& progress) {
      progress.Report(1, 2, "half");
      progress.Report(2, 2, "all");
      return mcp::ToolResult{"stepped", false};
    };
    server_.AddTool(stepper);
    mcp::Tool pause{"pause", "", OpenSchema(), nullptr};
    pause.progress_handler = [](const base::CancelToken& cancel, const json&, mcp::Progress&) {
      WaitForCancel(cancel, std::chrono::milliseconds(2500));
      return mcp::ToolResult{"rested", false};
    };
    server_.AddTool(pause);
    base::Result<std::unique_ptr<Daemon>> daemon = StartOnLoopback();
    ASSERT_TRUE(daemon.ok()) << daemon.status().message();
    daemon_ = std::move(*daemon);
    ASSERT_GT(daemon_->port(), 0);
  }

  // A daemon of this server on a free loopback port.
  base::Result<std::unique_ptr<Daemon>> StartOnLoopback(ConnectionTimes times = {}) {
    return Daemon::Start(server_, *ParseListenAddress("127.0.0.1:0"),
                         EndpointOptions{HostsForAddress(net::IPAddr::V4(127, 0, 0, 1)), ""}, times);
  }

  mcp::Server server_ = MakeServer();
  std::unique_ptr<Daemon> daemon_;
  Latch started_;
  Counter running_;  // slow calls started
  std::atomic<bool> cancelled_{false};
};

TEST_F(DaemonTest, SessionOverKeepAliveConnection) {
  Connection c(daemon_->port());
  ASSERT_TRUE(c.connected());
  c.Post(kInitialize);
  std::string init = c.ReadResponse();
  ASSERT_EQ(Status(init), 200) << init;
  size_t at = init.find("Mcp-Session-Id: ");
  ASSERT_NE(at, std::string::npos) << init;
  std::string id = init.substr(at + 16, 32);
  // The same connection carries the next requests.
  c.Post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})",
         "Mcp-Session-Id: " + id + "\r\n");
  std::string called = c.ReadResponse();
  ASSERT_EQ(Status(called), 200) << called;
  EXPECT_EQ(json::parse(Body(called))["id"], 2);
}

TEST_F(DaemonTest, ProgressStreamsAsServerSentEvents) {
  Connection c(daemon_->port());
  c.PostStatelessCall(3, "stepper", true);
  std::string got = c.ReadStream();
  EXPECT_EQ(Status(got), 200) << got;
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  size_t first = got.find("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"");
  size_t reply = got.find("data: {\"jsonrpc\":\"2.0\",\"id\":3,");
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(reply, std::string::npos) << got;
  EXPECT_LT(first, reply);
}

TEST_F(DaemonTest, QuietStreamOutlivesTheIdleTimeout) {
  // A call that reports no progress for longer than a connection may stay
  // silent: comment lines keep its stream open until the reply.
  base::Result<std::unique_ptr<Daemon>> quick =
      StartOnLoopback(ConnectionTimes{std::chrono::seconds(1), std::chrono::seconds(60)});
  ASSERT_TRUE(quick.ok()) << quick.status().message();
  Connection c((*quick)->port());
  c.PostStatelessCall(6, "pause", true);
  std::string got = c.ReadStream();
  EXPECT_EQ(Status(got), 200) << got;
  EXPECT_NE(got.find(":\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("data: {\"jsonrpc\":\"2.0\",\"id\":6,\"result\""), std::string::npos) << got;
}

TEST_F(DaemonTest, TricklingClientIsCutOffAtTheArrivalLimit) {
  // A byte every 200 ms keeps a 2 s idle timeout from ever running out; the
  // request must still arrive whole within 3 s.
  using Clock = std::chrono::steady_clock;
  base::Result<std::unique_ptr<Daemon>> strict =
      StartOnLoopback(ConnectionTimes{std::chrono::seconds(2), std::chrono::seconds(3)});
  ASSERT_TRUE(strict.ok()) << strict.status().message();
  int port = (*strict)->port();

  // A request that takes its time but arrives within the limit is answered,
  // and the next one on the same connection gets the limit afresh.
  Connection patient(port);
  for (int round = 0; round < 2; ++round) {
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(std::strlen(kInitialize)) + "\r\n\r\n" + kInitialize;
    for (size_t at = 0; at < request.size(); at += request.size() / 8 + 1) {
      patient.Write(request.substr(at, request.size() / 8 + 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(Status(patient.ReadResponse()), 200) << "round " << round;
  }

  Connection slow(port);
  slow.Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ");
  Clock::time_point start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    closed = !slow.WriteSome("a") || slow.PeerClosed();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(closed);
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 8.0);
}

TEST_F(DaemonTest, ClientThatHangsUpCancelsItsCall) {
  {
    Connection c(daemon_->port());
    c.PostStatelessCall(4, "slow");
    ASSERT_TRUE(started_.Wait());
  }  // closed
  for (int i = 0; i < 200 && !cancelled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(cancelled_.load());
}

TEST_F(DaemonTest, OversizedRequestsAreRefusedAndServingGoesOn) {
  Connection body(daemon_->port());
  body.Post(std::string(kMaxBodyBytes + 1, ' '));
  EXPECT_EQ(Status(body.ReadResponse()), 413);

  Connection headers(daemon_->port());
  headers.Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(kMaxHeaderBytes, 'a') +
                "\r\nContent-Length: 2\r\n\r\n{}");
  int status = Status(headers.ReadResponse());
  EXPECT_TRUE(status == 431 || status == 413) << status;

  Connection after(daemon_->port());
  after.Post(kInitialize);
  EXPECT_EQ(Status(after.ReadResponse()), 200);
}

// A body framed two ways, sent with a second request behind it: one 400,
// and the connection closes, so nothing after the headers is ever served as
// a request of its own.
TEST_F(DaemonTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  const std::string smuggled = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(std::strlen(kInitialize)) + "\r\n\r\n" +
                               kInitialize;
  struct Case {
    std::string name;
    std::string framing;  // header lines
    std::string body;
  } cases[] = {
      {"length and chunked", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"two lengths", "Content-Length: 2\r\nContent-Length: 40\r\n", "{}"},
  };
  for (const Case& c : cases) {
    Connection conn(daemon_->port());
    conn.Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + c.framing +
               "\r\n" + c.body + smuggled);
    std::string got = conn.ReadUntil([](const std::string&) { return false; });  // to the end
    EXPECT_EQ(Status(got), 400) << c.name << ": " << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer: " << got;
  }
  Connection after(daemon_->port());
  after.Post(kInitialize);
  EXPECT_EQ(Status(after.ReadResponse()), 200);
}

// A request takes room for its body and what it decodes to before the body
// is read: with none to be had in time it is answered 503, and served once
// there is room again.
TEST_F(DaemonTest, ARequestWithoutMemoryIsRefusedWithRetryAfter) {
  auto budget = std::make_shared<memory::Budget>(uint64_t{64} << 20, 0);
  EndpointOptions options{HostsForAddress(net::IPAddr::V4(127, 0, 0, 1)), ""};
  options.memory = budget;
  ConnectionTimes times;
  times.memory_wait = std::chrono::milliseconds(100);
  base::Result<std::unique_ptr<Daemon>> daemon =
      Daemon::Start(server_, *ParseListenAddress("127.0.0.1:0"), options, times);
  ASSERT_TRUE(daemon.ok()) << daemon.status().message();
  base::Result<memory::Reservation> all =
      budget->Stage(budget->capacity(), memory::Clock::now(), base::CancelToken());
  ASSERT_TRUE(all.ok());
  {
    Connection c((*daemon)->port());
    c.Post(kInitialize);
    std::string got = c.ReadResponse();
    EXPECT_EQ(Status(got), 503) << got;
    EXPECT_NE(got.find("Retry-After: 1"), std::string::npos) << got;
    EXPECT_EQ(json::parse(Body(got))["error"]["message"],
              "server busy: no room for 1 MiB of the 64 MiB memory limit in time");
  }
  all = memory::Reservation();
  Connection c((*daemon)->port());
  c.Post(kInitialize);
  EXPECT_EQ(Status(c.ReadResponse()), 200);
}

// A request takes room for the body it can have: none without a length or
// chunks, so a GET or DELETE is answered whatever the budget, while a
// chunked body, which can be as long as the cap, needs room for that.
TEST_F(DaemonTest, ARequestReservesForTheBodyItCanHave) {
  auto budget = std::make_shared<memory::Budget>(uint64_t{64} << 20, 0);  // less than a capped body takes
  EndpointOptions options{HostsForAddress(net::IPAddr::V4(127, 0, 0, 1)), ""};
  options.memory = budget;
  ConnectionTimes times;
  times.memory_wait = std::chrono::milliseconds(100);
  base::Result<std::unique_ptr<Daemon>> daemon =
      Daemon::Start(server_, *ParseListenAddress("127.0.0.1:0"), options, times);
  ASSERT_TRUE(daemon.ok()) << daemon.status().message();
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n", 405},
      {"DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nMcp-Session-Id: none\r\n\r\n", 404},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       503},
  };
  for (const Case& c : cases) {
    Connection conn((*daemon)->port());
    conn.Write(c.request);
    std::string got = conn.ReadResponse();
    EXPECT_EQ(Status(got), c.status) << c.request << got;
  }
  EXPECT_EQ(budget->held(), 0u);
}

// Calls still running when the drain is over are cancelled, and every client
// reads its reply in full (JSON, or the event stream's last event) before
// the connections close.
TEST_F(DaemonTest, StopLetsCallsFinishThenCancelsWhatIsLeft) {
  constexpr int kCalls = 6;
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < kCalls; ++i) {
    clients.push_back(std::make_unique<Connection>(daemon_->port()));
    clients.back()->PostStatelessCall(i, "slow", i % 2 == 1);
  }
  ASSERT_TRUE(running_.WaitFor(kCalls));
  auto begin = std::chrono::steady_clock::now();
  daemon_->Stop(std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(cancelled_.load());
  EXPECT_LT(took, std::chrono::seconds(10));
  for (int i = 0; i < kCalls; ++i) {
    std::string reply;
    if (i % 2 == 1) {
      std::string got = clients[i]->ReadStream();
      ASSERT_NE(got.find("\r\n0\r\n\r\n"), std::string::npos) << "stream " << i << ": " << got;
      size_t data = got.rfind("data: ");
      reply = got.substr(data + 6, got.find('\n', data) - data - 6);
    } else {
      std::string got = clients[i]->ReadResponse();
      ASSERT_EQ(Status(got), 200) << "call " << i << ": " << got;
      reply = Body(got);
    }
    json msg = json::parse(reply, nullptr, false);
    EXPECT_EQ(msg["id"], i) << reply;
    EXPECT_EQ(msg["result"]["content"][0]["text"], "done") << reply;
  }
  // Nothing listens any more.
  Connection late(daemon_->port());
  EXPECT_FALSE(late.connected());
}

TEST(ListenAddressTest, Forms) {
  struct Case {
    std::string text;
    std::string host;  // empty: refused
    int port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"localhost:0", "127.0.0.1", 0, true},
      {"[::1]:9", "::1", 9, true},
      {"198.51.100.7:80", "198.51.100.7", 80, false},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false},
      {"[::ffff:127.0.0.2]:1", "127.0.0.2", 1, true},
      {"example.com:80", "", 0, false},
      {"127.0.0.1", "", 0, false},
      {"127.0.0.1:65536", "", 0, false},
      {"127.0.0.1:-1", "", 0, false},
      {"127.0.0.1:000080", "", 0, false},  // five digits at most
      {"127.0.0.1:", "", 0, false},
      {"[fe80::1%eth0]:80", "", 0, false},
  };
  for (const Case& c : cases) {
    base::Result<net::Endpoint> a = ParseListenAddress(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(a.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.status().message();
    EXPECT_EQ(a->ip.ToString(), c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_EQ(a->ip.IsLoopback(), c.loopback) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::mcphttp
