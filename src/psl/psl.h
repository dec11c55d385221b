// The public suffix list (ICANN and private sections) from libpsl's built-in
// snapshot, opened on first use (see dynlib/dynlib.h) so that the server
// starts without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::psl {

// The registrable domain of `host` (its public suffix plus one more label),
// as the list gives it. `host` should be lower case, without a trailing dot.
// nullopt when the list gives none: the host is itself a public suffix, has
// a single label, starts with a dot, or libpsl cannot be opened. Thread-safe.
std::optional<std::string> RegistrableDomain(std::string_view host);

}  // namespace quorvel::psl
