/*
 * Table-driven checks of IPAddr: each row's text is parsed, then printed or classified, and
 * compared with what the row expects. Printing stands in for looking at the bytes, so one row
 * exercises Parse and ToString together, and its expected text is the canonical form rather than
 * the input. The failure messages carry the input, which tells the rows of a loop apart.
 */
#include "net/ip_addr.h"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

// A failed parse is recorded but does not stop the test: the caller gets an address without bytes,
// which prints as "?".
IPAddr Ip(const char* text) {
  std::optional<IPAddr> ip = IPAddr::Parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(IPAddr{});
}

// In 2001:db8:0:0:1:0:0:1 both zero runs have two groups, so the first is compressed; in
// 2001:0:0:1:0:0:0:1 the later run of three wins.
TEST(IPAddrTest, TextForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},        {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},                    {"::", "::"},
      {"fe80::1%eth0", "fe80::1"},       {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"}, {"64:ff9b::7f00:1", "64:ff9b::7f00:1"},
      {"::127.0.0.1", "::7f00:1"},       {"FF02::1", "ff02::1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ip(c.in).ToString(), c.out) << c.in;
  EXPECT_EQ(Ip("fe80::1%eth0").zone, "eth0");
  EXPECT_FALSE(IPAddr::Parse("example.com").has_value());
  EXPECT_FALSE(IPAddr::Parse("1.2.3").has_value());
  // A zone rules out the IPv4 parser; the IPv6 parser then fills only 4 of 16 bytes and, with no
  // "::", refuses.
  EXPECT_FALSE(IPAddr::Parse("1.2.3.4%eth0").has_value());
}

// Only the strict forms are addresses; anything else goes to the resolver.
// The parser is the project's own, so every system reads hosts alike.
TEST(IPAddrTest, StrictForms) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not an address
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"010.0.0.1", nullptr},  // leading zero (octal elsewhere)
      {"256.0.0.1", nullptr},
      {"1.2.3.4.", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..3.4", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"2130706433", nullptr},
      {" 1.2.3.4", nullptr},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"0000:0:0:0:0:0:0:1", "::1"},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" standing for nothing
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"12345::", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1::", nullptr},
      {"1::2:", nullptr},
      {"::1.2.3", nullptr},
      {"::ffff:1.2.3.4:5", nullptr},
      {"::1.2.3.4::", nullptr},
      {"fe80::1%", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<IPAddr> ip = IPAddr::Parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(ip.has_value()) << c.in;
    } else {
      // ASSERT leaves the test here, because the next line dereferences the optional.
      ASSERT_TRUE(ip.has_value()) << c.in;
      EXPECT_EQ(ip->ToString(), c.out) << c.in;
    }
  }
}

TEST(IPAddrTest, LoopbackAndUnspecified) {
  struct Case {
    const char* ip;
    bool loopback;
    bool unspecified;
  } cases[] = {
      {"127.0.0.1", true, false},        {"127.255.255.254", true, false},
      {"::1", true, false},              {"::ffff:127.0.0.2", true, false},
      {"0.0.0.0", false, true},          {"::", false, true},
      {"128.0.0.1", false, false},       {"126.255.255.255", false, false},
      {"::2", false, false},             {"::127.0.0.1", false, false},  // IPv4-compatible, not mapped
      {"0:0:0:0:0:0:0:1", true, false},  {"198.51.100.7", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ip(c.ip).IsLoopback(), c.loopback) << c.ip;
    EXPECT_EQ(Ip(c.ip).IsUnspecified(), c.unspecified) << c.ip;
  }
  // With no bytes, the length check in IsUnspecified matters: its loop would find no nonzero byte
  // and answer true.
  EXPECT_FALSE(IPAddr{}.IsLoopback());
  EXPECT_FALSE(IPAddr{}.IsUnspecified());
}

}  // namespace
}  // namespace quorvel::net
