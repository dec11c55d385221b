/*
 * Checks address matching on fixed lists, and the system's list on the machine running the tests,
 * which must have a loopback address.
 */
#include "net/interfaces.h"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

// Text that does not parse yields an empty IPAddr, not a failure at this point.
IPAddr Ip(const char* text) { return IPAddr::Parse(text).value_or(IPAddr{}); }

TEST(IsOwnAddressTest, EqualBytesWhateverTheZoneOrMapping) {
  std::vector<IPAddr> own = {Ip("127.0.0.1"), Ip("198.51.100.2"), Ip("2001:db8:1::2"), Ip("fe80::1%eth0")};
  struct Case {
    const char* ip;
    bool own;
  } cases[] = {
      {"198.51.100.2", true},   {"::ffff:198.51.100.2", true}, {"2001:db8:1::2", true},
      {"fe80::1", true},        {"fe80::1%3", true},           {"127.0.0.1", true},
      {"198.51.100.3", false},  {"2001:db8:1::3", false},      {"::198.51.100.2", false},
      {"127.0.0.2", false},     {"64:ff9b::c633:6402", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnAddress(own, Ip(c.ip)), c.own) << c.ip;
  // Here the mapped form is on the list's side.
  EXPECT_TRUE(IsOwnAddress({Ip("::ffff:203.0.113.5")}, Ip("203.0.113.5")));
  EXPECT_FALSE(IsOwnAddress({}, Ip("203.0.113.5")));
}

// The system's list holds the loopback interface's address, each address
// once and without zone.
TEST(SystemInterfacesTest, ListsTheLoopbackAddressOnce) {
  base::Result<std::vector<IPAddr>> list = SystemInterfaces()->Addresses();
  ASSERT_TRUE(list.ok()) << list.status().message();
  bool loopback = false;
  for (size_t i = 0; i < list->size(); ++i) {
    const IPAddr& ip = (*list)[i];
    loopback = loopback || ip.IsLoopback();
    EXPECT_TRUE(ip.zone.empty()) << ip.ToString();
    EXPECT_FALSE(ip.IsV4Mapped()) << ip.ToString();
    // Comparing with earlier entries only covers each pair once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE((*list)[j], ip) << ip.ToString();
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace quorvel::net
