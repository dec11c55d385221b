// The operating system's side of the libcurl core (curl_engine_posix.cpp,
// curl_engine_windows.cpp).
#pragma once

#include <cstddef>

#include "http/curl_api.h"

namespace quorvel::http::internal {

// Asks that the memory [begin, begin + length), aligned to huge pages, be
// backed by huge pages. Only advice: where the system cannot, nothing changes.
void AdviseHugePages(void* begin, size_t length);

// A new socket for a connection libcurl asked for, or CURL_SOCKET_BAD.
curl_socket_t OpenSocket(int family, int type, int protocol);

// Makes the transfer `easy` trust the certificate authorities that the
// system trusts (for a transfer that names no trust anchors of its own).
void TrustSystemAuthorities(const CurlApi& curl, CURL* easy);

}  // namespace quorvel::http::internal
