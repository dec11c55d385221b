#include "guard/guarded_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "guard/testing/fake_resolver.h"
#include "http/testing/certificates.h"
#include "http/testing/web_server.h"

namespace quorvel::guard {
namespace {

using http::testing::TestCertificates;
using http::testing::TlsListener;
using http::testing::WebServer;

// TLS sites on loopback behind public names: the resolver answers a public
// address for each name, and the connection goes to the loopback port that
// the address names, so the guard's checks run as for a site elsewhere.
class GuardedClientTlsTest : public ::testing::Test {
 protected:
  // The server's TLS listeners, in this order.
  enum Listener { kSite, kExpired, kSelfSigned, kLegacy };

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(http::testing::MakeTestCertificates(dir_.generic_string(), &certs_, &error)) << error;
    TlsListener legacy = certs_.site;
    legacy.legacy = true;
    server_ = std::make_unique<WebServer>(
        std::vector<TlsListener>{certs_.site, certs_.expired, certs_.self_signed, legacy});
    ASSERT_TRUE(server_->ok()) << server_->error();
    for (const char* name : {"secure.test", "wrong-name.test", "expired.test", "self-signed.test"}) {
      resolver_->Set(name, {"198.51.100.10"});
    }
  }

  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A guarded client that trusts `ca_file`, or the system's authorities
  // when it is empty.
  std::shared_ptr<const http::Client> Client(const std::string& ca_file) {
    GuardedClientTestOptions options;
    options.ca_file = ca_file;
    options.connect_override = [](const net::Endpoint& judged) {
      return net::Endpoint{net::IPAddr::V4(127, 0, 0, 1), judged.port};
    };
    return NewGuardedClient(Guard(resolver_), std::chrono::seconds(10), std::nullopt, options);
  }

  // "https://HOST:PORT/PATH", PORT being that of `listener`.
  std::string Address(const std::string& host, Listener listener, const std::string& path = "/") {
    return "https://" + host + ":" + std::to_string(server_->tls_port(listener)) + path;
  }

  static base::Result<http::Response> Get(const http::Client& client, const std::string& address) {
    http::Request request;
    request.url = *url::Parse(address);
    return client.Get(base::CancelToken(), request);
  }

  std::filesystem::path dir_ = http::testing::NewTestFolder("guarded-client-tls-");
  TestCertificates certs_;
  std::unique_ptr<WebServer> server_;
  std::shared_ptr<testing::FakeResolver> resolver_ = std::make_shared<testing::FakeResolver>();
};

TEST_F(GuardedClientTlsTest, TrustedCertificateForTheRightName) {
  auto client = Client(certs_.authority);
  auto r = Get(*client, Address("secure.test", kSite, "/bytes/5"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "aaaaa");
}

TEST_F(GuardedClientTlsTest, CertificateFaultsAndOldVersionsAreRefused) {
  struct Case {
    std::string address;
    std::string cause;  // part of the message after "Get \"URL\": "
  } cases[] = {
      // The server of secure.test, reached under a name its certificate lacks.
      {Address("wrong-name.test", kSite),
       "SSL: no alternative certificate subject name matches target host name 'wrong-name.test'"},
      {Address("expired.test", kExpired), "SSL certificate problem: certificate has expired"},
      {Address("self-signed.test", kSelfSigned), "SSL certificate problem: self-signed certificate"},
      // Nothing newer than TLS 1.1 on offer; 1.2 is the least accepted.
      {Address("secure.test", kLegacy), "protocol version"},
  };
  auto client = Client(certs_.authority);
  for (const Case& c : cases) {
    auto r = Get(*client, c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    const std::string& message = r.status().message();
    std::string prefix = "Get \"" + c.address + "\": ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.cause, prefix.size()), std::string::npos) << message;
  }
}

// Without trust anchors of its own the client trusts the system's
// authorities, among which the test authority is not.
TEST_F(GuardedClientTlsTest, SystemAuthoritiesDoNotCoverTheTestAuthority) {
  auto client = Client("");
  std::string address = Address("secure.test", kSite);
  auto r = Get(*client, address);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "Get \"" + address + "\": SSL certificate problem: unable to get local issuer certificate");
}

}  // namespace
}  // namespace quorvel::guard
