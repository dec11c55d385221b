/*
 * Checks port parsing, the text form and the socket address conversions without opening a socket.
 * The sockaddr tests pass ToSockaddr's output to FromSockaddr, and also read or alter the raw
 * storage in between, which a plain round trip would not cover.
 */
#include "net/endpoint.h"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

// 4294967377 is 2^32 + 81: a 32-bit sum tested only at the end would wrap to 81 and pass as a
// port.
TEST(ParsePortTest, DecimalUpTo65535) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"80", 80},       {"0", 0},          {"65535", 65535},  {"0080", 80},
      {"000000000443", 443},               {"65536", std::nullopt},
      {"99999", std::nullopt},             {"4294967377", std::nullopt},
      {"", std::nullopt},                  {"-1", std::nullopt},
      {"+80", std::nullopt},               {"8 0", std::nullopt},
      {"0x50", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << c.text;
}

TEST(EndpointTest, TextBracketsIPv6AndDropsTheZone) {
  EXPECT_EQ((Endpoint{*IPAddr::Parse("203.0.113.20"), 443}).ToString(), "203.0.113.20:443");
  EXPECT_EQ((Endpoint{*IPAddr::Parse("2001:db8::10"), 80}).ToString(), "[2001:db8::10]:80");
  // The IPv4-mapped address prints as plain IPv4, hence no brackets.
  EXPECT_EQ((Endpoint{*IPAddr::Parse("::ffff:127.0.0.1"), 0}).ToString(), "127.0.0.1:0");
  EXPECT_EQ((Endpoint{*IPAddr::Parse("fe80::1%eth0"), 9}).ToString(), "[fe80::1]:9");
}

TEST(SockaddrTest, RoundTripsBothFamilies) {
  for (const char* text : {"198.51.100.7", "0.0.0.0", "2001:db8::1", "::1", "::ffff:10.1.2.3"}) {
    Endpoint endpoint{*IPAddr::Parse(text), 50443};
    sockaddr_storage storage;
    socklen_t length = ToSockaddr(endpoint, &storage);
    ASSERT_NE(length, 0) << text;
    EXPECT_EQ(storage.ss_family, endpoint.ip.is_v4() ? AF_INET : AF_INET6) << text;
    std::optional<Endpoint> back = FromSockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, endpoint) << text;
  }
  // The port is in network byte order, as the system reads it.
  sockaddr_storage storage;
  // The two bytes differ, so a port stored unswapped on a little-endian host would read as 0x3412.
  // The round trip above cannot show that, since the same mistake in both directions cancels out.
  ToSockaddr(Endpoint{IPAddr::V4(127, 0, 0, 1), 0x1234}, &storage);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
  EXPECT_EQ(ntohs(v4->sin_port), 0x1234);
  EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x7f000001u);
}

TEST(SockaddrTest, RefusesWhatIsNoEndpoint) {
  sockaddr_storage storage;
  // Three bytes fit neither family, so the length returned is 0.
  EXPECT_EQ(ToSockaddr(Endpoint{IPAddr{{1, 2, 3}, {}}, 80}, &storage), 0);
  Endpoint v6{*IPAddr::Parse("2001:db8::1"), 80};
  socklen_t length = ToSockaddr(v6, &storage);
  const auto* address = reinterpret_cast<const sockaddr*>(&storage);
  // The family is right here, but one byte is lacking for a sockaddr_in6.
  EXPECT_FALSE(FromSockaddr(address, length - 1).has_value());
  // Now the length suffices and the family alone causes the refusal.
  storage.ss_family = AF_UNSPEC;
  EXPECT_FALSE(FromSockaddr(address, length).has_value());

  auto* scoped = reinterpret_cast<sockaddr_in6*>(&storage);
  ToSockaddr(Endpoint{*IPAddr::Parse("fe80::1"), 80}, &storage);
  // ToSockaddr writes no scope, so it is set by hand, in the same storage that `address` points
  // to.
  scoped->sin6_scope_id = 3;
  std::optional<Endpoint> back = FromSockaddr(address, sizeof(sockaddr_in6));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ip.zone, "3");
}

}  // namespace
}  // namespace quorvel::net
