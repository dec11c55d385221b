/*
 * Tests the guard against a resolver and an interface list held in memory, so that every answer,
 * delay and failure is chosen by the test. Most tests set the fakes, call one of the guard's three
 * checks and compare the exact error text, where an empty message stands for an allowed target.
 * The guard keeps no answers between calls, so changing a fake takes effect at the next check. The
 * address classes and the conversion of host names are tested without a guard, and the last tests
 * ask the system's real resolver, for literals and localhost only.
 */
#include "guard/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "guard/testing/fake_resolver.h"
#include "net/testing/fake_interfaces.h"

namespace quorvel::guard {
namespace {

using net::IPAddr;

// Text that does not parse fails the test here and comes back as the default address. That address
// is itself refused, so without the EXPECT a typing error in a row marked true would go unnoticed.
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
      {"fc00::1", true}, {"fdff:ffff::1", true}, {"fe00::1", true},
      {"169.254.169.254", true}, {"fe80::1", true}, {"febf::1", true},
      {"224.0.0.1", true}, {"224.0.1.1", true}, {"239.255.255.255", true},
      {"ff02::1", true}, {"ff12::1", true}, {"fff2::1", true}, {"ff0e::1", true}, {"ff05::2", true},
      {"0.0.0.0", true}, {"::", true},
      // IPv4-mapped addresses are judged as IPv4
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::ffff:8.8.8.8", false},
      // the project's additions
      {"0.1.2.3", true}, {"100.64.0.1", true}, {"100.127.255.255", true}, {"100.63.255.255", false},
      {"100.128.0.0", false}, {"255.255.255.255", true}, {"255.255.255.254", true},
      {"64:ff9b::7f00:1", true}, {"64:ff9b::a00:1", true}, {"64:ff9b::808:808", false},
      {"64:ff9b:1::1", true},
      {"2002:7f00:1::", true}, {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
      {"::127.0.0.1", true}, {"::8.8.8.8", false},
      // special-purpose blocks that are not globally reachable, and the
      // IPv6 forms whose embedded IPv4 address decides
      {"198.18.0.1", true}, {"198.19.255.255", true}, {"240.0.0.1", true}, {"192.0.0.1", true},
      {"192.0.0.9", true}, {"192.88.99.1", true}, {"fec0::1", true}, {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:10.0.0.1", true}, {"2001:0:4136:e378:8000:63bf:80ff:fffe", true}, {"100::1", true},
      {"2001:10::1", true}, {"2001:2::1", true}, {"3fff::1", true}, {"5f00::1", true},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
      // public and documentation ranges stay allowed
      {"8.8.8.8", false}, {"1.1.1.1", false}, {"192.0.2.1", false}, {"198.51.100.10", false},
      {"203.0.113.20", false}, {"2001:db8::1", false}, {"2606:4700::1111", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForbiddenAddress(Ip(c.ip)), c.forbidden) << c.ip;
  }
  // A byte form that is neither 4 nor 16 bytes long is refused.
  EXPECT_TRUE(ForbiddenAddress(IPAddr{{1, 2, 3}, {}}));
  // The default value must be refused as well, so that an address nobody filled in is never taken
  // for a public one.
  EXPECT_TRUE(ForbiddenAddress(IPAddr{}));
}

// The guard shares ownership of both fakes with the fixture, which lets a test change answers
// after the guard is built.
class GuardTest : public ::testing::Test {
 protected:
  // Runs the check made before a request, without a deadline, on an address given as text. Text
  // that fails to parse fails the test here, so the tables hold only addresses the parser accepts.
  base::Status Validate(const std::string& address) {
    base::Result<url::Url> u = url::Parse(address);
    EXPECT_TRUE(u.ok()) << address;
    return guard_.ValidateTarget(base::CancelToken(), *u);
  }
  // Passes 1, the count of the first redirect, so the redirect limit cannot be the reason for a
  // refusal.
  base::Status CheckRedirectTo(const std::string& address) {
    base::Result<url::Url> u = url::Parse(address);
    EXPECT_TRUE(u.ok()) << address;
    return guard_.CheckRedirect(base::CancelToken(), *u, 1);
  }
  std::shared_ptr<testing::FakeResolver> resolver_ = std::make_shared<testing::FakeResolver>();
  std::shared_ptr<net::testing::FakeInterfaces> interfaces_ = std::make_shared<net::testing::FakeInterfaces>();
  // Must stay below the two fakes: members are initialized in the order of their declaration, and
  // the guard copies both pointers.
  Guard guard_{resolver_, interfaces_};
};

TEST_F(GuardTest, ValidateTargetMessages) {
  resolver_->Set("public.example", {"198.51.100.10", "2001:db8::10"});
  resolver_->Set("mixed.example", {"198.51.100.10", "10.0.0.5"});
  resolver_->Set("mixed-first.example", {"192.168.0.7", "198.51.100.10"});
  resolver_->Set("mapped.example", {"::ffff:169.254.169.254"});
  // A known name with no addresses is a lookup that succeeds with an empty list, which has its own
  // error. The name unknown.example is never set, so there the lookup itself fails.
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
      {"http://198.18.0.1/", "SSRF protection blocked address 198.18.0.1"},
      {"http://[fec0::1]/", "SSRF protection blocked address fec0::1"},
      {"http://[::ffff:0:7f00:1]/", "SSRF protection blocked address ::ffff:0:7f00:1"},
      {"http://mixed.example/", "SSRF protection blocked address 10.0.0.5"},
      {"http://mixed-first.example/", "SSRF protection blocked address 192.168.0.7"},
      {"http://mapped.example/", "SSRF protection blocked address 169.254.169.254"},
      {"http://empty.example/", "host resolved to no addresses"},
      {"http://unknown.example/", "resolve host: lookup unknown.example: no such host"},
      {"http://198.51.100.10:8080/", ""},
  };
  for (const Case& c : cases) {
    // An allowed target gives a status without a message, which is why "" can stand for success in
    // the table.
    EXPECT_EQ(Validate(c.address).message(), c.message) << c.address;
  }
}

TEST_F(GuardTest, CheckRedirectCountsAndJudges) {
  resolver_->Set("public.example", {"203.0.113.20"});
  auto next = url::Parse("http://public.example/next");
  ASSERT_TRUE(next.ok());
  // The count is of requests already sent, so 1 to 4 are the first four redirects and the fifth is
  // the first to be refused.
  for (size_t made = 1; made <= 4; ++made) {
    EXPECT_TRUE(guard_.CheckRedirect(base::CancelToken(), *next, made).ok()) << made;
  }
  // The target is the same one that passed in the loop, so only the count can be the reason.
  EXPECT_EQ(guard_.CheckRedirect(base::CancelToken(), *next, 5).message(), "too many redirects");
  EXPECT_EQ(guard_.CheckRedirect(base::CancelToken(), *url::Parse("http://127.0.0.1/"), 1).message(),
            "redirect rejected: SSRF protection blocked address 127.0.0.1");
  base::Status scheme = guard_.CheckRedirect(base::CancelToken(), *url::Parse("ftp://public.example/"), 1);
  EXPECT_EQ(scheme.message(), "redirect rejected: URL must use http or https");
  // Wrapping adds text in front but keeps the original status as the cause. The pointer is checked
  // before the next line reads through it.
  ASSERT_NE(scheme.cause(), nullptr);
  EXPECT_EQ(scheme.cause()->message(), "URL must use http or https");
}

// This check gets a host and port instead of a URL and resolves the host itself. It does not
// depend on ValidateTarget having run before.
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
  // The answer is a numeric endpoint, so the connection needs no further lookup that could return
  // something else.
  EXPECT_EQ(two->ToString(), "203.0.113.20:443");
  auto v6 = dial("v6.example", 80);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->ToString(), "[2001:db8::10]:80");
  auto literal = dial("198.51.100.7", 8080);  // a literal is its own answer
  ASSERT_TRUE(literal.ok());
  // Compares address and port as values, not only their printed form.
  EXPECT_EQ(*literal, (net::Endpoint{net::IPAddr::V4(198, 51, 100, 7), 8080}));

  // The first answer, the one that would be dialled, is public; the second refuses the host all
  // the same.
  EXPECT_EQ(dial("bad-second.example", 80).status().message(), "SSRF protection blocked address 127.0.0.1");
  EXPECT_EQ(dial("::1", 80).status().message(), "SSRF protection blocked address ::1");
  EXPECT_EQ(dial("none.example", 80).status().message(), "host resolved to no addresses");
  // The prefix differs from ValidateTarget's "resolve host", which tells a failure at connection
  // time from one before the request.
  EXPECT_EQ(dial("nowhere.example", 80).status().message(),
            "resolve host before request: lookup nowhere.example: no such host");
}

