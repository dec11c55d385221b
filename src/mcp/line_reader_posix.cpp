/*
 * Blocks in poll until the input or the wake descriptor is ready, then appends the bytes of one
 * successful read to buf_, going back to wait after an interrupted or not-ready read.
 */
#include "mcp/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::mcp {

base::Status LineReader::Fill(Event& event, bool& eof) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int nfds = wake_fd_ >= 0 ? 2 : 1;
    int n = ::poll(fds, nfds, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Status::Error("read input: " + base::ErrnoCause(errno));
    }
    // Looked at before the input, so a wake wins when both are ready. The wake byte is left
    // unread, so later calls report kWoken until something drains it.
    if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      event = Event::kWoken;
      return {};
    }
    if (fds[0].revents & POLLNVAL) {
      return base::Status::Error("read input: " + base::ErrnoCause(EBADF));
    }
    if (fds[0].revents == 0) continue;
    size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    ssize_t got = ::read(fd_, buf_.data() + old, kReadChunk);
    // Saved before the resize below, which could overwrite errno.
    int err = errno;
    buf_.resize(old + (got > 0 ? size_t(got) : 0));
    if (got < 0) {
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return base::Status::Error("read input: " + base::ErrnoCause(err));
    }
    if (got == 0) eof = true;
    return {};
  }
}

}  // namespace quorvel::mcp
