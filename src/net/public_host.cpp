#include "net/public_host.h"

#include <cstdlib>
#include <span>
#include <vector>

namespace quorvel::net {
namespace {

enum class Verdict {
  kRefused,   // never a public host
  kPublic,    // may be a public host
  kEmbedded,  // judged by the IPv4 address at `offset`
  kTeredo,    // judged by the Teredo server's and the client's IPv4 address
};

struct Row {
  const char* prefix;  // address text
  int bits;
  Verdict verdict;
  int offset = 0;  // kEmbedded: the byte where the IPv4 address starts
};

// Read top to bottom; the first block that holds an address decides.
//
// Every block that IANA's special-purpose address registries mark as not
// globally reachable is refused whole, even where the registry names a
// reachable service inside it (the anycast addresses in 192.0.0.0/24 and
// 2001::/23 reach the nearest port-control, relay or service-registration
// server, which is often in the caller's own network). The registries'
// documentation blocks are the one exception: they are never routed on the
// internet, so no answer that names one can lead anywhere outside, and the
// project's own test network (tests/testnet) uses them for its sites.
//
// Sources: IANA IPv4 Special-Purpose Address Registry and IANA IPv6
// Special-Purpose Address Registry (iana-ipv4-special-registry,
// iana-ipv6-special-registry, as updated in 2025), the IPv4 Multicast Address
// Space Registry, and the IPv6 Address Space registry (global unicast is
// allocated from 2000::/3 only; the rest is reserved by the IETF or special).
const Row kV4Rows[] = {
    {"0.0.0.0", 8, Verdict::kRefused},        // "this network", 0.0.0.0/32 "this host" (RFC 791, 1122)
    {"10.0.0.0", 8, Verdict::kRefused},       // private use (RFC 1918)
    {"100.64.0.0", 10, Verdict::kRefused},    // shared address space, carrier-grade NAT (RFC 6598)
    {"127.0.0.0", 8, Verdict::kRefused},      // loopback (RFC 1122)
    {"169.254.0.0", 16, Verdict::kRefused},   // link local (RFC 3927)
    {"172.16.0.0", 12, Verdict::kRefused},    // private use (RFC 1918)
    // IETF protocol assignments (RFC 6890): the service continuity prefix
    // 192.0.0.0/29 (RFC 7335), the dummy address 192.0.0.8 (RFC 7600), the
    // anycast addresses 192.0.0.9 (PCP, RFC 7723), 192.0.0.10 (TURN,
    // RFC 8155) and 192.0.0.11 (DNS-SD SRP, RFC 9665), NAT64/DNS64 discovery
    // 192.0.0.170 and 192.0.0.171 (RFC 8880).
    {"192.0.0.0", 24, Verdict::kRefused},
    {"192.0.2.0", 24, Verdict::kPublic},      // documentation TEST-NET-1 (RFC 5737), see above
    {"192.88.99.0", 24, Verdict::kRefused},   // deprecated 6to4 relay anycast (RFC 7526)
    {"192.168.0.0", 16, Verdict::kRefused},   // private use (RFC 1918)
    {"198.18.0.0", 15, Verdict::kRefused},    // benchmarking (RFC 2544)
    {"198.51.100.0", 24, Verdict::kPublic},   // documentation TEST-NET-2 (RFC 5737), see above
    {"203.0.113.0", 24, Verdict::kPublic},    // documentation TEST-NET-3 (RFC 5737), see above
    {"224.0.0.0", 4, Verdict::kRefused},      // multicast (RFC 5771)
    {"240.0.0.0", 4, Verdict::kRefused},      // reserved (RFC 1112), 255.255.255.255 limited broadcast (RFC 919)
    {"0.0.0.0", 0, Verdict::kPublic},         // everything else
};

const Row kV6Rows[] = {
    {"::ffff:0:0", 96, Verdict::kEmbedded, 12},  // IPv4-mapped (RFC 4291)
    {"::", 128, Verdict::kRefused},              // unspecified (RFC 4291)
    {"::1", 128, Verdict::kRefused},             // loopback (RFC 4291)
    {"::", 96, Verdict::kEmbedded, 12},          // IPv4-compatible, deprecated (RFC 4291)
    {"::ffff:0:0:0", 96, Verdict::kEmbedded, 12},  // IPv4-translated (RFC 2765)
    {"64:ff9b::", 96, Verdict::kEmbedded, 12},     // IPv4/IPv6 translation, well-known prefix (RFC 6052)
    {"64:ff9b:1::", 48, Verdict::kRefused},        // IPv4/IPv6 translation, local use (RFC 8215)
    {"100::", 64, Verdict::kRefused},              // discard-only (RFC 6666)
    {"100:0:0:1::", 64, Verdict::kRefused},        // dummy prefix
    {"2001::", 32, Verdict::kTeredo},              // Teredo (RFC 4380)
    // IETF protocol assignments (RFC 2928): benchmarking 2001:2::/48
    // (RFC 5180), the deprecated ORCHID 2001:10::/28 (RFC 4843), and the
    // anycast addresses and services 2001:1::1 to 2001:1::3 (PCP, TURN,
    // DNS-SD SRP), 2001:3::/32 (AMT), 2001:4:112::/48 (AS112), 2001:20::/28
    // (ORCHIDv2) and 2001:30::/28 (drone identifiers).
    {"2001::", 23, Verdict::kRefused},
    {"2001:db8::", 32, Verdict::kPublic},          // documentation (RFC 3849), see above
    {"2002::", 16, Verdict::kEmbedded, 2},         // 6to4 (RFC 3056)
    {"3fff::", 20, Verdict::kRefused},             // documentation, not kept public (RFC 9637)
    {"5f00::", 16, Verdict::kRefused},             // segment routing SIDs (RFC 9602)
    {"fc00::", 7, Verdict::kRefused},              // unique local (RFC 4193)
    {"fe80::", 10, Verdict::kRefused},             // link-local unicast (RFC 4291)
    {"fec0::", 10, Verdict::kRefused},             // site-local, deprecated (RFC 3879)
    {"ff00::", 8, Verdict::kRefused},              // multicast (RFC 4291)
    {"2000::", 3, Verdict::kPublic},               // global unicast (RFC 4291)
    {"::", 0, Verdict::kRefused},                  // everything else: reserved by the IETF
};

struct Block {
  IPAddr prefix;
  int bits;
  Verdict verdict;
  int offset;
};

// The rows as addresses, parsed once and only read afterwards. A row that
// does not parse is a fault of this file: the program stops rather than
// judge without it.
std::vector<Block> Parse(std::span<const Row> rows) {
  std::vector<Block> blocks;
  for (const Row& row : rows) {
    std::optional<IPAddr> ip = IPAddr::Parse(row.prefix);
    if (!ip) std::abort();
    blocks.push_back(Block{*ip, row.bits, row.verdict, row.offset});
  }
  return blocks;
}

const std::vector<Block>& V4Blocks() {
  static const std::vector<Block> blocks = Parse(kV4Rows);
  return blocks;
}

const std::vector<Block>& V6Blocks() {
  static const std::vector<Block> blocks = Parse(kV6Rows);
  return blocks;
}

bool Holds(const Block& block, const IPAddr& ip) {
  int whole = block.bits / 8;
  for (int i = 0; i < whole; ++i) {
    if (ip.bytes[i] != block.prefix.bytes[i]) return false;
  }
  int rest = block.bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[whole] & mask) == (block.prefix.bytes[whole] & mask);
}

const Block& Find(const std::vector<Block>& blocks, const IPAddr& ip) {
  for (const Block& block : blocks) {
    if (Holds(block, ip)) return block;
  }
  return blocks.back();  // never reached: the last row of each table holds everything
}

bool IsPublicV4(const IPAddr& ip) { return Find(V4Blocks(), ip).verdict == Verdict::kPublic; }

IPAddr V4At(const IPAddr& ip, int offset, uint8_t flip = 0) {
  const auto& b = ip.bytes;
  auto at = [&](int i) { return static_cast<uint8_t>(b[offset + i] ^ flip); };
  return IPAddr::V4(at(0), at(1), at(2), at(3));
}

// The IPv4 addresses inside `ip`, which lies in `block`.
std::vector<IPAddr> Carried(const Block& block, const IPAddr& ip) {
  switch (block.verdict) {
    case Verdict::kEmbedded:
      return {V4At(ip, block.offset)};
    case Verdict::kTeredo:
      // 2001:0:SSSS:SSSS:flags:port:CCCC:CCCC, the client's address with
      // every bit inverted (RFC 4380, section 4).
      return {V4At(ip, 4), V4At(ip, 12, 0xff)};
    case Verdict::kRefused:
    case Verdict::kPublic:
      break;
  }
  return {};
}

}  // namespace

bool IsPublicHost(const IPAddr& ip) {
  if (ip.is_v4()) return IsPublicV4(ip);
  if (!ip.is_v6()) return false;
  const Block& block = Find(V6Blocks(), ip);
  switch (block.verdict) {
    case Verdict::kRefused:
      return false;
    case Verdict::kPublic:
      return true;
    case Verdict::kEmbedded:
    case Verdict::kTeredo:
      break;
  }
  for (const IPAddr& inner : Carried(block, ip)) {
    if (!IsPublicV4(inner)) return false;
  }
  return true;
}

std::vector<IPAddr> EmbeddedIPv4(const IPAddr& ip) {
  if (!ip.is_v6()) return {};
  return Carried(Find(V6Blocks(), ip), ip);
}

}  // namespace quorvel::net