// Every address of the machine's own interfaces is refused like loopback,
// before a request and at every connection, by the list of the moment; the
// list is read once per check and only when no class refuses an answer.
TEST_F(GuardTest, TheMachinesOwnAddressesAreRefused) {
  interfaces_->Set({"127.0.0.1", "::1", "203.0.113.77", "2001:db8:77::1", "fe80::1"});
  resolver_->Set("home.test", {"198.51.100.10", "203.0.113.77"});
  resolver_->Set("away.test", {"198.51.100.10", "2001:db8:1::10"});
  resolver_->Set("private-first.test", {"10.0.0.1", "203.0.113.77"});
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"http://203.0.113.77/", "SSRF protection blocked address 203.0.113.77"},
      {"http://[2001:db8:77::1]:8080/", "SSRF protection blocked address 2001:db8:77::1"},
      {"http://[::ffff:203.0.113.77]/", "SSRF protection blocked address 203.0.113.77"},
      {"http://home.test/", "SSRF protection blocked address 203.0.113.77"},
      {"http://private-first.test/", "SSRF protection blocked address 10.0.0.1"},
      // IPv6 forms that carry 203.0.113.77: a translator or relay leads home
      {"http://[64:ff9b::cb00:714d]/", "SSRF protection blocked address 64:ff9b::cb00:714d"},
      {"http://[::ffff:0:cb00:714d]/", "SSRF protection blocked address ::ffff:0:cb00:714d"},
      {"http://[2002:cb00:714d::1]/", "SSRF protection blocked address 2002:cb00:714d::1"},
      {"http://[2001:0:4136:e378:8000:63bf:34ff:8eb2]/",
       "SSRF protection blocked address 2001:0:4136:e378:8000:63bf:34ff:8eb2"},  // Teredo client
      {"http://[2001:0:cb00:714d::f7f7:f7f7]/",
       "SSRF protection blocked address 2001:0:cb00:714d::f7f7:f7f7"},  // Teredo server
      {"http://away.test/", ""},
      {"http://203.0.113.78/", ""},
      {"http://[64:ff9b::cb00:714e]/", ""},
      {"http://[2002:cb00:714e::1]/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Validate(c.address).message(), c.message) << c.address;
  // The counter is compared with its value here, because the table above has already caused reads.
  int before = interfaces_->calls();
  EXPECT_EQ(Validate("http://10.0.0.1/").message(), "SSRF protection blocked address 10.0.0.1");
  EXPECT_EQ(interfaces_->calls(), before);
  EXPECT_TRUE(Validate("http://away.test/").ok());
  // Two answers were judged and the list was read once for both.
  EXPECT_EQ(interfaces_->calls(), before + 1);

  // The address from the list is the second answer, so a connection is refused even though the
  // first answer would do.
  auto dial = guard_.SafeDialContext(base::CancelToken(), net::HostPort{"home.test", 443});
  EXPECT_EQ(dial.status().message(), "SSRF protection blocked address 203.0.113.77");
  EXPECT_EQ(CheckRedirectTo("http://[2001:db8:77::1]/").message(),
            "redirect rejected: SSRF protection blocked address 2001:db8:77::1");

  // Interfaces come and go.
  interfaces_->Set({"127.0.0.1", "198.51.100.10"});
  // The same guard now lets this address through: it has left the list, and nothing remembers the
  // earlier refusal.
  EXPECT_TRUE(Validate("http://203.0.113.77/").ok());
  // The reverse case: this name was allowed a moment ago, and its first answer has since become
  // one of the machine's addresses.
  EXPECT_EQ(Validate("http://away.test/").message(), "SSRF protection blocked address 198.51.100.10");
  EXPECT_EQ(guard_.SafeDialContext(base::CancelToken(), net::HostPort{"away.test", 80}).status().message(),
            "SSRF protection blocked address 198.51.100.10");

  // A list the system cannot give refuses the target.
  interfaces_->Fail("too many open files");
  // This address passed in the table above. With no list to compare against, the check fails
  // instead of letting it through.
  EXPECT_EQ(Validate("http://203.0.113.78/").message(), "list the machine's own addresses: too many open files");
  EXPECT_EQ(guard_.SafeDialContext(base::CancelToken(), net::HostPort{"203.0.113.78", 80}).status().message(),
            "list the machine's own addresses: too many open files");
}

