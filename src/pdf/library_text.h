// Page text as the PDF library's build for this platform gives it, made
// the same on every platform.
#pragma once

#include <vector>

namespace quorvel::pdf {

// Lines of page text end in "\n" everywhere. The library's Windows build
// ends them with "\r\n"; this turns each such pair into "\n" there and
// leaves `text` alone elsewhere.
inline void SameLineEnds(std::vector<char>& text) {
#ifdef _WIN32
  auto out = text.begin();
  for (auto in = text.begin(); in != text.end(); ++in) {
    if (*in == '\r' && in + 1 != text.end() && in[1] == '\n') continue;
    *out++ = *in;
  }
  text.erase(out, text.end());
#else
  (void)text;
#endif
}

}  // namespace quorvel::pdf
