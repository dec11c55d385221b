// The page reader as start-up builds it (system resolver, no test options)
// against the project's test network. Runs inside the client namespace
// through tests/testnet/run-in-client.sh, where the only reachable addresses
// are the test sites and /etc/hosts holds the test names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fetch/fetcher.h"

namespace quorvel::fetch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A listener on every address of the client namespace, port 80: loopback
// and the namespace's own link addresses (198.51.100.2, 2001:db8:1::2). A
// guard that failed would connect here. Nothing may ever reach it.
class Canary {
 public:
  // Opens one IPv6 socket, bound to the wildcard address, that takes IPv4 connections as well. No
  // call here is checked on its own: if socket() fails, fd_ is -1, bind fails on it and ok()
  // reports false.
  Canary() {
    // Non-blocking, so that accept in Touched() returns at once when no connection waits instead
    // of hanging the test.
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1, zero = 0;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);  // IPv4 too
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(80);
    a.sin6_addr = in6addr_any;
    // Once listen succeeds the kernel completes connections by itself and queues them, so no
    // thread has to accept while the requests run. A port 80 already in use makes bind fail and
    // ok_ stay false.
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
  }
  ~Canary() { close(fd_); }
  bool ok() const { return ok_; }
  // Takes one waiting connection off the queue and closes it, so a call uses up the evidence it
  // reports. Ask once, after the last request.
  bool Touched() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class TestNetTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, so outside the namespace no test sends a
  // request. The fixture's fetcher_ is already built by then.
  void SetUp() override {
    if (!getenv("QUORVEL_TESTNET")) {
      GTEST_SKIP() << "skipped: runs inside the test network (tests/testnet/run-in-client.sh)";
    }
  }
  // Reads with a token that no test cancels; the test of cancellation calls the fetcher itself.
  base::Result<Retrieved> Retrieve(const std::string& address) {
    return fetcher_->Retrieve(base::CancelToken(), address);
  }
  // Built anew for every test, since each test gets its own fixture object. Ten seconds is well
  // above what the cancelled read below needs, so that read ends by its token and not by this
  // limit.
  std::shared_ptr<const Fetcher> fetcher_ = Fetcher::New(seconds(10));
};

// The table goes through host names, a port other than 80, a name for an IPv6 site, and literal
// addresses of both families.
TEST_F(TestNetTest, ReadsPagesOfEverySite) {
  struct Case {
    std::string address;
    std::string media_type;
    std::string start;
  } cases[] = {
      {"http://site-a.test/files/page.html", "text/html", "<!doctype html>"},
      {"http://site-b.test/files/plain.txt", "text/plain", "Plain text"},
      {"http://site-c.test/files/data.json", "application/json", "{\"name\""},
      {"http://site-a.test:8080/files/plain.txt", "text/plain", "Plain text"},
      {"http://site-v6.test/files/plain.txt", "text/plain", "Plain text"},
      {"http://[2001:db8:2::30]/files/plain.txt", "text/plain", "Plain text"},
      {"http://198.51.100.11/files/plain.txt", "text/plain", "Plain text"},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    // Ends the whole test at the first site that fails, because the lines below read the result's
    // value.
    ASSERT_TRUE(r.ok()) << c.address << ": " << r.status().message();
    EXPECT_EQ(r->media_type, c.media_type) << c.address;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(r->body.rfind(c.start, 0), 0u) << c.address;
  }
}

