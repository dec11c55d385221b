#include "http/curl_engine_os.h"

namespace quorvel::http::internal {

void AdviseHugePages(void*, size_t) {
  // Large pages need a privilege the server does not hold; the body buffer
  // stays in ordinary pages.
}

curl_socket_t OpenSocket(int family, int type, int protocol) {
  // Not inherited: a process the server starts must not hold its connections.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? CURL_SOCKET_BAD : s;
}

void TrustSystemAuthorities(const CurlApi& curl, CURL* easy) {
  // libcurl is built without a bundle of its own here; the authorities come
  // from the Windows certificate store. Certificate and host-name checks
  // stay as they are.
  curl.easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl.easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace quorvel::http::internal
