#include "net/public_host.h"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

struct Case {
  const char* ip;
  bool is_public;
};

void ExpectAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::optional<IPAddr> ip = IPAddr::Parse(c.ip);
    ASSERT_TRUE(ip.has_value()) << c.ip;
    EXPECT_EQ(IsPublicHost(*ip), c.is_public) << c.ip;
  }
}

// Every block of the IPv4 registry that is not globally reachable, at its
// edges, and the addresses just outside.
TEST(IsPublicHostTest, IPv4Registry) {
  ExpectAll({
      {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
      {"10.0.0.0", false}, {"10.255.255.255", false}, {"9.255.255.255", true}, {"11.0.0.0", true},
      {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.63.255.255", true}, {"100.128.0.0", true},
      {"127.0.0.1", false}, {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.254.0.0", false}, {"169.254.169.254", false}, {"169.253.255.255", true}, {"169.255.0.0", true},
      {"172.16.0.0", false}, {"172.31.255.255", false}, {"172.15.255.255", true}, {"172.32.0.0", true},
      // 192.0.0.0/24 whole, the anycast services inside it included
      {"192.0.0.0", false}, {"192.0.0.8", false}, {"192.0.0.9", false}, {"192.0.0.10", false},
      {"192.0.0.11", false}, {"192.0.0.170", false}, {"192.0.0.171", false}, {"192.0.0.255", false},
      {"191.255.255.255", true}, {"192.0.1.0", true},
      {"192.88.99.0", false}, {"192.88.99.1", false}, {"192.88.99.255", false},
      {"192.88.98.255", true}, {"192.88.100.0", true},
      {"192.168.0.0", false}, {"192.168.255.255", false}, {"192.167.255.255", true}, {"192.169.0.0", true},
      {"198.18.0.0", false}, {"198.19.255.255", false}, {"198.17.255.255", true}, {"198.20.0.0", true},
      {"224.0.0.0", false}, {"224.0.1.1", false}, {"239.255.255.255", false},
      {"240.0.0.0", false}, {"250.1.2.3", false}, {"255.255.255.254", false}, {"255.255.255.255", false},
      {"223.255.255.255", true},
      // reachable services outside the refused blocks are public hosts
      {"192.31.196.1", true}, {"192.52.193.1", true}, {"192.175.48.1", true},
      {"8.8.8.8", true}, {"1.1.1.1", true},
  });
}

// The documentation blocks count as public (the test network's sites).
TEST(IsPublicHostTest, DocumentationBlocksArePublic) {
  ExpectAll({
      {"192.0.2.0", true}, {"192.0.2.255", true}, {"198.51.100.10", true}, {"203.0.113.20", true},
      {"2001:db8::1", true}, {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"::ffff:198.51.100.10", true}, {"2002:c000:201::1", true},
      // The newer IPv6 documentation block is not kept public.
      {"3fff::1", false}, {"3fff:fff:ffff::1", false}, {"3fff:1000::", true},
  });
}

TEST(IsPublicHostTest, IPv6Registry) {
  ExpectAll({
      {"::", false}, {"::1", false},
      {"100::", false}, {"100::ffff:ffff:ffff:ffff", false},
      {"100:0:0:1::", false}, {"100:0:0:1:ffff:ffff:ffff:ffff", false}, {"100:0:0:2::", false},
      {"64:ff9b:1::", false}, {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
      // 2001::/23 whole, but Teredo, with its services inside
      {"2001:1::1", false}, {"2001:1::2", false}, {"2001:1::3", false}, {"2001:2::", false},
      {"2001:2:0:ffff::1", false}, {"2001:3::1", false}, {"2001:4:112::1", false},
      {"2001:10::1", false}, {"2001:1f:ffff::", false}, {"2001:20::1", false}, {"2001:30::1", false},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", false}, {"2001:200::1", true},
      {"5f00::1", false}, {"5fff::1", false},
      {"fc00::1", false}, {"fdff:ffff::1", false},
      {"fe80::1", false}, {"febf:ffff::1", false},
      {"fec0::1", false}, {"feff:ffff::1", false},
      {"ff02::1", false}, {"ff0e::1", false}, {"ff05::2", false},
      // reachable services outside the refused blocks
      {"2620:4f:8000::1", true},
      {"2606:4700::1111", true}, {"2a00:1450:4001::1", true}, {"3ffe::1", true},
      // outside global unicast 2000::/3: reserved by the IETF
      {"fe00::1", false}, {"4000::1", false}, {"1fff:ffff::1", false}, {"0:0:0:1::", false},
      {"e000::1", false},
  });
}

// IPv6 addresses that carry an IPv4 address are judged by it.
TEST(IsPublicHostTest, EmbeddedIPv4) {
  ExpectAll({
      // IPv4-mapped ::ffff:0:0/96
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:198.18.0.1", false},
      {"::ffff:8.8.8.8", true},
      // IPv4-translated ::ffff:0:0:0/96
      {"::ffff:0:127.0.0.1", false}, {"::ffff:0:169.254.169.254", false}, {"::ffff:0:8.8.8.8", true},
      // IPv4-compatible ::/96 (deprecated)
      {"::127.0.0.1", false}, {"::0.0.0.2", false}, {"::8.8.8.8", true},
      // NAT64 well-known prefix 64:ff9b::/96
      {"64:ff9b::7f00:1", false}, {"64:ff9b::a9fe:a9fe", false}, {"64:ff9b::c000:9", false},
      {"64:ff9b::808:808", true},
      // outside the /96 but inside 64:ff9b::/32: reserved, refused
      {"64:ff9b:0:1::808:808", false},
      // 6to4 2002::/16: the IPv4 address follows the prefix
      {"2002:7f00:1::", false}, {"2002:c0a8:101::1", false}, {"2002:c058:6301::", false},
      {"2002:808:808::1", true},
      // Teredo 2001::/32: server 2001:0:SSSS:SSSS, client inverted in the
      // last 32 bits; both must be public.
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},  // server 65.54.227.120, client 192.0.2.45
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},  // client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false},  // client 10.0.0.1
      {"2001:0:a00:1:8000:63bf:3fff:fdd2", false},      // server 10.0.0.1
      {"2001::", false},                                 // server 0.0.0.0, client 255.255.255.255
  });
}

TEST(EmbeddedIPv4Test, TheAddressesAConnectionMayEndAt) {
  struct Case {
    const char* ip;
    std::vector<const char*> carried;
  } cases[] = {
      {"::ffff:198.51.100.2", {"198.51.100.2"}},
      {"::198.51.100.2", {"198.51.100.2"}},
      {"::ffff:0:198.51.100.2", {"198.51.100.2"}},
      {"64:ff9b::c633:6402", {"198.51.100.2"}},
      {"2002:c633:6402::1", {"198.51.100.2"}},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", {"65.54.227.120", "192.0.2.45"}},
      {"198.51.100.2", {}},
      {"2001:db8::c633:6402", {}},
      {"64:ff9b:1::c633:6402", {}},
      {"::1", {}},
  };
  for (const Case& c : cases) {
    std::vector<IPAddr> want;
    for (const char* w : c.carried) want.push_back(*IPAddr::Parse(w));
    EXPECT_EQ(EmbeddedIPv4(*IPAddr::Parse(c.ip)), want) << c.ip;
  }
}

TEST(IsPublicHostTest, InvalidAddressesAreNotPublic) {
  EXPECT_FALSE(IsPublicHost(IPAddr{}));
  EXPECT_FALSE(IsPublicHost(IPAddr{{8, 8, 8}, {}}));
  EXPECT_FALSE(IsPublicHost(IPAddr{std::vector<uint8_t>(17, 0x20), {}}));
}

}  // namespace
}  // namespace quorvel::net
