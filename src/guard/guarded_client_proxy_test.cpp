// The guarded client through a proxy: the test web server on loopback is the
// proxy (it tunnels CONNECT requests and lists them at /_connects) and the
// sites, which the fake resolver gives public addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "guard/guarded_client.h"
#include "guard/testing/fake_resolver.h"
#include "http/plain_client.h"
#include "http/testing/certificates.h"
#include "http/testing/web_server.h"

namespace quorvel::guard {
namespace {

using http::testing::TestCertificates;
using http::testing::WebServer;

base::Result<http::Response> Get(const http::Client& client, const std::string& address) {
  http::Request request;
  request.url = *url::Parse(address);
  request.max_body_bytes = 1 << 20;
  return client.Get(base::CancelToken(), request);
}

class GuardedClientProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(http::testing::MakeTestCertificates(dir_.generic_string(), &certs_, &error)) << error;
    server_ = std::make_unique<WebServer>(std::vector<http::testing::TlsListener>{certs_.site, certs_.localhost});
    ASSERT_TRUE(server_->ok()) << server_->error();
    for (const char* name : {"secure.test", "wrong-name.test", "site.test", "other.test"}) {
      resolver_->Set(name, {"198.51.100.10"});
    }
    resolver_->Set("private.test", {"10.0.0.1"});
    resolver_->Set("loopback.test", {"127.0.0.1"});
  }

  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A guarded client through the proxy at `proxy_url`; the judged addresses
  // stand for the loopback ports they name.
  std::shared_ptr<const http::Client> Client(const std::string& proxy_url) {
    GuardedClientTestOptions options;
    options.ca_file = certs_.authority;
    options.connect_override = [](const net::Endpoint& judged) {
      return net::Endpoint{net::IPAddr::V4(127, 0, 0, 1), judged.port};
    };
    base::Result<http::Proxy> proxy = http::ParseProxy(proxy_url);
    EXPECT_TRUE(proxy.ok()) << proxy.status().message();
    return NewGuardedClient(Guard(resolver_), std::chrono::seconds(10), *proxy, options);
  }

  std::string ProxyUrl(const WebServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }
  std::string Plain(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(server_->port()) + path;
  }
  std::string Secure(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server_->tls_port(0)) + path;
  }

  // The CONNECT requests the server has seen, as JSON text.
  static std::string Connects(const WebServer& server) {
    auto plain = http::NewPlainClient(std::chrono::seconds(10));
    auto r = Get(*plain, server.Url("/_connects"));
    return r.ok() ? r->body : "error: " + r.status().message();
  }

  std::filesystem::path dir_ = http::testing::NewTestFolder("guarded-client-proxy-");
  TestCertificates certs_;
  std::unique_ptr<WebServer> server_;
  std::shared_ptr<testing::FakeResolver> resolver_ = std::make_shared<testing::FakeResolver>();
};

