/*
 * Lets POSIX lookups start without setup and words their failures through gai_strerror.
 */
#include "guard/resolver_os.h"

namespace quorvel::guard::internal {

base::Status PrepareLookups() { return {}; }

std::string LookupCause(int code) { return base::LowerCause(gai_strerror(code)); }

}  // namespace quorvel::guard::internal
