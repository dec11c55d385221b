// Test helper: changes to this process's environment that both the C library
// and libcurl see (libcurl reads proxy settings from it).
#pragma once

#include <string>

namespace quorvel::http::testing {

// Sets variable `name` to `value`, replacing any value it had.
void SetEnv(const std::string& name, const std::string& value);
// Removes variable `name`; nothing happens when it is not set.
void UnsetEnv(const std::string& name);

}  // namespace quorvel::http::testing
