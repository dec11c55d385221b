// The process environment, read through one function so that tests can
// give their own (environment_posix.cpp, environment_windows.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel::config {

// The value of variable `name`, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// This process's environment; on Windows the value comes back in UTF-8.
std::optional<std::string> SystemEnv(const std::string& name);

}  // namespace quorvel::config
