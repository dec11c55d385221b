/*
 * Changes the environment through the POSIX calls; the final 1 makes setenv overwrite an existing
 * value.
 */
#include <stdlib.h>

#include "http/testing/environment.h"

namespace quorvel::http::testing {

void SetEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace quorvel::http::testing
