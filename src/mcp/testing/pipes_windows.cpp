#include "mcp/testing/pipes.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

namespace quorvel::mcp::testing {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

bool MakePipe(int fds[2]) { return ::_pipe(fds, 64 * 1024, _O_BINARY) == 0; }

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = DWORD(std::min<size_t>(data.size() - done, INT_MAX));
    DWORD n = 0;
    if (!::WriteFile(HandleOf(fd), data.data() + done, chunk, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

long ReadSome(int fd, char* buf, size_t cap) {
  DWORD n = 0;
  if (::ReadFile(HandleOf(fd), buf, DWORD(std::min<size_t>(cap, INT_MAX)), &n, nullptr)) {
    return long(n);
  }
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// Anonymous pipes cannot be waited on; asks the pipe what it holds until it
// holds something or its writer is gone.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(HandleOf(fd), nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(1);
  }
}

void Close(int fd) { ::_close(fd); }

void IgnoreBrokenPipe() {}

}  // namespace quorvel::mcp::testing
