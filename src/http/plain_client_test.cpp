#include "http/plain_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/testing/environment.h"
#include "http/testing/web_server.h"

namespace quorvel::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

url::Url Address(const std::string& text) { return *url::Parse(text); }
using Clock = std::chrono::steady_clock;

class PlainClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    testing::UnsetEnv("http_proxy");
    testing::UnsetEnv("no_proxy");
  }

  base::Result<Response> Get(const std::string& path, int64_t max_body = -1,
                             std::vector<Header> headers = {}) {
    Request req;
    req.url = Address(server_.Url(path));
    req.max_body_bytes = max_body;
    req.headers = std::move(headers);
    return client_->Get(base::CancelToken(), req);
  }

  testing::WebServer server_;
  std::shared_ptr<const Client> client_ = NewPlainClient(seconds(10));
};

TEST_F(PlainClientTest, StatusHeadersAndDeclaredLength) {
  auto r = Get("/bytes/1000");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_length, 1000);
  EXPECT_EQ(r->body, std::string(1000, 'a'));
  ASSERT_NE(r->FindHeader("content-type"), nullptr);
  EXPECT_EQ(*r->FindHeader("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(r->final_url.String(), server_.Url("/bytes/1000"));

  // A non-2xx status is a response, not an error.
  auto missing = Get("/status/404");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "status 404\n");

  auto no_length = Get("/bytes/70000?nolength=1");
  ASSERT_TRUE(no_length.ok());
  EXPECT_EQ(no_length->content_length, -1);
  EXPECT_EQ(no_length->body.size(), 70000u);
}

// Content-Length fields that disagree leave the body's end unknown (and a
// kept connection open to a response split in two): an error, never a
// response. Agreeing repeats are one length.
TEST_F(PlainClientTest, ConflictingContentLengthIsAnError) {
  struct Case {
    std::string path;
    std::string error;  // after "Get \"URL\": "; "" when read
    int64_t length;
  } cases[] = {
      {"/content-length?values=5,50", "conflicting Content-Length values \"5\" and \"50\"", 0},
      {"/content-length?values=50,5", "conflicting Content-Length values \"50\" and \"5\"", 0},
      {"/content-length?values=5,50&list=1", "conflicting Content-Length values \"5\" and \"50\"", 0},
      {"/content-length?values=7,7,7", "", 7},
      {"/content-length?values=7,7&list=1", "", 7},
  };
  for (const Case& c : cases) {
    auto r = Get(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.status().message();
      EXPECT_EQ(r->content_length, c.length) << c.path;
      EXPECT_EQ(r->body, std::string(static_cast<size_t>(c.length), 'a')) << c.path;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.status().message(), "Get \"" + server_.Url(c.path) + "\": " + c.error);
  }
}

TEST_F(PlainClientTest, RequestHeadersSentAsGiven) {
  auto r = Get("/echo", -1, {{"User-Agent", "zentu-quorvel/1"}, {"Accept", "application/json"}});
  ASSERT_TRUE(r.ok()) << r.status().message();
  const std::string& b = r->body;
  EXPECT_NE(b.find(R"(["User-Agent", "zentu-quorvel/1"])"), std::string::npos) << b;
  EXPECT_NE(b.find(R"(["Accept", "application/json"])"), std::string::npos) << b;
  EXPECT_NE(b.find(R"(["Accept-Encoding", "gzip"])"), std::string::npos) << b;

  // Without an Accept header none is sent (no "*/*" default).
  auto plain = Get("/echo");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->body.find("\"Accept\""), std::string::npos) << plain->body;
}

TEST_F(PlainClientTest, GzipIsDecodedAndReportsNoLength) {
  auto r = Get("/gzip/5000");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, std::string(5000, 'a'));
  EXPECT_EQ(r->content_length, -1);
  EXPECT_EQ(r->FindHeader("Content-Encoding"), nullptr);
  EXPECT_EQ(r->FindHeader("Content-Length"), nullptr);
}

TEST_F(PlainClientTest, BodyLimitCountsDecodedBytes) {
  struct Case {
    std::string path;
    int64_t limit;
    size_t want;
  } cases[] = {
      {"/bytes/1000", 10, 10},
      {"/bytes/1000", 1000, 1000},
      {"/bytes/1000", 1001, 1000},
      {"/bytes/300000?nolength=1", 100000, 100000},
      {"/gzip/300000", 4097, 4097},
      // 64 MiB of zeros in ~64 KB of gzip: reading stops at the limit.
      {"/gzip-bomb", (1 << 20) + 1, (1 << 20) + 1},
  };
  for (const Case& c : cases) {
    auto r = Get(c.path, c.limit);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.status().message();
    EXPECT_EQ(r->body.size(), c.want) << c.path;
  }
}

