#include "mcp/line_reader_posix.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quorvel::mcp {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

std::string TooLong(size_t max) {
  return "message exceeds " + std::to_string(max) + " bytes";
}

}  // namespace

bool LineReader::TakeLine(std::string& line) {
  size_t from = scan_ > start_ ? scan_ : start_;
  size_t nl = buf_.find('\n', from);
  if (nl == std::string::npos) {
    scan_ = buf_.size();
    return false;
  }
  size_t end = nl;
  if (end > start_ && buf_[end - 1] == '\r') --end;
  line.assign(buf_, start_, end - start_);
  start_ = scan_ = nl + 1;
  return true;
}

base::Status LineReader::Fill(Event& event, bool& eof) {
  // Drop consumed bytes once they make up most of the buffer, so moving the
  // partial line stays amortised linear.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int nfds = wake_fd_ >= 0 ? 2 : 1;
    int n = ::poll(fds, nfds, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Status::Error("read input: " + base::ErrnoCause(errno));
    }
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

base::Status LineReader::Next(Event& event, std::string& line) {
  for (;;) {
    while (TakeLine(line)) {
      if (line.size() > max_line_) return base::Status::Error(TooLong(max_line_));
      if (!IsBlank(line)) {
        event = Event::kLine;
        return {};
      }
    }
    // Only a partial line is buffered. One byte of slack for a '\r' that
    // the coming '\n' will strip.
    if (buf_.size() - start_ > max_line_ + 1) return base::Status::Error(TooLong(max_line_));
    if (eof_) {
      if (start_ < buf_.size()) {
        line.assign(buf_, start_, std::string::npos);
        start_ = scan_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line_) return base::Status::Error(TooLong(max_line_));
        if (!IsBlank(line)) {
          event = Event::kLine;
          return {};
        }
      }
      event = Event::kEnd;
      return {};
    }
    Event fill_event = Event::kLine;
    base::Status st = Fill(fill_event, eof_);
    if (!st.ok()) return st;
    if (fill_event == Event::kWoken) {
      event = Event::kWoken;
      return {};
    }
  }
}

}  // namespace quorvel::mcp