// Every lookup of the guard ends at the deadline it is given, or at once
// when cancelled, however slow the name server.
TEST_F(GuardTest, LookupsEndAtTheDeadline) {
  resolver_->Set("slow.example", {"198.51.100.10"});
  // The delay is far longer than the deadlines below, so a lookup that ignored its deadline would
  // break the time limit at the end.
  resolver_->Delay("slow.example", std::chrono::seconds(10));
  // A function and not a fixed time, so that each of the three checks gets its own 200 ms from the
  // moment it is called.
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(200); };
  auto start = std::chrono::steady_clock::now();
  base::Status check = guard_.ValidateTarget(base::CancelToken(), *url::Parse("http://slow.example/"), soon());
  EXPECT_EQ(check.message(), "resolve host: lookup slow.example: i/o timeout");
  EXPECT_TRUE(check.Is(base::ErrorKind::kTimeout));
  base::Status redirect =
      guard_.CheckRedirect(base::CancelToken(), *url::Parse("http://slow.example/"), 1, soon());
  // The redirect check wraps the target check's error, which already wraps the resolver's, so both
  // prefixes appear in that order.
  EXPECT_EQ(redirect.message(), "redirect rejected: resolve host: lookup slow.example: i/o timeout");
  auto dial = guard_.SafeDialContext(base::CancelToken(), net::HostPort{"slow.example", 80}, soon());
  EXPECT_EQ(dial.status().message(), "resolve host before request: lookup slow.example: i/o timeout");
  // Three lookups of 200 ms come to about 0.6 seconds. A single one that waited for its answer
  // would take ten.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  base::CancelSource source;
  // Cancelled before the call, and without a deadline, so the token is the only thing that can end
  // this lookup early.
  source.Cancel();
  base::Status cancelled = guard_.ValidateTarget(source.token(), *url::Parse("http://slow.example/"));
  EXPECT_TRUE(cancelled.Is(base::ErrorKind::kCancelled)) << cancelled.message();
}

