#include "dynlib/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace quorvel::dynlib {

base::Status Load(const char* soname, std::initializer_list<Symbol> symbols) {
  auto failure = [soname](const char* cause) {
    return base::Status::Error(std::string("loading ") + soname + ": " +
                               (cause ? cause : "unknown error"));
  };
  // RTLD_LOCAL keeps the library's names out of the global scope, so that a
  // later library cannot bind to them by accident. The handle is never
  // closed: the entry points are used until the process ends.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return failure(dlerror());
  for (const Symbol& symbol : symbols) {
    dlerror();
    void* address = dlsym(handle, symbol.name);
    if (!address) return failure(dlerror());
    *symbol.slot = address;
  }
  return {};
}

}  // namespace quorvel::dynlib
