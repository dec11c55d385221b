#include "guard/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "guard/testing/fake_resolver.h"

namespace quorvel::guard {
namespace {

using net::IPAddr;

IPAddr Ip(const char* text) {
  std::optional<IPAddr> ip = IPAddr::Parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(IPAddr{});
}

TEST(ForbiddenAddressTest, RefusedAndAllowedClasses) {
  struct Case {
    const char* ip;
    bool forbidden;
  } cases[] = {
      // loopback, private, link-local, multicast, unspecified
      {"127.0.0.1", true}, {"127.255.255.254", true}, {"::1", true},
      {"10.0.0.1", true}, {"10.255.255.255", true},
      {"172.15.255.255", false}, {"172.16.0.0", true}, {"172.31.255.255", true}, {"172.32.0.0", false},
      {"192.168.1.1", true}, {"192.167.255.255", false}, {"192.169.0.0", false},
      {"fc00::1", true}, {"fdff:ffff::1", true}, {"fe00::1", false},
      {"169.254.169.254", true}, {"fe80::1", true}, {"febf::1", true}, {"fec0::1", false},
      {"224.0.0.1", true}, {"224.0.1.1", true}, {"239.255.255.255", true}, {"240.0.0.1", false},
      {"ff02::1", true}, {"ff12::1", true}, {"fff2::1", true}, {"ff0e::1", true}, {"ff05::2", true},
      {"0.0.0.0", true}, {"::", true},
      // IPv4-mapped addresses are judged as IPv4
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::ffff:8.8.8.8", false},
      // the project's additions
      {"0.1.2.3", true}, {"100.64.0.1", true}, {"100.127.255.255", true}, {"100.63.255.255", false},
      {"100.128.0.0", false}, {"255.255.255.255", true}, {"255.255.255.254", false},
      {"64:ff9b::7f00:1", true}, {"64:ff9b::a00:1", true}, {"64:ff9b::808:808", false},
      {"64:ff9b:1::1", true},
      {"2002:7f00:1::", true}, {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
      {"::127.0.0.1", true}, {"::8.8.8.8", false},
      // public and documentation ranges stay allowed
      {"8.8.8.8", false}, {"1.1.1.1", false}, {"192.0.2.1", false}, {"198.51.100.10", false},
      {"203.0.113.20", false}, {"2001:db8::1", false}, {"2606:4700::1111", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForbiddenAddress(Ip(c.ip)), c.forbidden) << c.ip;
  }
  // A byte form that is neither 4 nor 16 bytes long is refused.
  EXPECT_TRUE(ForbiddenAddress(IPAddr{{1, 2, 3}, {}}));
  EXPECT_TRUE(ForbiddenAddress(IPAddr{}));
}

class GuardTest : public ::testing::Test {
 protected:
  base::Status Validate(const std::string& address) {
    base::Result<url::Url> u = url::Parse(address);
    EXPECT_TRUE(u.ok()) << address;
    return guard_.ValidateTarget(base::CancelToken(), *u);
  }
  std::shared_ptr<testing::FakeResolver> resolver_ = std::make_shared<testing::FakeResolver>();
  Guard guard_{resolver_};
};

TEST_F(GuardTest, ValidateTargetMessages) {
  resolver_->Set("public.example", {"198.51.100.10", "2001:db8::10"});
  resolver_->Set("mixed.example", {"198.51.100.10", "10.0.0.5"});
  resolver_->Set("mixed-first.example", {"192.168.0.7", "198.51.100.10"});
  resolver_->Set("mapped.example", {"::ffff:169.254.169.254"});
  resolver_->Set("empty.example", {});
  struct Case {
    std::string address;
    std::string message;  // "" when allowed
  } cases[] = {
      {"http://public.example/a", ""},
      {"HTTPS://public.example/a", ""},
      {"ftp://public.example/", "URL must use http or https"},
      {"file:///etc/passwd", "URL must use http or https"},
      {"//public.example/x", "URL must use http or https"},
      {"public.example/x", "URL must use http or https"},
      {"http:///path", "URL must include a host"},
      {"http://:8080/path", "URL must include a host"},
      {"http://user:pw@public.example/", "URL must not contain credentials"},
      {"http://user@public.example/", "URL must not contain credentials"},
      {"http://@public.example/", "URL must not contain credentials"},
      {"http://127.0.0.1/", "SSRF protection blocked address 127.0.0.1"},
      {"http://10.0.0.1/", "SSRF protection blocked address 10.0.0.1"},
      {"http://169.254.169.254/latest/meta-data", "SSRF protection blocked address 169.254.169.254"},
      {"http://[::1]:8080/", "SSRF protection blocked address ::1"},
      {"http://[fe80::1]/", "SSRF protection blocked address fe80::1"},
      {"http://0.0.0.0/", "SSRF protection blocked address 0.0.0.0"},
      {"http://[::ffff:127.0.0.1]/", "SSRF protection blocked address 127.0.0.1"},
      {"http://[64:ff9b::a9fe:a9fe]/", "SSRF protection blocked address 64:ff9b::a9fe:a9fe"},
      {"http://[2002:a00:1::1]/", "SSRF protection blocked address 2002:a00:1::1"},
      {"http://100.64.0.1/", "SSRF protection blocked address 100.64.0.1"},
      {"http://mixed.example/", "SSRF protection blocked address 10.0.0.5"},
      {"http://mixed-first.example/", "SSRF protection blocked address 192.168.0.7"},
      {"http://mapped.example/", "SSRF protection blocked address 169.254.169.254"},
      {"http://empty.example/", "host resolved to no addresses"},
      {"http://unknown.example/", "resolve host: lookup unknown.example: no such host"},
      {"http://198.51.100.10:8080/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Validate(c.address).message(), c.message) << c.address;
  }
}

TEST_F(GuardTest, CheckRedirectCountsAndJudges) {
  resolver_->Set("public.example", {"203.0.113.20"});
  auto next = url::Parse("http://public.example/next");
  ASSERT_TRUE(next.ok());
  for (size_t made = 1; made <= 4; ++made) {
    EXPECT_TRUE(guard_.CheckRedirect(base::CancelToken(), *next, made).ok()) << made;
  }
  EXPECT_EQ(guard_.CheckRedirect(base::CancelToken(), *next, 5).message(), "too many redirects");
  EXPECT_EQ(guard_.CheckRedirect(base::CancelToken(), *url::Parse("http://127.0.0.1/"), 1).message(),
            "redirect rejected: SSRF protection blocked address 127.0.0.1");
  base::Status scheme = guard_.CheckRedirect(base::CancelToken(), *url::Parse("ftp://public.example/"), 1);
  EXPECT_EQ(scheme.message(), "redirect rejected: URL must use http or https");
  ASSERT_NE(scheme.cause(), nullptr);
  EXPECT_EQ(scheme.cause()->message(), "URL must use http or https");
}

TEST_F(GuardTest, SafeDialContextJudgesEveryAnswerAndPinsTheFirst) {
  resolver_->Set("two.example", {"203.0.113.20", "198.51.100.10"});
  resolver_->Set("v6.example", {"2001:db8::10"});
  resolver_->Set("bad-second.example", {"203.0.113.20", "127.0.0.1"});
  resolver_->Set("none.example", {});
  auto dial = [&](const char* host, uint16_t port) {
    return guard_.SafeDialContext(base::CancelToken(), net::HostPort{host, port});
  };
  auto two = dial("two.example", 443);
  ASSERT_TRUE(two.ok()) << two.status().message();
  EXPECT_EQ(two->ToString(), "203.0.113.20:443");
  auto v6 = dial("v6.example", 80);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->ToString(), "[2001:db8::10]:80");
  auto literal = dial("198.51.100.7", 8080);  // a literal is its own answer
  ASSERT_TRUE(literal.ok());
  EXPECT_EQ(*literal, (net::Endpoint{net::IPAddr::V4(198, 51, 100, 7), 8080}));

  EXPECT_EQ(dial("bad-second.example", 80).status().message(), "SSRF protection blocked address 127.0.0.1");
  EXPECT_EQ(dial("::1", 80).status().message(), "SSRF protection blocked address ::1");
  EXPECT_EQ(dial("none.example", 80).status().message(), "host resolved to no addresses");
  EXPECT_EQ(dial("nowhere.example", 80).status().message(),
            "resolve host before request: lookup nowhere.example: no such host");
}

TEST(AsciiHostTest, ConvertsInternationalNames) {
  EXPECT_EQ(*AsciiHost("example.com"), "example.com");
  auto idn = AsciiHost("bücher.example");
  ASSERT_TRUE(idn.ok()) << idn.status().message();
  EXPECT_EQ(*idn, "xn--bcher-kva.example");
}

TEST(SystemResolverTest, LiteralsNeedNoQueryAndCancellationReturns) {
  auto r = SystemResolver()->LookupIPAddr(base::CancelToken(), "198.51.100.7");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ToString(), "198.51.100.7");
  auto local = SystemResolver()->LookupIPAddr(base::CancelToken(), "localhost");
  ASSERT_TRUE(local.ok()) << local.status().message();
  EXPECT_FALSE(local->empty());
  base::CancelSource source;
  source.Cancel();
  auto cancelled = SystemResolver()->LookupIPAddr(source.token(), "localhost");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.status().Is(base::ErrorKind::kCancelled));
}

TEST(SystemResolverTest, ManyLookupsAtOnceAllAnswer) {
  // Every lookup's helper must run: with threads started per lookup and let
  // go at once, the Windows build lost about one in a thousand (the caller
  // waited for good) and now and then crashed.
  constexpr int kCallers = 8;
  constexpr int kLookupsEach = 500;
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < kLookupsEach; ++i) {
        if (!SystemResolver()->LookupIPAddr(base::CancelToken(), "localhost").ok()) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace quorvel::guard
