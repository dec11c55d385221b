// Test helper: a certificate authority and site certificates made afresh for
// TLS tests, as PEM files (P-256 keys, SHA-256 signatures).
#pragma once

#include <filesystem>
#include <string>

#include "http/testing/web_server.h"

namespace quorvel::http::testing {

struct TestCertificates {
  std::string authority;   // the authority's certificate, the one trust anchor
  TlsListener site;        // from the authority, naming secure.test
  TlsListener expired;     // from the authority, naming expired.test; ran out a day ago
  TlsListener self_signed; // signed by its own key, naming self-signed.test
  TlsListener localhost;   // from the authority, naming localhost (an https proxy)
};

// Writes the authority and the certificates with their keys into the
// existing folder `dir`. False with `*error` set when a step fails.
bool MakeTestCertificates(const std::string& dir, TestCertificates* out, std::string* error);

// A new folder named `prefix` plus a random number, under the build folder
// (where the test server, which may run as a program of another system, can
// read the same path) or else under the system's temporary folder.
std::filesystem::path NewTestFolder(const std::string& prefix);

}  // namespace quorvel::http::testing
