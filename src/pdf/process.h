// Starting reader processes: the small pieces that the one-shot reader and
// the fork server's client share.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/status.h"
#include "pdf/reader_errors.h"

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

}  // namespace quorvel::pdf
