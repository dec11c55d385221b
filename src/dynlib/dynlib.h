// Shared libraries opened on first use instead of at process start.
//
// libcurl (with some thirty libraries behind it), OpenSSL's libcrypto and ICU
// are needed only once a tool runs. Linked normally, the dynamic loader maps
// and relocates them before main, which took about 15 ms of the ~20 ms from
// start to the first reply. Each user keeps a table of the entry points it
// calls and fills it once with Load; the library then stays loaded for the
// life of the process.
#pragma once

#include <initializer_list>

#include "base/status.h"

namespace quorvel::dynlib {

// One entry point: its exported name and the function pointer to fill.
struct Symbol {
  const char* name;
  void** slot;
};

// `fn` as a Symbol slot. POSIX guarantees that the address dlsym returns can
// be stored in a function pointer this way.
template <typename Fn>
Symbol Entry(const char* name, Fn*& fn) {
  return Symbol{name, reinterpret_cast<void**>(&fn)};
}

// Opens the library `soname` and fills every slot of `symbols`.
// Error: "loading <soname>: <cause>", the cause as the dynamic loader gives it
// (a missing library, or the first entry point it lacks).
base::Status Load(const char* soname, std::initializer_list<Symbol> symbols);

}  // namespace quorvel::dynlib