TEST_F(GuardedClientProxyTest, TunnelsToTheJudgedAddressAndKeepsThePageName) {
  auto client = Client(ProxyUrl(*server_));
  std::string port = std::to_string(server_->port());

  // Plain HTTP is tunnelled too; the site sees its own name in Host.
  auto plain = Get(*client, Plain("site.test", "/echo"));
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  EXPECT_EQ(plain->status, 200);
  EXPECT_NE(plain->body.find("[\"Host\", \"site.test:" + port + "\"]"), std::string::npos) << plain->body;

  // TLS: the certificate is checked against the page's name.
  auto secure = Get(*client, Secure("secure.test", "/bytes/5"));
  ASSERT_TRUE(secure.ok()) << secure.status().message();
  EXPECT_EQ(secure->body, "aaaaa");
  auto wrong = Get(*client, Secure("wrong-name.test", "/"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.status().message().find("no alternative certificate subject name matches target host "
                                          "name 'wrong-name.test'"),
            std::string::npos)
      << wrong.status().message();

  // A redirect is judged and tunnelled the same way.
  auto redirected = Get(*client, Plain("site.test", "/redirect-to?url=" + Plain("other.test", "/bytes/3")));
  ASSERT_TRUE(redirected.ok()) << redirected.status().message();
  EXPECT_EQ(redirected->body, "aaa");
  EXPECT_EQ(redirected->final_url.String(), Plain("other.test", "/bytes/3"));

  // Every CONNECT named an IP literal, never a name.
  std::string connects = Connects(*server_);
  EXPECT_NE(connects.find("\"target\": \"127.0.0.1:"), std::string::npos) << connects;
  EXPECT_EQ(connects.find(".test"), std::string::npos) << connects;
}

TEST_F(GuardedClientProxyTest, RefusedAddressesNeverReachTheProxy) {
  auto client = Client(ProxyUrl(*server_));
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {Plain("private.test", "/"), "SSRF protection blocked address 10.0.0.1"},
      {Plain("site.test", "/redirect-to?url=http://loopback.test/"),
       "redirect rejected: SSRF protection blocked address 127.0.0.1"},
  };
  for (const Case& c : cases) {
    auto r = Get(*client, c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_NE(r.status().message().find(c.message), std::string::npos) << r.status().message();
  }
  std::string connects = Connects(*server_);
  EXPECT_EQ(connects.find("10.0.0.1"), std::string::npos) << connects;
  EXPECT_EQ(connects.find("127.0.0.1:80\""), std::string::npos) << connects;
}

TEST_F(GuardedClientProxyTest, ProxyAuthentication) {
  // The password holds characters that must be escaped in the address.
  WebServer proxy({}, {"--proxy-auth", "agent:p@ss:w/rd"});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  std::string port = std::to_string(proxy.port());

  auto with = Get(*Client("http://agent:p%40ss%3Aw%2Frd@127.0.0.1:" + port), Plain("site.test", "/bytes/2"));
  ASSERT_TRUE(with.ok()) << with.status().message();
  EXPECT_EQ(with->body, "aa");
  // Sent with the first CONNECT, without waiting for a 407.
  std::string connects = Connects(proxy);
  EXPECT_EQ(connects.find("null"), std::string::npos) << connects;
  EXPECT_NE(connects.find("Basic YWdlbnQ6cEBzczp3L3Jk"), std::string::npos) << connects;

  for (std::string proxy_url : {"http://127.0.0.1:" + port, "http://agent:guess-again@127.0.0.1:" + port}) {
    auto r = Get(*Client(proxy_url), Plain("site.test", "/bytes/2"));
    ASSERT_FALSE(r.ok()) << proxy_url;
    EXPECT_EQ(r.status().message(), "proxy refused the tunnel: HTTP 407");
    EXPECT_EQ(r.status().kind(), base::ErrorKind::kProxy);
  }
}

TEST_F(GuardedClientProxyTest, UnreachableProxy) {
  // A port that nothing listens on: the server's own, once it has stopped.
  std::string proxy_url;
  {
    WebServer gone;
    ASSERT_TRUE(gone.ok()) << gone.error();
    proxy_url = "http://user:secret-word@127.0.0.1:" + std::to_string(gone.port());
  }
  auto r = Get(*Client(proxy_url), Plain("site.test", "/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().rfind("proxy unreachable: ", 0), 0u) << r.status().message();
  EXPECT_EQ(r.status().message().find("secret-word"), std::string::npos) << r.status().message();
  EXPECT_EQ(r.status().kind(), base::ErrorKind::kProxy);
}

TEST_F(GuardedClientProxyTest, HttpsProxy) {
  std::string port = std::to_string(server_->tls_port(1));
  auto r = Get(*Client("https://localhost:" + port), Secure("secure.test", "/bytes/4"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "aaaa");

  // The proxy's own certificate is checked against the proxy's name.
  auto wrong = Get(*Client("https://127.0.0.1:" + port), Plain("site.test", "/"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status().message().rfind("proxy unreachable: ", 0), 0u) << wrong.status().message();
}

}  // namespace
}  // namespace quorvel::guard
