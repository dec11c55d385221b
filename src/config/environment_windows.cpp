#include <windows.h>

#include <string>
#include <vector>

#include "config/environment.h"

namespace quorvel::config {
namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

// Read from the process's own block in UTF-16: the C library's copy is in
// the ANSI code page, which cannot hold every password.
std::optional<std::string> SystemEnv(const std::string& name) {
  std::wstring wide_name = Widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  return Narrow(std::wstring(buffer.data(), got));
}

}  // namespace quorvel::config
