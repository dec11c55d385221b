/*
 * Checks digests against known SHA-256 values, and checks that eight threads calling Sha256
 * together all get a working hasher. Digests are compared as hexadecimal text, which keeps failure
 * messages readable.
 */
#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel::digest {
namespace {

std::string Hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // The high four bits come first: 0xba gives "b", then "a".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(Sha256Test, KnownDigests) {
  base::Result<const Sha256Hasher*> sha = Sha256();
  ASSERT_TRUE(sha.ok()) << sha.status().message();
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The message shows at most 16 characters, since one input is a million bytes long.
    EXPECT_EQ(Hex((*sha)->Digest(c.input)), c.hex) << c.input.substr(0, 16);
  }
  // Embedded NUL bytes are part of the input, not its end.
  EXPECT_NE(Hex((*sha)->Digest(std::string("a\0b", 3))), Hex((*sha)->Digest("a")));
}

TEST(Sha256Test, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock. A thread whose
  // load failed leaves its element empty, which fails the comparison below.
  std::vector<std::string> digests(8);
  for (size_t i = 0; i < digests.size(); ++i) {
    threads.emplace_back([&digests, i] {
      base::Result<const Sha256Hasher*> sha = Sha256();
      if (sha.ok()) digests[i] = Hex((*sha)->Digest("abc"));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& d : digests) {
    EXPECT_EQ(d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

}  // namespace
}  // namespace quorvel::digest
