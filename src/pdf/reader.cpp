#include "pdf/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace quorvel::pdf {

namespace {

// Address-space limits break the shadow memory of the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitUsable = false;
#else
constexpr bool kAddressSpaceLimitUsable = true;
#endif
#else
constexpr bool kAddressSpaceLimitUsable = true;
#endif

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

base::Status Failed(const std::string& what, base::ErrorKind kind = base::ErrorKind::kGeneric) {
  return base::Status::Error("PDF parser failed: " + what, kind);
}

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The running reader process. The destructor kills and reaps it, so no
// path out of ExtractText leaves a process or a zombie behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) Reap(true);
  }
  pid_t pid() const { return pid_; }

  // Waits for the process to end: at once when `kill` is set, else until
  // `deadline` and then by force. Returns the wait status.
  int Reap(bool kill, Clock::time_point deadline = Clock::time_point::min()) {
    if (reaped_) return status_;
    if (!kill) {
      while (Clock::now() < deadline) {
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
          reaped_ = true;
          return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::kill(pid_, SIGKILL);  // harmless when it already ended (a zombie)
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
};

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

// Starts the reader with `fd` as its standard input and output, standard
// error on /dev/null, no other descriptors and default signal handling.
base::Result<pid_t> Spawn(const std::string& path, int fd, size_t max_output) {
  SpawnResources r;
  int err = posix_spawn_file_actions_adddup2(&r.actions, fd, STDIN_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&r.actions, fd, STDOUT_FILENO);
  if (err == 0) {
    err = posix_spawn_file_actions_addopen(&r.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&r.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (err == 0) err = posix_spawnattr_setsigmask(&r.attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&r.attr, &all);
  if (err == 0) err = posix_spawnattr_setflags(&r.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err != 0) return Failed("prepare reader: " + ErrnoText(err));

  std::string max_arg = "--max-output=" + std::to_string(max_output);
  char* argv[] = {const_cast<char*>(path.c_str()), max_arg.data(), nullptr};
  pid_t pid = -1;
  err = posix_spawn(&pid, path.c_str(), &r.actions, &r.attr, argv, environ);
  if (err != 0) return Failed("start " + std::string(kReaderName) + ": " + ErrnoText(err));
  return pid;
}

// Limits the reader before it has seen a byte of the document (it waits on
// its input until then).
base::Status Limit(pid_t pid, const ReaderOptions& options) {
  auto set = [pid](int resource, rlim_t soft, rlim_t hard) {
    struct rlimit limit = {soft, hard};
    return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0 ? 0
                                                                                        : errno;
  };
  int err = set(RLIMIT_CORE, 0, 0);
  if (err == 0 && options.cpu_seconds > 0) {
    // SIGXCPU at the soft limit, SIGKILL one second later.
    err = set(RLIMIT_CPU, static_cast<rlim_t>(options.cpu_seconds),
              static_cast<rlim_t>(options.cpu_seconds) + 1);
  }
  if (err == 0 && options.address_space_bytes > 0 && kAddressSpaceLimitUsable) {
    err = set(RLIMIT_AS, static_cast<rlim_t>(options.address_space_bytes),
              static_cast<rlim_t>(options.address_space_bytes));
  }
  if (err != 0 && err != ESRCH) return Failed("limit reader: " + ErrnoText(err));
  return {};
}

// Why a reader that left no complete output ended.
std::string DescribeEnd(int status, const ReaderOptions& options, const std::string& decode_error) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGXCPU) {
      return "CPU time limit of " + std::to_string(options.cpu_seconds) + " seconds exceeded";
    }
    if (sig == SIGKILL) return "reader killed (resource limit reached)";
    const char* name = sigabbrev_np(sig);
    return "reader crashed with signal " + (name ? "SIG" + std::string(name) : std::to_string(sig));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return "reader exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return "malformed reader output: " + decode_error;
}

enum class Exchange { kDone, kCancelled, kDeadline, kTooLarge, kIoError };

// Sends the document and collects the output until the reader closes its
// end, the deadline passes, the output grows too large or the call is
// cancelled.
Exchange Talk(int fd, std::string_view document, std::string& output, size_t max_output,
              Clock::time_point deadline, const base::CancelToken& cancel, int& io_error) {
  size_t sent = 0;
  bool writing = true;
  if (document.empty()) {
    ::shutdown(fd, SHUT_WR);
    writing = false;
  }
  char buffer[65536];
  while (true) {
    if (cancel.cancelled()) return Exchange::kCancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Exchange::kDeadline;
    struct pollfd p = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    // Wake now and then to notice a cancellation whose kill is still on its
    // way; the kill itself ends the poll through end-of-file.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (n < 0 && errno != EINTR) {
      io_error = errno;
      return Exchange::kIoError;
    }
    if (n <= 0) continue;
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(fd, document.data() + sent, document.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // A reader that stops reading early (it failed) is no error here.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == document.size()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (r == 0) return Exchange::kDone;
      if (r < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (errno == ECONNRESET) return Exchange::kDone;
        io_error = errno;
        return Exchange::kIoError;
      }
      output.append(buffer, static_cast<size_t>(r));
      if (output.size() > max_output) return Exchange::kTooLarge;
    }
  }
}

}  // namespace

