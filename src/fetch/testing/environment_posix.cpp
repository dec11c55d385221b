/*
 * Changes the process environment through POSIX setenv and unsetenv, replacing a value already
 * set.
 */
#include "fetch/testing/environment.h"

#include <stdlib.h>

namespace quorvel::fetch::testing {

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void UnsetEnvironment(const char* name) { ::unsetenv(name); }

}  // namespace quorvel::fetch::testing
