/*
 * Computes SHA-256 through two OpenSSL functions taken from libcrypto on first use. One static
 * object holds both the hasher and the load status, so a failed load is remembered and returned
 * again, not retried.
 */
#include "digest/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "dynlib/dynlib.h"

namespace quorvel::digest {

// Two steps are needed so that OPENSSL_VERSION_MAJOR is expanded before # quotes it: 3 gives
// "libcrypto.so.3".
#define QUORVEL_CRYPTO_SONAME_STRING(major) "libcrypto.so." #major
#define QUORVEL_CRYPTO_SONAME(major) QUORVEL_CRYPTO_SONAME_STRING(major)

struct LoadedCrypto {
  Sha256Hasher hasher;
  base::Status status;

  LoadedCrypto() {
    status = dynlib::Load(QUORVEL_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR),
                          {QUORVEL_DYNLIB_ENTRY(EVP_Digest, hasher.digest_),
                           QUORVEL_DYNLIB_ENTRY(EVP_sha256, hasher.sha256_)});
  }
};

Sha256Digest Sha256Hasher::Digest(std::string_view data) const {
  Sha256Digest out{};
  unsigned int length = 0;
  digest_(data.data(), data.size(), out.data(), &length, sha256_(), nullptr);
  return out;
}

base::Result<const Sha256Hasher*> Sha256() {
  static const LoadedCrypto loaded;
  if (!loaded.status.ok()) return loaded.status;
  return &loaded.hasher;
}

}  // namespace quorvel::digest
