// Setting the process environment from tests, with the platform's calls kept
// out of them (environment_<platform>.cpp).
#pragma once

#include <string>

namespace quorvel::fetch::testing {

void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);

}  // namespace quorvel::fetch::testing
