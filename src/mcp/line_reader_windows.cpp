#include "mcp/line_reader.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

namespace quorvel::mcp {

base::Status LineReader::Fill(Event& event, bool& eof) {
  HANDLE in = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (in == INVALID_HANDLE_VALUE) return base::Status::Error("read input: " + base::ErrnoCause(EBADF));
  // A pipe's writer may write nothing, which reads as nothing; only a file
  // or console reads nothing at its end.
  const bool pipe = ::GetFileType(in) == FILE_TYPE_PIPE;
  for (;;) {
    size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    DWORD got = 0;
    BOOL ok = ::ReadFile(in, buf_.data() + old, DWORD(kReadChunk), &got, nullptr);
    DWORD err = ok ? 0 : ::GetLastError();
    buf_.resize(old + got);
    if (!ok) {
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
        eof = true;
        return {};
      }
      return base::Status::Error("read input: " +
                                 base::LowerCause(std::system_category().message(int(err))));
    }
    if (got > 0) return {};
    if (!pipe) {
      eof = true;
      return {};
    }
  }
}

}  // namespace quorvel::mcp
