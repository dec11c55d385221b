// The retrieval road through the guarded client, on loopback: an injected
// resolver answers public documentation addresses, and the test-only connect
// override sends every judged connection to the local test web server. All
// checks of the guard run unchanged; only the final socket goes to loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fetch/fetcher.h"
#include "guard/testing/fake_resolver.h"
#include "http/testing/environment.h"
#include "http/testing/web_server.h"
#include "net/testing/fake_interfaces.h"

namespace quorvel::fetch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int64_t kLimit = Fetcher::kMaxResponse;

class RetrieveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    resolver_->Set("site-a.test", {"198.51.100.10"});
    resolver_->Set("site-b.test", {"203.0.113.20", "2001:db8::20"});
    resolver_->Set("private.test", {"10.1.2.3"});
    resolver_->Set("xn--bcher-kva.test", {"198.51.100.11"});
  }

  std::shared_ptr<const Fetcher> MakeFetcher(std::chrono::nanoseconds timeout) {
    guard::GuardedClientTestOptions options;
    int port = server_.port();
    options.connect_override = [port, this](const net::Endpoint& judged) {
      dialed_.fetch_add(1);
      std::lock_guard<std::mutex> lock(judged_mu_);
      last_judged_ = judged.ToString();
      return net::Endpoint{net::IPAddr::V4(127, 0, 0, 1), static_cast<uint16_t>(port)};
    };
    return std::make_shared<Fetcher>(timeout, guard::Guard(resolver_, interfaces_), std::nullopt, options);
  }

  base::Result<Retrieved> Retrieve(const std::string& address) {
    return fetcher_->Retrieve(base::CancelToken(), address);
  }

  http::testing::WebServer server_;
  std::shared_ptr<guard::testing::FakeResolver> resolver_ = std::make_shared<guard::testing::FakeResolver>();
  // The machine's own addresses: loopback and one public address of each
  // family, which a service listening on every interface answers on.
  std::shared_ptr<net::testing::FakeInterfaces> interfaces_ = [] {
    auto fake = std::make_shared<net::testing::FakeInterfaces>();
    fake->Set({"127.0.0.1", "::1", "203.0.113.77", "2001:db8:77::1"});
    return fake;
  }();
  std::atomic<int> dialed_{0};
  std::mutex judged_mu_;
  std::string last_judged_;  // guarded by judged_mu_: the endpoint the guard judged last
  std::shared_ptr<const Fetcher> fetcher_ = MakeFetcher(seconds(20));
};

TEST_F(RetrieveTest, ReadsAPageWithTheReaderHeaders) {
  auto r = Retrieve("  HTTP://site-a.test/echo?x=1  ");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->source_url, "http://site-a.test/echo?x=1");
  EXPECT_EQ(r->final_url.String(), "http://site-a.test/echo?x=1");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->media_type, "application/json");
  EXPECT_EQ(r->content_type, "application/json");
  const std::string& b = r->body;
  EXPECT_NE(b.find(R"x(["Host", "site-a.test"])x"), std::string::npos) << b;
  EXPECT_NE(b.find(R"x(["User-Agent", "zentu-quorvel/1 (+portable reader)"])x"), std::string::npos) << b;
  EXPECT_NE(b.find(R"x(["Accept", "text/html,text/plain,application/json,application/pdf;q=0.9"])x"),
            std::string::npos) << b;
  EXPECT_NE(b.find(R"x(["Accept-Encoding", "gzip"])x"), std::string::npos) << b;
  EXPECT_EQ(b.find("Referer"), std::string::npos) << b;
}

TEST_F(RetrieveTest, InternationalHostIsResolvedInAsciiForm) {
  auto r = Retrieve("http://bücher.test/echo");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_NE(r->body.find(R"x(["Host", "xn--bcher-kva.test"])x"), std::string::npos) << r->body;
}

TEST_F(RetrieveTest, AddressErrorsComeFirstAndUnchanged) {
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"ftp://site-a.test/", "URL must use http or https"},
      {"file:///etc/passwd", "URL must use http or https"},
      {"site-a.test/page", "URL must use http or https"},
      {"http://@site-a.test/", "URL must not contain credentials"},
      {"http://user:secret@site-a.test/", "URL must not contain credentials"},
      {"http://127.0.0.1:1/", "SSRF protection blocked address 127.0.0.1"},
      {"http://[::ffff:10.0.0.1]/", "SSRF protection blocked address 10.0.0.1"},
      {"http://[64:ff9b::7f00:1]/", "SSRF protection blocked address 64:ff9b::7f00:1"},
      {"http://private.test/", "SSRF protection blocked address 10.1.2.3"},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.status().message(), c.message) << c.address;
  }
  EXPECT_EQ(dialed_.load(), 0);  // no connection was attempted
  auto bad = Retrieve("http://a b/");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().rfind("invalid URL: ", 0), 0u) << bad.status().message();
}