TEST_F(PlainClientTest, DeclaredLengthOverLimitIsNotRead) {
  Request req;
  req.url = Address(server_.Url("/declared-length/1001"));
  req.max_declared_length = 1000;
  auto r = client_->Get(base::CancelToken(), req);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->declared_too_large);
  EXPECT_EQ(r->content_length, 1001);
  EXPECT_TRUE(r->body.empty());

  req.url = Address(server_.Url("/bytes/1000"));
  auto equal = client_->Get(base::CancelToken(), req);
  ASSERT_TRUE(equal.ok());
  EXPECT_FALSE(equal->declared_too_large);
  EXPECT_EQ(equal->body.size(), 1000u);
}

TEST_F(PlainClientTest, FollowsUpToTenRedirects) {
  auto r = Get("/redirect/10");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done\n");
  EXPECT_EQ(r->final_url.String(), server_.Url("/redirect/0"));

  auto too_many = Get("/redirect/11");
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.status().message().rfind("Get \"" + server_.Url("/redirect/11") + "\": ", 0), 0u)
      << too_many.status().message();
}

TEST_F(PlainClientTest, KeepsNoCookies) {
  ASSERT_TRUE(Get("/set-cookie").ok());
  auto r = Get("/echo");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.find("Cookie"), std::string::npos) << r->body;
}

TEST_F(PlainClientTest, WholeRequestTimeout) {
  auto quick = NewPlainClient(milliseconds(300));
  Request req;
  req.url = Address(server_.Url("/slow-body?chunks=20&delay=0.5"));
  auto start = Clock::now();
  auto r = quick->Get(base::CancelToken(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kTimeout)) << r.status().message();
  EXPECT_EQ(r.status().message().rfind("Get \"" + req.url.String() + "\": ", 0), 0u);
  // Aborted at the limit, not after the 10 s reply.
  EXPECT_LT(Clock::now() - start, seconds(3));
}

TEST_F(PlainClientTest, CancellationAbortsPromptly) {
  for (std::string path : {"/slow-headers?delay=10", "/slow-body?chunks=20&delay=0.5"}) {
    base::CancelSource source;
    std::thread canceller([&] {
      std::this_thread::sleep_for(milliseconds(300));
      source.Cancel();
    });
    Request req;
    req.url = Address(server_.Url(path));
    auto start = Clock::now();
    auto r = client_->Get(source.token(), req);
    auto took = Clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled));
    EXPECT_EQ(r.status().message(), "Get \"" + req.url.String() + "\": context canceled");
    EXPECT_LT(took, seconds(2)) << path;
  }
  // An already cancelled token sends nothing.
  base::CancelSource done;
  done.Cancel();
  Request req;
  req.url = Address(server_.Url("/bytes/10"));
  EXPECT_TRUE(client_->Get(done.token(), req).status().Is(base::ErrorKind::kCancelled));
}

TEST_F(PlainClientTest, ProxyFromEnvironment) {
  testing::WebServer proxy;
  ASSERT_TRUE(proxy.ok());
  testing::SetEnv("http_proxy", proxy.Url(""));
  // Through the proxy: the target (a closed loopback port) is never contacted.
  Request req;
  req.url = Address("http://127.0.0.2:9/page");
  auto r = client_->Get(base::CancelToken(), req);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "proxied http://127.0.0.2:9/page");

  // no_proxy exempts a host.
  testing::SetEnv("no_proxy", "127.0.0.1");
  auto direct = Get("/bytes/3");
  ASSERT_TRUE(direct.ok()) << direct.status().message();
  EXPECT_EQ(direct->body, "aaa");
  testing::UnsetEnv("no_proxy");
  testing::UnsetEnv("http_proxy");
}

TEST_F(PlainClientTest, ConfiguredProxyOverridesTheEnvironment) {
  testing::WebServer proxy;
  ASSERT_TRUE(proxy.ok());
  testing::SetEnv("http_proxy", "http://127.0.0.1:9");  // nothing listens there
  testing::SetEnv("no_proxy", "searx.example");
  PlainClientOptions options;
  options.proxy = *ParseProxy(proxy.Url(""));
  auto client = NewPlainClient(seconds(10), options);

  Request req;
  req.url = Address("http://searx.example:8080/search?q=x");
  auto r = client->Get(base::CancelToken(), req);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "proxied http://searx.example:8080/search?q=x");

  // HTTPS is tunnelled; the proxy cannot reach the name and says so.
  req.url = Address("https://searx.example/search");
  auto tunnel = client->Get(base::CancelToken(), req);
  ASSERT_FALSE(tunnel.ok());
  EXPECT_EQ(tunnel.status().message(), "proxy refused the tunnel: HTTP 502");
  EXPECT_EQ(tunnel.status().kind(), base::ErrorKind::kProxy);
  testing::UnsetEnv("no_proxy");
  testing::UnsetEnv("http_proxy");
}

