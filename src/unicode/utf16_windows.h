// Text for Windows' wide-character calls (UTF-16) and back to UTF-8, by
// Windows' own conversions: a byte or unit that does not convert becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::unicode {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace quorvel::unicode