std::string DefaultReaderPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string self(buffer, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + std::string(kReaderName);
}

base::Result<Extraction> ExtractText(const base::CancelToken& cancel, std::string_view document,
                                     const ReaderOptions& options) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.wall_milliseconds);
  if (cancel.cancelled()) return Failed("context canceled", base::ErrorKind::kCancelled);
  if (document.size() > kMaxDocumentBytes) {
    return Failed("document exceeds " + std::to_string(kMaxDocumentBytes) + " bytes");
  }
  size_t max_output = std::max(options.max_output_bytes, kMinMaxOutputBytes);
  std::string path = options.reader_path.empty() ? DefaultReaderPath() : options.reader_path;
  if (path.empty()) return Failed("cannot locate " + std::string(kReaderName));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return Failed("connect reader: " + ErrnoText(errno));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  base::Result<pid_t> pid = Spawn(path, theirs.get(), max_output);
  theirs.Close();
  if (!pid.ok()) return pid.status();
  Child child(*pid);
  if (base::Status limited = Limit(child.pid(), options); !limited.ok()) return limited;

  std::string output;
  Exchange exchange;
  int io_error = 0;
  {
    // The kill wakes the exchange through end-of-file on the socket. The
    // registration ends before the child is reaped, so the pid it kills is
    // always still ours.
    base::CancelRegistration on_cancel = cancel.OnCancel([p = child.pid()] { ::kill(p, SIGKILL); });
    exchange = Talk(ours.get(), document, output, max_output, deadline, cancel, io_error);
  }
  ours.Close();
  switch (exchange) {
    case Exchange::kCancelled:
      return Failed("context canceled", base::ErrorKind::kCancelled);
    case Exchange::kDeadline:
      return Failed("no result within " + std::to_string(options.wall_milliseconds) + " ms",
                    base::ErrorKind::kTimeout);
    case Exchange::kTooLarge:
      return Failed("reader output exceeds " + std::to_string(max_output) + " bytes");
    case Exchange::kIoError:
      return Failed("read reader output: " + ErrnoText(io_error));
    case Exchange::kDone:
      break;
  }

  Decoded decoded = DecodeOutput(output, max_output);
  switch (decoded.outcome) {
    case DecodeOutcome::kDocument:
      child.Reap(true);
      return std::move(decoded.extraction);
    case DecodeOutcome::kOpenError:
      child.Reap(true);
      return base::Status::Error(decoded.message);
    case DecodeOutcome::kFault:
      child.Reap(true);
      return Failed(decoded.message);
    case DecodeOutcome::kMalformed:
      break;
  }
  // The reader closed its output without a final record: find out why.
  int status = child.Reap(false, std::min(deadline, Clock::now() + std::chrono::seconds(1)));
  if (cancel.cancelled()) return Failed("context canceled", base::ErrorKind::kCancelled);
  return Failed(DescribeEnd(status, options, decoded.message));
}

}  // namespace quorvel::pdf
