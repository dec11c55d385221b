/*
 * Fills the slots from functions linked into the program, using the library name only in the
 * error; slots before a failing entry stay filled.
 */
#include "dynlib/dynlib.h"

#include <string>

namespace quorvel::dynlib {

base::Status Load(const char* soname, std::initializer_list<Symbol> symbols) {
  for (const Symbol& symbol : symbols) {
    if (symbol.linked == nullptr) {
      return base::Status::Error(std::string("loading ") + soname + ": " + symbol.name +
                                 " is not linked into this program");
    }
    *symbol.slot = symbol.linked;
  }
  return {};
}

}  // namespace quorvel::dynlib
