/*
 * Reads from the C library's environment; a variable set to empty text stays distinct from an
 * unset one.
 */
#include <cstdlib>

#include "config/environment.h"

namespace quorvel::config {

std::optional<std::string> SystemEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvel::config