// The connection is judged for the port the address names (the scheme's
// when it names none); a port past 65535 is judged too, and the transfer
// then refuses the address itself.
TEST_F(RetrieveTest, TheJudgedEndpointHasTheAddressPort) {
  struct Case {
    const char* address;
    const char* judged;
    const char* error;  // the beginning of the error; empty: read
  } cases[] = {
      {"http://site-a.test/echo", "198.51.100.10:80", ""},
      {"http://site-a.test:0080/echo", "198.51.100.10:80", ""},
      {"http://site-b.test:8080/echo", "203.0.113.20:8080", ""},
      {"http://site-a.test:99999/", "198.51.100.10:0", "web request failed: Get \"http://site-a.test:99999/\": "},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    if (*c.error == 0) {
      EXPECT_TRUE(r.ok()) << c.address << ": " << r.status().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.address;
      EXPECT_EQ(r.status().message().rfind(c.error, 0), 0u) << r.status().message();
    }
    std::lock_guard<std::mutex> lock(judged_mu_);
    EXPECT_EQ(last_judged_, c.judged) << c.address;
  }
  EXPECT_EQ(Retrieve("http://private.test:99999/").status().message(), "SSRF protection blocked address 10.1.2.3");
}

TEST_F(RetrieveTest, RebindingBetweenCheckAndConnectIsRefused) {
  // Public at the check, private when the connection is made.
  resolver_->Sequence("rebind.test", {{"198.51.100.10"}, {"10.0.0.1"}});
  auto r = Retrieve("http://rebind.test/bytes/5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "web request failed: Get \"http://rebind.test/bytes/5\": SSRF protection blocked address 10.0.0.1");
  EXPECT_EQ(resolver_->calls("rebind.test"), 2);
  EXPECT_EQ(dialed_.load(), 0);

  // A private answer next to a public one, in either order, at connect time.
  resolver_->Sequence("mixed.test", {{"198.51.100.10"}, {"198.51.100.10", "192.168.1.1"}});
  EXPECT_EQ(Retrieve("http://mixed.test/").status().message(),
            "web request failed: Get \"http://mixed.test/\": SSRF protection blocked address 192.168.1.1");
  resolver_->Sequence("mixed.test", {{"198.51.100.10"}, {"169.254.169.254", "198.51.100.10"}});
  EXPECT_EQ(Retrieve("http://mixed.test/").status().message(),
            "web request failed: Get \"http://mixed.test/\": SSRF protection blocked address 169.254.169.254");
  EXPECT_EQ(dialed_.load(), 0);
}

TEST_F(RetrieveTest, RedirectsAreFollowedAndJudged) {
  auto four = Retrieve("http://site-a.test/redirect/4");
  ASSERT_TRUE(four.ok()) << four.status().message();
  EXPECT_EQ(four->body, "done\n");
  EXPECT_EQ(four->source_url, "http://site-a.test/redirect/4");
  EXPECT_EQ(four->final_url.String(), "http://site-a.test/redirect/0");

  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"http://site-a.test/redirect/5",
       "web request failed: Get \"http://site-a.test/redirect/0\": too many redirects"},
      {"http://site-a.test/redirect-to?url=http://127.0.0.1:8080/admin",
       "web request failed: Get \"http://127.0.0.1:8080/admin\": redirect rejected: "
       "SSRF protection blocked address 127.0.0.1"},
      {"http://site-a.test/redirect-to?url=http://[::1]/",
       "web request failed: Get \"http://[::1]/\": redirect rejected: SSRF protection blocked address ::1"},
      {"http://site-a.test/redirect-to?url=http://private.test/x&code=301",
       "web request failed: Get \"http://private.test/x\": redirect rejected: "
       "SSRF protection blocked address 10.1.2.3"},
      {"http://site-a.test/redirect-to?url=ftp://site-a.test/f&code=308",
       "web request failed: Get \"ftp://site-a.test/f\": redirect rejected: URL must use http or https"},
      {"http://site-a.test/redirect-to?url=http://u@site-b.test/&code=307",
       "web request failed: Get \"http://u@site-b.test/\": redirect rejected: URL must not contain credentials"},
      // A redirect without Location is the response.
      {"http://site-a.test/redirect-nolocation?code=302", "website returned HTTP 302"},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.status().message(), c.message) << c.address;
  }

  // Relative and cross-site locations; the follow-up carries a Referer.
  auto relative = Retrieve("http://site-a.test/redirect-to?url=../echo&code=303");
  ASSERT_TRUE(relative.ok()) << relative.status().message();
  EXPECT_EQ(relative->final_url.String(), "http://site-a.test/echo");
  auto cross = Retrieve("http://site-a.test/redirect-to?url=http://site-b.test:8080/echo");
  ASSERT_TRUE(cross.ok()) << cross.status().message();
  EXPECT_EQ(cross->final_url.String(), "http://site-b.test:8080/echo");
  EXPECT_NE(cross->body.find(R"x(["Referer", "http://site-a.test/redirect-to?url=http://site-b.test:8080/echo"])x"),
            std::string::npos) << cross->body;
  EXPECT_NE(cross->body.find(R"x(["Host", "site-b.test:8080"])x"), std::string::npos) << cross->body;
  EXPECT_NE(cross->body.find(R"x(["User-Agent", "zentu-quorvel/1 (+portable reader)"])x"), std::string::npos);
}