// Each refusal is checked by its exact message, for direct targets first and then for redirects,
// whose message names the refused hop and not the address asked for. The last row counts:
// /redirect/5 down to /redirect/1 are five requests, so the step to /redirect/0 is the one
// refused.
TEST_F(TestNetTest, RefusedTargetsNeverConnect) {
  Canary canary;
  // Without a working listener Touched() would return false whatever happened, and the last check
  // would prove nothing.
  ASSERT_TRUE(canary.ok());
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"http://127.0.0.1/", "SSRF protection blocked address 127.0.0.1"},
      {"http://[::ffff:127.0.0.1]/", "SSRF protection blocked address 127.0.0.1"},
      {"http://[::1]/", "SSRF protection blocked address ::1"},
      {"http://loopback.test/", "SSRF protection blocked address 127.0.0.1"},
      {"http://private.test/", "SSRF protection blocked address 10.0.0.1"},
      {"http://metadata.test/latest/meta-data/", "SSRF protection blocked address 169.254.169.254"},
      {"http://mixed.test/", "SSRF protection blocked address 10.0.0.2"},
      {"http://0.0.0.0/", "SSRF protection blocked address 0.0.0.0"},
      {"http://[64:ff9b::7f00:1]/", "SSRF protection blocked address 64:ff9b::7f00:1"},
      {"http://[2002:7f00:1::1]/", "SSRF protection blocked address 2002:7f00:1::1"},
      // The client namespace's own addresses, like loopback.
      {"http://198.51.100.2/", "SSRF protection blocked address 198.51.100.2"},
      {"http://[2001:db8:1::2]/", "SSRF protection blocked address 2001:db8:1::2"},
      {"http://site-a.test/redirect-to?url=http://198.51.100.2/",
       "web request failed: Get \"http://198.51.100.2/\": redirect rejected: "
       "SSRF protection blocked address 198.51.100.2"},
      {"http://site-a.test/redirect-to?url=http://127.0.0.1/",
       "web request failed: Get \"http://127.0.0.1/\": redirect rejected: SSRF protection blocked address 127.0.0.1"},
      {"http://site-a.test/redirect-to?url=http://loopback.test/admin",
       "web request failed: Get \"http://loopback.test/admin\": redirect rejected: "
       "SSRF protection blocked address 127.0.0.1"},
      {"http://site-c.test/redirect-to?url=http://private.test/",
       "web request failed: Get \"http://private.test/\": redirect rejected: SSRF protection blocked address 10.0.0.1"},
      {"http://site-a.test/redirect-to?url=ftp://site-b.test/pub",
       "web request failed: Get \"ftp://site-b.test/pub\": redirect rejected: URL must use http or https"},
      {"http://site-a.test/redirect/5",
       "web request failed: Get \"http://site-a.test/redirect/0\": too many redirects"},
  };
  for (const Case& c : cases) {
    auto r = Retrieve(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.status().message(), c.message) << c.address;
  }
  EXPECT_FALSE(canary.Touched());
}

TEST_F(TestNetTest, RedirectsAcrossSites) {
  // Four redirects: two on site-a, one to site-c, one relative on site-c.
  auto r = Retrieve("http://site-a.test/redirect/2?final=http://site-c.test/redirect-to?url=/files/plain.txt");
  // Four redirects are the most that pass: the guard is told of 1 to 4 requests already made, and
  // refuses from 5 on.
  ASSERT_TRUE(r.ok()) << r.status().message();
  // The final address is the one the last hop resolved to, with the relative target completed by
  // site-c's host, while source_url stays as it was asked for.
  EXPECT_EQ(r->final_url.String(), "http://site-c.test/files/plain.txt");
  EXPECT_EQ(r->source_url, "http://site-a.test/redirect/2?final=http://site-c.test/redirect-to?url=/files/plain.txt");
}

TEST_F(TestNetTest, SizeLimits) {
  // The limit is 10 * 1024 * 1024 = 10485760 bytes, and this body is one byte over. With its
  // length announced, the error can name the full size; without it, the read notices only on
  // passing the limit, so the message has no size.
  EXPECT_EQ(Retrieve("http://site-a.test/bytes/10485761").status().message(),
            "response is too large (10485761 bytes; limit 10485760)");
  EXPECT_EQ(Retrieve("http://site-a.test/bytes/10485761?nolength=1").status().message(),
            "response exceeds the 10485760 byte limit");
  // The compressed body must end in the error of the running count, not in the one for an
  // announced length.
  EXPECT_EQ(Retrieve("http://site-b.test/gzip-bomb").status().message(),
            "response exceeds the 10485760 byte limit");
  // The limit itself is still allowed: a body of exactly that many bytes arrives whole.
  auto exact = Retrieve("http://site-c.test/bytes/10485760");
  ASSERT_TRUE(exact.ok()) << exact.status().message();
  EXPECT_EQ(exact->body.size(), 10485760u);
}

TEST_F(TestNetTest, ProxyVariablesAreIgnored) {
  // site-b answers proxy requests with "proxied ..."; the reader goes direct.
  setenv("http_proxy", "http://198.51.100.11:80", 1);
  setenv("all_proxy", "http://198.51.100.11:80", 1);
  auto r = Retrieve("http://site-a.test/files/plain.txt");
  // Both variables go before the first assertion, since a failed ASSERT leaves the test at once
  // and would hand them on to later tests in this process.
  unsetenv("http_proxy");
  unsetenv("all_proxy");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "Plain text from the test network.\n");
}

