#include <sys/mman.h>
#include <sys/socket.h>

#include "http/curl_engine_os.h"

namespace quorvel::http::internal {

void AdviseHugePages(void* begin, size_t length) {
  // Without transparent huge pages this fails, and nothing changes.
  (void)madvise(begin, length, MADV_HUGEPAGE);
}

curl_socket_t OpenSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }

void TrustSystemAuthorities(const CurlApi&, CURL*) {
  // libcurl's own default: the system's bundle of authorities, chosen when
  // libcurl was built.
}

}  // namespace quorvel::http::internal