TEST_F(RetrieveTest, StatusAndContentType) {
  struct Case {
    std::string path;
    std::string error;  // "" when it succeeds
    std::string media_type;
    std::string content_type;
  } cases[] = {
      {"/status/404", "website returned HTTP 404", "", ""},
      {"/status/500", "website returned HTTP 500", "", ""},
      {"/status/204", "", "text/plain", "text/plain; charset=utf-8"},
      {"/no-content-type?body=%25PDF-1.7%0A", "", "application/pdf", "application/pdf"},
      {"/content-type?value=Text/HTML;%20Charset=ISO-8859-1&body=x", "", "text/html",
       "Text/HTML; Charset=ISO-8859-1"},
      {"/content-type?value=text/html;%20foo&body=x", "invalid Content-Type \"text/html; foo\"", "", ""},
  };
  for (const Case& c : cases) {
    auto r = Retrieve("http://site-a.test" + c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.status().message(), c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.status().message();
    EXPECT_EQ(r->media_type, c.media_type) << c.path;
    EXPECT_EQ(r->content_type, c.content_type) << c.path;
  }
}

TEST_F(RetrieveTest, SizeLimitsOnDeclaredAndDecodedBytes) {
  const std::string too_large = "response exceeds the 10485760 byte limit";
  struct Case {
    std::string path;
    std::string error;  // "" when the whole body comes back
    int64_t size;
  } cases[] = {
      {"/bytes/10485760", "", kLimit},
      {"/bytes/10485760?nolength=1", "", kLimit},
      {"/gzip/10485760", "", kLimit},
      {"/bytes/10485761?nolength=1", too_large, 0},
      {"/gzip/10485761", too_large, 0},
      {"/gzip-bomb", too_large, 0},
      // Refused on the declared length, before the body is read.
      {"/declared-length/10485761", "response is too large (10485761 bytes; limit 10485760)", 0},
      {"/bytes/10485761", "response is too large (10485761 bytes; limit 10485760)", 0},
      // The status is judged before the length.
      {"/status/404", "website returned HTTP 404", 0},
  };
  for (const Case& c : cases) {
    auto r = Retrieve("http://site-a.test" + c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.status().message(), c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.status().message();
    EXPECT_EQ(static_cast<int64_t>(r->body.size()), c.size) << c.path;
  }
}

// Two Content-Length values (5, then 50 with 50 bytes sent) were read as a
// success; the length of such a response cannot be told.
TEST_F(RetrieveTest, ConflictingContentLengthIsAnError) {
  auto r = Retrieve("http://site-a.test/content-length?values=5,50");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "web request failed: Get \"http://site-a.test/content-length?values=5,50\": "
            "conflicting Content-Length values \"5\" and \"50\"");
  auto same = Retrieve("http://site-a.test/content-length?values=5,5");
  ASSERT_TRUE(same.ok()) << same.status().message();
  EXPECT_EQ(same->body, "aaaaa");
}

TEST_F(RetrieveTest, OverallTimeLimitCoversHeadersAndBody) {
  auto quick = MakeFetcher(milliseconds(600));
  auto start = Clock::now();
  auto headers = quick->Retrieve(base::CancelToken(), "http://site-a.test/slow-headers?delay=5");
  ASSERT_FALSE(headers.ok());
  EXPECT_TRUE(headers.status().Is(base::ErrorKind::kTimeout));
  EXPECT_EQ(headers.status().message(),
            "web request failed: Get \"http://site-a.test/slow-headers?delay=5\": client timeout exceeded");

  auto body = quick->Retrieve(base::CancelToken(), "http://site-a.test/slow-body?chunks=20&delay=0.2");
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.status().Is(base::ErrorKind::kTimeout));
  EXPECT_EQ(body.status().message(), "read website response: client timeout exceeded while reading body");
  EXPECT_LT(Clock::now() - start, seconds(4));  // both ended at the limit, not with the replies

  // One limit across the redirects: each hop is quick, the chain is not.
  auto chain = MakeFetcher(milliseconds(1500));
  auto r = chain->Retrieve(base::CancelToken(),
                           "http://site-a.test/redirect/2?final=/slow-headers?delay=1");
  ASSERT_TRUE(r.ok()) << r.status().message();
}

