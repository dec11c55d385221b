/*
 * Builds a small certificate tree in memory and writes it out as PEM files. An authority signs
 * itself first and then signs the site certificates, except one that signs itself. Each
 * certificate passes through Issue, which fills and signs it, and then WritePem. The authority has
 * to exist before the sites it signs, since its name and key go into them. Failures travel up as
 * null or false and become one message in MakeTestCertificates.
 */
#include "http/testing/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace quorvel::http::testing {
namespace {

constexpr long kDay = 24 * 60 * 60;

// These deleters hand OpenSSL objects back to their own free functions, so an early return
// releases whatever was already made.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// What one certificate says about itself.
struct Subject {
  std::string common_name;
  std::vector<std::pair<int, std::string>> extensions;  // NID and its value in config form
  // Starting a day back keeps a new certificate valid for a verifier whose clock runs somewhat
  // behind.
  long not_before = -kDay;  // seconds from now
  long not_after = 7 * kDay;
};

// The context tells OpenSSL which certificates the value refers to. The value "hash" is computed
// from the public key of `cert`, so that key must be set before this call.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  // X509_add_ext stores a copy (-1 appends it), so `ext` is still ours to free on success and
  // failure alike.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` with `subject`, signed by `issuer` and its key, or
// by `key` itself when there is no issuer.
Cert Issue(const Subject& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // The number is written into the certificate's own serial field, so `bn` can go right after;
  // BN_free accepts null.
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c)) != nullptr;
  BN_free(bn);
  // `name` points into the certificate, so adding the common name changes it in place. That must
  // precede X509_set_issuer_name, which copies the name: a self-signed certificate would otherwise
  // get an empty issuer. Version 2 means X.509 v3, as versions count from zero, and extensions
  // need v3.
  X509_NAME* name = X509_get_subject_name(c);
  ok = ok && X509_set_version(c, 2) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(c), subject.not_before) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(c), subject.not_after) != nullptr &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(subject.common_name.c_str()),
                                  -1, -1, 0) == 1 &&
       X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1 &&
       X509_set_pubkey(c, key) == 1;
  for (const auto& [nid, value] : subject.extensions) {
    ok = ok && AddExtension(c, issuer ? issuer : c, nid, value);
  }
  // Signing comes last because the signature covers all the fields above. X509_sign returns the
  // signature's length, hence the test for more than zero.
  ok = ok && X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

// Writes the certificate if one is given, otherwise the private key without encryption; callers
// pass one and leave the other null.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  if (!bio) return false;
  bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                 : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // BIO_free stands first so that the file is closed even when writing failed.
  return BIO_free(bio) == 1 && ok;
}

// A site certificate and its key written as DIR/NAME.pem and DIR/NAME.key.
bool WriteSite(const std::string& dir, const std::string& file, const Subject& subject, X509* issuer,
               EVP_PKEY* issuer_key, TlsListener* out) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return false;
  Cert cert = Issue(subject, key.get(), issuer, issuer_key);
  // The paths are filled in even if issuing failed; only a true result means that both files were
  // written.
  out->cert_file = dir + "/" + file + ".pem";
  out->key_file = dir + "/" + file + ".key";
  return cert && WritePem(out->cert_file, cert.get(), nullptr) && WritePem(out->key_file, nullptr, key.get());
}

// The name is repeated as a DNS alternative name because host checks use that in preference to the
// common name.
Subject Site(const std::string& name) {
  Subject s;
  s.common_name = name;
  s.extensions = {{NID_basic_constraints, "CA:FALSE"},
                  {NID_ext_key_usage, "serverAuth"},
                  {NID_subject_alt_name, "DNS:" + name}};
  return s;
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, TestCertificates* out, std::string* error) {
  Subject authority;
  authority.common_name = "quorvel test authority";
  authority.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}};
  Key ca_key(EVP_EC_gen("P-256"));
  Cert ca = ca_key ? Issue(authority, ca_key.get(), nullptr, nullptr) : nullptr;
  out->authority = dir + "/authority.pem";
  if (!ca || !WritePem(out->authority, ca.get(), nullptr)) {
    *error = "cannot make the test authority in " + dir;
    return false;
  }
  // Valid from 30 days ago until one day ago, so the dates alone set this certificate apart from
  // the good ones.
  Subject expired = Site("expired.test");
  expired.not_before = -30 * kDay;
  expired.not_after = -kDay;
  bool ok = WriteSite(dir, "site", Site("secure.test"), ca.get(), ca_key.get(), &out->site) &&
            WriteSite(dir, "expired", expired, ca.get(), ca_key.get(), &out->expired) &&
            WriteSite(dir, "self-signed", Site("self-signed.test"), nullptr, nullptr, &out->self_signed) &&
            WriteSite(dir, "localhost", Site("localhost"), ca.get(), ca_key.get(), &out->localhost);
  if (!ok) *error = "cannot make the test certificates in " + dir;
  return ok;
}

std::filesystem::path NewTestFolder(const std::string& prefix) {
  const char* build = std::getenv("QUORVEL_BINARY_DIR");
  // An empty variable counts as unset.
  std::filesystem::path base = build && *build ? std::filesystem::path(build)
                                               : std::filesystem::temp_directory_path();
  std::random_device random;
  std::filesystem::path dir = base / (prefix + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace quorvel::http::testing
