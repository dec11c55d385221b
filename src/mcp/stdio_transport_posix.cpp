#include "mcp/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mcp/line_reader.h"
#include "mcp/session.h"

namespace quorvel::mcp {
namespace {

// Writes lines to a descriptor. A failure wakes the reader, which may be
// blocked waiting for input, so that serving ends without more input.
class FdOutput : public Output {
 public:
  FdOutput(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  base::Status Send(const std::string& line) override {
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n >= 0) {
        done += size_t(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p = {fd_, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      base::Status failure = base::Status::Error("write output: " + base::ErrnoCause(errno));
      char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wake_fd_, &byte, 1);
      return failure;
    }
    return {};
  }

 private:
  const int fd_;
  const int wake_fd_;  // non-blocking, so a wake never waits
};

// Hands each line read to `session` until input ends or serving fails.
base::Status ReadLines(Session& session, int in_fd, int wake_fd) {
  LineReader reader(in_fd, wake_fd);
  std::string line;
  for (;;) {
    LineReader::Event event;
    base::Status st = reader.Next(event, line);
    if (!st.ok()) return st;
    if (event == LineReader::Event::kEnd) return {};
    if (event == LineReader::Event::kWoken) {
      st = session.OutputError();
      if (!st.ok()) return st;
      continue;
    }
    st = session.HandleLine(line);
    if (!st.ok()) return st;
  }
}

}  // namespace

base::Status ServeStdio(const Server& server, int in_fd, int out_fd, memory::Budget* memory) {
  base::Status ready = server.Check();
  if (!ready.ok()) return ready;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Status::Error("create wake pipe: " + base::ErrnoCause(errno));
  }
  base::Status st;
  {
    FdOutput output(out_fd, wake[1]);
    Session session(server, output, {}, nullptr, nullptr, memory);
    st = ReadLines(session, in_fd, wake[0]);
    session.End(st.ok());
  }
  ::close(wake[0]);
  ::close(wake[1]);
  return st;
}

}  // namespace quorvel::mcp