// The read's one time limit runs from its start and covers both name
// lookups (the check's and the connection's), every redirect's and the
// transfer: a slow name server cannot stretch it, and cancellation ends a
// lookup at once.
TEST_F(RetrieveTest, OneDeadlineCoversTheLookupsAndTheConnection) {
  resolver_->Set("slow.test", {"198.51.100.10"});
  resolver_->Delay("slow.test", seconds(10));
  // Each lookup quick enough alone, both together not.
  resolver_->Set("two-slow.test", {"198.51.100.10"});
  resolver_->Delay("two-slow.test", milliseconds(500));
  // The check answers at once, the connection's lookup is slow.
  resolver_->Set("slow-dial.test", {"198.51.100.10"});
  resolver_->Delay("slow-dial.test", seconds(10), 1);
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"http://slow.test/bytes/3", "resolve host: lookup slow.test: i/o timeout"},
      {"http://two-slow.test/bytes/3",
       "web request failed: Get \"http://two-slow.test/bytes/3\": resolve host before request: "
       "lookup two-slow.test: i/o timeout"},
      {"http://slow-dial.test/bytes/3",
       "web request failed: Get \"http://slow-dial.test/bytes/3\": resolve host before request: "
       "lookup slow-dial.test: i/o timeout"},
      {"http://site-a.test/redirect-to?url=http://slow.test/",
       "web request failed: Get \"http://slow.test/\": redirect rejected: resolve host: lookup slow.test: i/o timeout"},
  };
  auto quick = MakeFetcher(milliseconds(800));
  for (const Case& c : cases) {
    auto start = Clock::now();
    auto r = quick->Retrieve(base::CancelToken(), c.address);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.status().message(), c.message) << c.address;
    EXPECT_TRUE(r.status().Is(base::ErrorKind::kTimeout)) << c.address;
    EXPECT_LT(took, seconds(5)) << c.address;  // the limit, not the name server
  }

  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    source.Cancel();
  });
  auto start = Clock::now();
  auto r = fetcher_->Retrieve(source.token(), "http://slow.test/");
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled)) << r.status().message();
  EXPECT_LT(took, seconds(5));
}

TEST_F(RetrieveTest, CancellationMidBodyReturnsPromptly) {
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(400));
    source.Cancel();
  });
  auto start = Clock::now();
  auto r = fetcher_->Retrieve(source.token(), "http://site-a.test/slow-body?chunks=30&delay=0.2");
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled));
  EXPECT_EQ(r.status().message(), "read website response: context canceled");
  EXPECT_LT(took, seconds(2));
}

TEST_F(RetrieveTest, ProxyVariablesHaveNoEffect) {
  http::testing::WebServer proxy;
  ASSERT_TRUE(proxy.ok());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    http::testing::SetEnv(name, proxy.Url(""));
  }
  auto r = Retrieve("http://site-a.test/bytes/7");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    http::testing::UnsetEnv(name);
  }
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "aaaaaaa");
}