TEST(AsciiHostTest, ConvertsInternationalNames) {
  // A name that is ASCII already skips the conversion and comes back as it is.
  EXPECT_EQ(*AsciiHost("example.com"), "example.com");
  auto idn = AsciiHost("bücher.example");
  ASSERT_TRUE(idn.ok()) << idn.status().message();
  // Only the label with the umlaut is converted; "example" stays as it is.
  EXPECT_EQ(*idn, "xn--bcher-kva.example");
}

TEST(SystemResolverTest, LiteralsNeedNoQueryAndCancellationReturns) {
  auto r = SystemResolver()->LookupIPAddr(base::CancelToken(), "198.51.100.7", base::kNoDeadline);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ToString(), "198.51.100.7");
  auto local = SystemResolver()->LookupIPAddr(base::CancelToken(), "localhost", base::kNoDeadline);
  ASSERT_TRUE(local.ok()) << local.status().message();
  // The number of answers is left open: depending on the system, localhost has an IPv4 address, an
  // IPv6 address or both.
  EXPECT_FALSE(local->empty());
  base::CancelSource source;
  source.Cancel();
  auto cancelled = SystemResolver()->LookupIPAddr(source.token(), "localhost", base::kNoDeadline);
  ASSERT_FALSE(cancelled.ok());
  // The kind is compared and not the text, so callers can tell a cancelled lookup from a failed
  // one.
  EXPECT_TRUE(cancelled.status().Is(base::ErrorKind::kCancelled));
  // A deadline already past asks the system nothing; a literal still answers.
  auto late = SystemResolver()->LookupIPAddr(base::CancelToken(), "localhost", std::chrono::steady_clock::now());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.status().message(), "lookup localhost: i/o timeout");
  EXPECT_TRUE(late.status().Is(base::ErrorKind::kTimeout));
  // The same past deadline does no harm to a literal, which is its own answer and waits for
  // nothing.
  EXPECT_TRUE(SystemResolver()->LookupIPAddr(base::CancelToken(), "::1", std::chrono::steady_clock::now()).ok());
}

TEST(SystemResolverTest, ManyLookupsAtOnceAllAnswer) {
  // Every lookup's helper must run: with threads started per lookup and let
  // go at once, the Windows build lost about one in a thousand (the caller
  // waited for good) and now and then crashed.
  constexpr int kCallers = 8;
  // Eight callers with 500 lookups each make 4000, so a loss of one in a thousand would show about
  // four times in a run.
  constexpr int kLookupsEach = 500;
  // Counted by all callers at once, hence atomic, and compared once after they have ended.
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < kLookupsEach; ++i) {
        if (!SystemResolver()->LookupIPAddr(base::CancelToken(), "localhost", base::kNoDeadline).ok()) failed.fetch_add(1);
      }
    });
  }
  // A lookup that never returned would leave its caller running, so the test would hang here and
  // not reach the count. The join also keeps failed alive for the threads, which hold it by
  // reference.
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace quorvel::guard
