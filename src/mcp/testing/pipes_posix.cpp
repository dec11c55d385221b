#include "mcp/testing/pipes.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace quorvel::mcp::testing {

bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

long ReadSome(int fd, char* buf, size_t cap) { return long(::read(fd, buf, cap)); }

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, int(timeout.count())) > 0;
}

void Close(int fd) { ::close(fd); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace quorvel::mcp::testing
