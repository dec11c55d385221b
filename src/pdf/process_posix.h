// Reader processes on POSIX systems: the pieces that the one-shot reader
// (reader_process_posix.cpp) and the fork server's children
// (reader_service_posix.cpp) share.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/status.h"
#include "pdf/reader_errors.h"
#include "pdf/reader_process.h"

namespace quorvel::pdf {

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close();

 private:
  int fd_;
};

// pidfd_open(2) and pidfd_send_signal(2) with SIGKILL, by system call: the
// glibc header of these lacks C linkage. A pidfd names one process for
// good, so a kill through it never hits a process that reused the pid.
int PidfdOpen(pid_t pid);
int PidfdKill(int pidfd);

// Starts the reader at `path` with the single argument `arg`, `input` as
// standard input, `output` as standard output (-1: /dev/null), standard
// error on /dev/null, no other descriptors and default signal handling.
// `bind_now` has the dynamic linker resolve every symbol at start
// (LD_BIND_NOW), which a fork server wants: its children then never do.
// Errors: "PDF parser failed: start quorvel-pdf-reader: <errno text>" and
// the like.
base::Result<pid_t> SpawnReader(const std::string& path, const std::string& arg, int input, int output,
                                bool bind_now = false);

// A reader that takes its document and gives its records over one stream
// socket, its standard input and output. The exchange polls the socket, so
// one thread both writes and reads; a kill ends it through end-of-file.
class SocketReader : public ReaderProcess {
 public:
  explicit SocketReader(Fd socket) : socket_(std::move(socket)) {}
  // Closes the socket when it ends.
  Transfer Exchange(std::string_view document, size_t max_output, Clock::time_point deadline,
                    const base::CancelToken& cancel, std::string& output, std::string& io_error) override;

 private:
  Fd socket_;
};

// How a process ended, by its wait status: SIGXCPU is the CPU limit and
// SIGKILL a kill (at the CPU limit's hard end, or ours).
ReaderEnd EndOf(int wait_status);

}  // namespace quorvel::pdf
