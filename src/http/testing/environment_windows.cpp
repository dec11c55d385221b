#include <windows.h>

#include <cstdlib>

#include "http/testing/environment.h"

namespace quorvel::http::testing {

// The C library keeps a copy of the environment apart from the process's
// own, which is where libcurl looks; both are changed.
void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) {
  _putenv_s(name.c_str(), "");  // an empty value removes the variable
  SetEnvironmentVariableA(name.c_str(), nullptr);
}

}  // namespace quorvel::http::testing