// A proxy elsewhere would reach its own loopback, not this machine's.
TEST_F(PlainClientTest, LoopbackAddressesBypassTheConfiguredProxy) {
  PlainClientOptions options;
  options.proxy = *ParseProxy("http://127.0.0.1:9");  // nothing listens there
  auto client = NewPlainClient(seconds(10), options);
  for (std::string host : {"127.0.0.1", "localhost"}) {
    Request req;
    req.url = Address("http://" + host + ":" + std::to_string(server_.port()) + "/bytes/3");
    auto r = client->Get(base::CancelToken(), req);
    ASSERT_TRUE(r.ok()) << host << ": " << r.status().message();
    EXPECT_EQ(r->body, "aaa");
  }
  Request elsewhere;
  elsewhere.url = Address("http://searx.example/search");
  auto r = client->Get(base::CancelToken(), elsewhere);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().rfind("proxy unreachable: ", 0), 0u) << r.status().message();
}

TEST_F(PlainClientTest, ProxyAuthenticationOnForwardedRequests) {
  testing::WebServer proxy({}, {"--proxy-auth", "agent:secret"});
  ASSERT_TRUE(proxy.ok());
  std::string port = std::to_string(proxy.port());
  Request req;
  req.url = Address("http://searx.example/search");

  PlainClientOptions without;
  without.proxy = *ParseProxy("http://127.0.0.1:" + port);
  auto refused = NewPlainClient(seconds(10), without)->Get(base::CancelToken(), req);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "proxy refused the request: HTTP 407");

  PlainClientOptions with;
  with.proxy = *ParseProxy("http://agent:secret@127.0.0.1:" + port);
  auto r = NewPlainClient(seconds(10), with)->Get(base::CancelToken(), req);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "proxied http://searx.example/search");
}

// Basic authentication goes with every request, and a redirect never leaves
// the first address's origin, where alone the credentials belong.
TEST_F(PlainClientTest, BasicAuthStaysWithItsOrigin) {
  PlainClientOptions options;
  options.auth = BasicAuth{"searcher", "pa:ss word"};
  auto client = NewPlainClient(seconds(10), options);
  const std::string expected = "[\"Authorization\", \"Basic c2VhcmNoZXI6cGE6c3Mgd29yZA==\"]";
  for (const std::string path : {"/echo", "/redirect-to?url=/echo", "/redirect/2?final=/echo"}) {
    Request req;
    req.url = Address(server_.Url(path));
    auto r = client->Get(base::CancelToken(), req);
    ASSERT_TRUE(r.ok()) << path << ": " << r.status().message();
    EXPECT_NE(r->body.find("\"path\": \"/echo\""), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(expected), std::string::npos) << path << ": " << r->body;
  }
}

// A SearXNG redirect is followed within its scheme, host and port only (a
// reverse proxy sending it to its own path); a redirect anywhere else, a
// local service or the cloud's metadata address, is an error that names the
// target, raised before anything is sent there.
TEST_F(PlainClientTest, RedirectsStayWithinTheOrigin) {
  testing::WebServer other;
  ASSERT_TRUE(other.ok());
  const std::string port = std::to_string(server_.port());
  const std::string origin = "http://127.0.0.1:" + port;
  struct Case {
    std::string location;
    std::string target;  // the refused address; "" when followed
  } cases[] = {
      {"/echo", ""},
      {"../../echo?x=1", ""},
      {origin + "/echo", ""},
      {"http://127.0.0.1:" + port + "/search/../echo", ""},
      {other.Url("/echo"), other.Url("/echo")},
      {"http://localhost:" + port + "/echo", "http://localhost:" + port + "/echo"},
      {"https://127.0.0.1:" + port + "/echo", "https://127.0.0.1:" + port + "/echo"},
      {"http://169.254.169.254/latest/meta-data/", "http://169.254.169.254/latest/meta-data/"},
      {"//127.0.0.1:8081/search?q=x", "http://127.0.0.1:8081/search?q=x"},
  };
  for (const Case& c : cases) {
    std::string path = "/redirect-to?code=302&url=" + url::QueryEscape(c.location);
    auto r = Get(path);
    if (c.target.empty()) {
      ASSERT_TRUE(r.ok()) << c.location << ": " << r.status().message();
      EXPECT_EQ(r->status, 200) << c.location;
      EXPECT_EQ(r->final_url.Hostname(), "127.0.0.1");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.location;
    EXPECT_EQ(r.status().message(),
              "Get \"" + c.target + "\": redirect rejected: only redirects within " + origin + " are followed");
  }
  EXPECT_EQ(Get("/redirect/2?final=" + url::QueryEscape(other.Url("/echo"))).status().message(),
            "Get \"" + other.Url("/echo") + "\": redirect rejected: only redirects within " + origin +
                " are followed");
}

TEST_F(PlainClientTest, FailureNamesTheAddress) {
  Request req;
  req.url = Address("http://127.0.0.1:1/x");  // nothing listens on port 1
  auto r = client_->Get(base::CancelToken(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u)
      << r.status().message();
  EXPECT_FALSE(r.status().Is(base::ErrorKind::kCancelled));
}

TEST_F(PlainClientTest, ManyConcurrentCallsShareOneClient) {
  constexpr int kCalls = 200;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      auto r = Get(i % 2 ? "/bytes/2000" : "/gzip/2000");
      if (r.ok() && r->status == 200 && r->body == std::string(2000, 'a')) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kCalls);
}

}  // namespace
}  // namespace quorvel::http
