#include "fetch/testing/environment.h"

#include <stdlib.h>

namespace quorvel::fetch::testing {

void SetEnvironment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

// An empty value removes the variable.
void UnsetEnvironment(const char* name) { ::_putenv_s(name, ""); }

}  // namespace quorvel::fetch::testing
