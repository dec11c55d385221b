#include "mcp/line_reader.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

namespace quorvel::mcp {

// A read that succeeds with nothing is the end of input, as the C runtime
// takes it: a file's or console's end, and how Wine gives a POSIX pipe's.
base::Status LineReader::Fill(Event& event, bool& eof) {
  HANDLE in = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (in == INVALID_HANDLE_VALUE) return base::Status::Error("read input: " + base::ErrnoCause(EBADF));
  size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  DWORD got = 0;
  BOOL ok = ::ReadFile(in, buf_.data() + old, DWORD(kReadChunk), &got, nullptr);
  DWORD err = ok ? 0 : ::GetLastError();
  buf_.resize(old + got);
  if (ok) {
    if (got == 0) eof = true;
    return {};
  }
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
    eof = true;
    return {};
  }
  return base::Status::Error("read input: " + base::LowerCause(std::system_category().message(int(err))));
}

}  // namespace quorvel::mcp
