#include "guard/resolver_os.h"

namespace quorvel::guard::internal {
namespace {

// Winsock is started by the first lookup and stays started; the static makes
// that happen once even when lookups begin on several threads at a time.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

// The causes of the common failures in the words the resolver of other
// systems uses, so that a message reads the same everywhere; Winsock's own
// texts are sentences in the user's language.
std::string LookupCause(int code) {
  switch (code) {
    case EAI_AGAIN:
      return "temporary failure in name resolution";
    case EAI_FAIL:
      return "non-recoverable failure in name resolution";
    case EAI_MEMORY:
      return "memory allocation failure";
    default:
      return "name resolution failed (error " + std::to_string(code) + ")";
  }
}

base::Status PrepareLookups() {
  if (!WinsockStarted()) return base::Status::Error("cannot start Winsock");
  return {};
}

}  // namespace quorvel::guard::internal