TEST_F(TestNetTest, SlowBodyTimeoutAndCancellation) {
  // Ten chunks half a second apart take about five seconds, so a limit of 800 ms runs out while
  // the body is still arriving.
  auto quick = Fetcher::New(milliseconds(800));
  auto slow = quick->Retrieve(base::CancelToken(), "http://site-a.test/slow-body?chunks=10&delay=0.5");
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(slow.status().Is(base::ErrorKind::kTimeout)) << slow.status().message();

  base::CancelSource source;
  // Retrieve blocks the test's own thread, so the cancellation has to come from another one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    source.Cancel();
  });
  auto start = Clock::now();
  auto r = fetcher_->Retrieve(source.token(), "http://site-c.test/slow-body?chunks=30&delay=0.2");
  auto took = Clock::now() - start;
  // Joined before any ASSERT: returning from the test with the thread still joinable would end the
  // process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  // The message places the cancellation in the reading of the body, after the response had begun.
  EXPECT_EQ(r.status().message(), "read website response: context canceled");
  // Thirty chunks 0.2 seconds apart need about six seconds and the fetcher allows ten, so ending
  // within two shows that the token stopped the read.
  EXPECT_LT(took, seconds(2));
}

// The TLS sites: secure.test has a certificate from the test authority,
// which run-in-client.sh puts in place of the system's trusted roots, so this
// is the reader exactly as start-up builds it.
TEST_F(TestNetTest, TlsCertificatesAndVersionsAreChecked) {
  // The good certificate comes first: it shows that the test authority is trusted, so the failures
  // below are not due to missing roots.
  auto r = Retrieve("https://secure.test/files/plain.txt");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "Plain text from the test network.\n");

  struct Case {
    std::string address;
    std::string cause;  // part of the message after "Get \"URL\": "
  } cases[] = {
      // Same server, a name its certificate does not carry.
      {"https://wrong-name.test/",
       "SSL: no alternative certificate subject name matches target host name 'wrong-name.test'"},
      // A self-signed certificate that nobody trusts.
      {"https://site-b.test/", "SSL certificate problem: self-signed certificate"},
      // A server that offers nothing newer than TLS 1.1.
      {"https://site-c.test/", "protocol version"},
  };
  for (const Case& c : cases) {
    auto failed = Retrieve(c.address);
    ASSERT_FALSE(failed.ok()) << c.address;
    const std::string& message = failed.status().message();
    std::string prefix = "web request failed: Get \"" + c.address + "\": ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // The search starts behind the prefix, so text in the address cannot pass for the cause. Only
    // a part is compared because the TLS library words the rest.
    EXPECT_NE(message.find(c.cause, prefix.size()), std::string::npos) << message;
  }
}

// Both reads start on https and differ only in the scheme they are redirected to. The echo page
// returns the request's headers in its body, which is where the header is looked for.
TEST_F(TestNetTest, RefererIsKeptOnHttpsAndDroppedOnTheWayToHttp) {
  struct Case {
    std::string target;
    bool referer_sent;
  } cases[] = {
      {"https://secure.test/echo", true},
      {"http://site-a.test/echo", false},
  };
  for (const Case& c : cases) {
    std::string start = "https://secure.test/redirect-to?url=" + c.target;
    auto r = Retrieve(start);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->final_url.String(), c.target);
    std::string referer_line = "[\"Referer\", \"" + start + "\"]";
    EXPECT_EQ(r->body.find(referer_line) != std::string::npos, c.referer_sent) << r->body;
    // The line above looks for the full starting address; this one also catches the header in
    // another form, such as a shortened address sent to the http site.
    EXPECT_EQ(r->body.find("Referer") != std::string::npos, c.referer_sent) << r->body;
  }
}

TEST_F(TestNetTest, UnknownNamesFailWithoutLeavingTheNetwork) {
  auto r = Retrieve("http://nowhere.test/");
  ASSERT_FALSE(r.ok());
  // Only the beginning is compared, as the reason after it is the resolver's own.
  EXPECT_EQ(r.status().message().rfind("resolve host: lookup nowhere.test: ", 0), 0u) << r.status().message();
}

}  // namespace
}  // namespace quorvel::fetch
