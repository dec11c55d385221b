#include <windows.h>

#include <string>
#include <vector>

#include "config/environment.h"
#include "unicode/utf16_windows.h"

namespace quorvel::config {

// Read from the process's own block in UTF-16: the C library's copy is in
// the ANSI code page, which cannot hold every password.
std::optional<std::string> SystemEnv(const std::string& name) {
  std::wstring wide_name = unicode::Widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  return unicode::Narrow(std::wstring_view(buffer.data(), got));
}

}  // namespace quorvel::config
