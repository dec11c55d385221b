/*
 * Starts reader processes, moves a document and its records over one socket, and turns a wait
 * status into the reason a process ended. SpawnReader gathers the descriptor and signal set-up
 * before it launches, so a failed step returns an error and no pid. Exchange writes and reads in
 * one poll loop and half-closes the socket once the document is out, which gives the reader its
 * end-of-file. It closes the socket on every return, so a SocketReader serves one exchange.
 */
#include "pdf/process_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pdf/reader.h"

extern char** environ;

namespace quorvel::pdf {

namespace {

// Ties both spawn objects to a scope, so the early error returns of SpawnReader destroy them too.
struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second Close does nothing; otherwise it could close an unrelated descriptor
  // that got the same number.
  fd_ = -1;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdKill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

base::Result<pid_t> SpawnReader(const std::string& path, const std::string& arg, int input, int output,
                                bool bind_now) {
  SpawnResources r;
  int err = posix_spawn_file_actions_adddup2(&r.actions, input, STDIN_FILENO);
  if (err == 0 && output >= 0) err = posix_spawn_file_actions_adddup2(&r.actions, output, STDOUT_FILENO);
  if (err == 0 && output < 0) {
    err = posix_spawn_file_actions_addopen(&r.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) {
    err = posix_spawn_file_actions_addopen(&r.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Actions run in the order added, so this one comes last: closing descriptors from 3 up any
  // earlier could take away `input` or `output` before it is duplicated.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&r.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (err == 0) err = posix_spawnattr_setsigmask(&r.attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&r.attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  if (err == 0) err = posix_spawnattr_setflags(&r.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err != 0) return ReaderFailure("prepare reader: " + base::ErrnoCause(err));

  std::string argument = arg;
  char* argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited setting is dropped so that the one appended below is the only one; 12 is the
    // length of "LD_BIND_NOW=".
    if (!bind_now || std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) env.push_back(*e);
  }
  char bind_now_setting[] = "LD_BIND_NOW=1";
  if (bind_now) env.push_back(bind_now_setting);
  env.push_back(nullptr);
  pid_t pid = -1;
  err = posix_spawn(&pid, path.c_str(), &r.actions, &r.attr, argv, env.data());
  if (err != 0) return ReaderFailure("start " + std::string(kReaderName) + ": " + base::ErrnoCause(err));
  return pid;
}

Transfer SocketReader::Exchange(std::string_view document, size_t max_output, Clock::time_point deadline,
                                const base::CancelToken& cancel, std::string& output, std::string& io_error) {
  struct Closing {
    Fd& fd;
    ~Closing() { fd.Close(); }
  } closing{socket_};
  int fd = socket_.get();
  size_t sent = 0;
  bool writing = true;
  if (document.empty()) {
    ::shutdown(fd, SHUT_WR);
    writing = false;
  }
  char buffer[65536];
  while (true) {
    if (cancel.cancelled()) return Transfer::kCancelled;
    // Rounds down to whole milliseconds: with 0.6 ms left the count is 0 and the exchange ends
    // with kDeadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Transfer::kDeadline;
    // POLLOUT is asked for only while writing, since a socket with room would otherwise wake every
    // poll at once.
    struct pollfd p = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    // Wake now and then to notice a cancellation whose kill is still on its
    // way; the kill itself ends the poll through end-of-file.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (n < 0 && errno != EINTR) {
      io_error = base::ErrnoCause(errno);
      return Transfer::kIoError;
    }
    if (n <= 0) continue;
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(fd, document.data() + sent, document.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // A reader that stops reading early (it failed) is no error here.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == document.size()) {
        ::shutdown(fd, SHUT_WR);
        // Only the sending half is finished; the loop goes on reading records until the reader
        // closes its end.
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (r == 0) return Transfer::kDone;
      if (r < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        // A peer that closes with unread input can cause a reset in place of end-of-file, so it
        // counts as the end.
        if (errno == ECONNRESET) return Transfer::kDone;
        io_error = base::ErrnoCause(errno);
        return Transfer::kIoError;
      }
      output.append(buffer, static_cast<size_t>(r));
      // Tested after the append, so `output` can pass the bound by up to one buffer: a bound of
      // 100 and a first read of 150 leave 150 bytes.
      if (output.size() > max_output) return Transfer::kTooLarge;
    }
  }
}

ReaderEnd EndOf(int wait_status) {
  ReaderEnd end;
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    if (sig == SIGXCPU) {
      end.how = ReaderEnd::How::kCpuLimit;
    } else if (sig == SIGKILL) {
      end.how = ReaderEnd::How::kKilled;
    } else {
      const char* name = sigabbrev_np(sig);
      end.how = ReaderEnd::How::kSignal;
      // sigabbrev_np leaves out the prefix and returns null for a signal it has no name for:
      // SIGSEGV comes as "SEGV", an unnamed 40 becomes "40".
      end.signal = name ? "SIG" + std::string(name) : std::to_string(sig);
    }
  } else if (WIFEXITED(wait_status)) {
    end.code = static_cast<uint64_t>(WEXITSTATUS(wait_status));
  }
  return end;
}

}  // namespace quorvel::pdf