// Through a configured proxy (the test server, which tunnels CONNECT), pages
// read as before; the proxy's own failure is the whole message.
TEST_F(RetrieveTest, ThroughAConfiguredProxy) {
  http::testing::WebServer proxy({}, {"--proxy-auth", "agent:secret"});
  ASSERT_TRUE(proxy.ok());
  guard::GuardedClientTestOptions options;
  int port = server_.port();
  options.connect_override = [port](const net::Endpoint&) {
    return net::Endpoint{net::IPAddr::V4(127, 0, 0, 1), static_cast<uint16_t>(port)};
  };
  std::string at = "127.0.0.1:" + std::to_string(proxy.port());

  guard::Guard guard(resolver_, interfaces_);
  Fetcher good(seconds(20), guard, *http::ParseProxy("http://agent:secret@" + at), options);
  auto r = good.Retrieve(base::CancelToken(), "http://site-a.test/bytes/7");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "aaaaaaa");

  Fetcher refused(seconds(20), guard, *http::ParseProxy("http://agent:wrong@" + at), options);
  EXPECT_EQ(refused.Retrieve(base::CancelToken(), "http://site-a.test/").status().message(),
            "proxy refused the tunnel: HTTP 407");
  // The guard still decides first, the machine's own addresses included.
  EXPECT_EQ(good.Retrieve(base::CancelToken(), "http://private.test/").status().message(),
            "SSRF protection blocked address 10.1.2.3");
  EXPECT_EQ(good.Retrieve(base::CancelToken(), "http://203.0.113.77/").status().message(),
            "SSRF protection blocked address 203.0.113.77");
  resolver_->Sequence("rebind-home.test", {{"198.51.100.10"}, {"203.0.113.77"}});
  EXPECT_EQ(good.Retrieve(base::CancelToken(), "http://rebind-home.test/").status().message(),
            "web request failed: Get \"http://rebind-home.test/\": SSRF protection blocked address 203.0.113.77");
}

// A service listening on every interface answers on the machine's public
// addresses too: each is refused like loopback, before the request, at the
// connection (an answer that changed in between), and as a redirect target,
// by the list of the moment.
TEST_F(RetrieveTest, TheMachinesOwnAddressesAreRefused) {
  resolver_->Set("home.test", {"198.51.100.10", "2001:db8:77::1"});
  resolver_->Sequence("rebind-home.test", {{"198.51.100.10"}, {"203.0.113.77"}});
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"http://203.0.113.77:8080/", "SSRF protection blocked address 203.0.113.77"},
      {"http://[2001:db8:77::1]/", "SSRF protection blocked address 2001:db8:77::1"},
      {"http://[::ffff:203.0.113.77]/", "SSRF protection blocked address 203.0.113.77"},
      {"http://home.test/", "SSRF protection blocked address 2001:db8:77::1"},
      {"http://rebind-home.test/",
       "web request failed: Get \"http://rebind-home.test/\": SSRF protection blocked address 203.0.113.77"},
      {"http://site-a.test/redirect-to?url=http://203.0.113.77/admin",
       "web request failed: Get \"http://203.0.113.77/admin\": redirect rejected: "
       "SSRF protection blocked address 203.0.113.77"},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.status().message(), c.message) << c.address;
  }
  EXPECT_EQ(dialed_.load(), 1);  // the redirecting page only

  // An address the machine no longer has is a site like any other, and one
  // it has just been given is refused.
  interfaces_->Set({"127.0.0.1", "198.51.100.10"});
  EXPECT_TRUE(Retrieve("http://203.0.113.77/bytes/3").ok());
  EXPECT_EQ(Retrieve("http://site-a.test/").status().message(), "SSRF protection blocked address 198.51.100.10");
  interfaces_->Fail("too many open files");
  EXPECT_EQ(Retrieve("http://site-b.test/").status().message(),
            "list the machine's own addresses: too many open files");
}

TEST_F(RetrieveTest, IdleConnectionsAreReusedAndChecksRunPerRequest) {
  auto first = Retrieve("http://site-a.test/echo");
  auto second = Retrieve("http://site-a.test/echo");
  ASSERT_TRUE(first.ok() && second.ok());
  auto port_of = [](const std::string& body) {
    size_t at = body.find("\"client_port\": ");
    return at == std::string::npos ? std::string() : body.substr(at + 15, 6);
  };
  EXPECT_EQ(port_of(first->body), port_of(second->body));  // one connection, reused
  // Resolved at the check and before each request.
  EXPECT_EQ(resolver_->calls("site-a.test"), 4);
}

TEST_F(RetrieveTest, ConcurrentReadsShareOneFetcher) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&, i] {
      auto r = Retrieve(i % 2 ? "http://site-a.test/gzip/50000" : "http://site-b.test/bytes/50000");
      if (r.ok() && r->body == std::string(50000, 'a')) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace quorvel::fetch
