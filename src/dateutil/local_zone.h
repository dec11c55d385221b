// The machine's local zone as date text names it: the part of dateutil that
// asks the operating system (local_zone_<platform>.cpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::dateutil {

// The offset (seconds east of UTC) the local zone gives the abbreviation
// `name` at the wall-clock time `wall` (seconds as if UTC). Prefers a use of
// the name in effect at that time, as one abbreviation can mean two offsets
// (Sydney's "EST" once did). False when the local zone never uses `name`.
// Thread-safe.
bool LookupLocalName(std::string_view name, int64_t wall, int& offset);

}  // namespace quorvel::dateutil
