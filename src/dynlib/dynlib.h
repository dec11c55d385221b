// Shared libraries opened on first use instead of at process start.
//
// libcurl (with some thirty libraries behind it), OpenSSL's libcrypto and ICU
// are needed only once a tool runs. Linked normally, the dynamic loader maps
// and relocates them before main, which took about 15 ms of the ~20 ms from
// start to the first reply. Each user keeps a table of the entry points it
// calls and fills it once with Load; the library then stays loaded for the
// life of the process.
//
// The Windows build links every library statically; there the same tables
// are filled from the linked functions (QUORVEL_DYNLIB_ENTRY).
#pragma once

#include <initializer_list>
#include <type_traits>

#include "base/status.h"

namespace quorvel::dynlib {

// One entry point: its exported name, the function pointer to fill and, where
// the library is linked statically, the linked function itself.
struct Symbol {
  const char* name;
  void** slot;
  void* linked = nullptr;
};

// `fn` as a Symbol slot. POSIX guarantees that the address dlsym returns can
// be stored in a function pointer this way.
template <typename Fn>
Symbol Entry(const char* name, Fn*& fn) {
  return Symbol{name, reinterpret_cast<void**>(&fn)};
}

// `fn` as a Symbol slot that `linked` fills. The slot's type must be the
// function's own.
template <typename Fn>
Symbol Entry(const char* name, Fn*& fn, std::type_identity_t<Fn>* linked) {
  return Symbol{name, reinterpret_cast<void**>(&fn), reinterpret_cast<void*>(linked)};
}

// Opens the library `soname` and fills every slot of `symbols`.
// Error: "loading <soname>: <cause>", the cause as the dynamic loader gives it
// (a missing library, or the first entry point it lacks). Where libraries
// are linked statically (QUORVEL_DYNLIB_STATIC) nothing is opened: each slot
// gets its linked function, and an entry without one is the cause.
base::Status Load(const char* soname, std::initializer_list<Symbol> symbols);

}  // namespace quorvel::dynlib

// QUORVEL_DYNLIB_ENTRY(function, slot): the Symbol of the library function
// `function` for `slot`. The name is the one the header gives after its
// macros (ICU's "ucnv_open" is exported as "ucnv_open_72"). A static build
// also takes the function's address, so that only it references the library.
#define QUORVEL_DYNLIB_NAME(function) QUORVEL_DYNLIB_STRING(function)
#define QUORVEL_DYNLIB_STRING(function) #function
#ifdef QUORVEL_DYNLIB_STATIC
#define QUORVEL_DYNLIB_ENTRY(function, slot) \
  ::quorvel::dynlib::Entry(QUORVEL_DYNLIB_NAME(function), slot, &function)
#else
#define QUORVEL_DYNLIB_ENTRY(function, slot) \
  ::quorvel::dynlib::Entry(QUORVEL_DYNLIB_NAME(function), slot)
#endif
