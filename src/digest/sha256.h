// SHA-256 from OpenSSL's libcrypto, opened on first use (see dynlib/dynlib.h)
// so that the server starts without it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/status.h"

// OpenSSL's EVP_MD and ENGINE, named here so that users need not include
// OpenSSL's headers.
struct evp_md_st;
struct engine_st;

namespace quorvel::digest {

using Sha256Digest = std::array<uint8_t, 32>;

// Computes SHA-256 digests with the loaded library. Immutable; shared by all
// threads.
class Sha256Hasher {
 public:
  Sha256Digest Digest(std::string_view data) const;

 private:
  friend struct LoadedCrypto;
  using DigestFn = int (*)(const void* data, size_t count, unsigned char* md, unsigned int* size,
                           const evp_md_st* type, engine_st* engine);
  using TypeFn = const evp_md_st* (*)();
  DigestFn digest_ = nullptr;  // EVP_Digest
  TypeFn sha256_ = nullptr;    // EVP_sha256
};

// The hasher, opening libcrypto on the first call; every later call returns
// the same hasher at once. Thread-safe.
// Error: "loading libcrypto.so.3: <cause>".
base::Result<const Sha256Hasher*> Sha256();

}  // namespace quorvel::digest
