#include "guard/resolver_os.h"

namespace quorvel::guard::internal {

base::Result<std::vector<IPAddr>> SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code == EAI_NONAME || code == EAI_NODATA) return base::Status::Error("no such host");
  if (code != 0) return base::Status::Error(base::LowerCause(gai_strerror(code)));
  std::vector<IPAddr> addrs = AddressesOf(list);
  freeaddrinfo(list);
  return addrs;
}

}  // namespace quorvel::guard::internal
