#include "pdf/reader.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "pdf/fork_server.h"
#include "pdf/process.h"
#include "pdf/reader_errors.h"
#include "pdf/reader_service.h"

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

// A reader process of one document, however it was started.
class ReaderProcess {
 public:
  virtual ~ReaderProcess() = default;
  // Sends SIGKILL; quick, and safe from a cancellation callback.
  virtual void Kill() = 0;
  // Waits for the process to end until `deadline`, then kills it. Returns
  // the wait status; nullopt when that cannot be known.
  virtual std::optional<int> Wait(Clock::time_point deadline) = 0;
};

// A reader started for this document alone. The destructor kills and reaps
// it, so no path out of ExtractText leaves a process or a zombie behind.
class SpawnedReader final : public ReaderProcess {
 public:
  explicit SpawnedReader(pid_t pid) : pid_(pid) {}
  SpawnedReader(const SpawnedReader&) = delete;
  SpawnedReader& operator=(const SpawnedReader&) = delete;
  ~SpawnedReader() override { Reap(true, Clock::time_point::min()); }
  pid_t pid() const { return pid_; }
  // The pid stays ours until Wait or the destructor reaps it; callbacks
  // that kill end before either.
  void Kill() override { ::kill(pid_, SIGKILL); }
  std::optional<int> Wait(Clock::time_point deadline) override { return Reap(false, deadline); }

 private:
  int Reap(bool kill, Clock::time_point deadline) {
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

  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
};

// A reader forked by the fork server, which reaps it.
class ForkedReader final : public ReaderProcess {
 public:
  explicit ForkedReader(ForkedChild child) : child_(std::move(child)) {}
  void Kill() override { child_.Kill(); }
  std::optional<int> Wait(Clock::time_point deadline) override {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return child_.Wait(static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
  }

 private:
  ForkedChild child_;
};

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
  if (err != 0 && err != ESRCH) return ReaderFailure("limit reader: " + base::ErrnoCause(err));
  return {};
}

// Why a reader that left no complete output ended.
std::string DescribeEnd(int status, const ReaderOptions& options, const std::string& decode_error) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGXCPU) return CpuLimitExceeded(options.cpu_seconds);
    if (sig == SIGKILL) return KilledAtLimit();
    const char* name = sigabbrev_np(sig);
    return CrashedWithSignal(name ? "SIG" + std::string(name) : std::to_string(sig));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return ExitedWithStatus(WEXITSTATUS(status));
  return MalformedOutput(decode_error);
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

// Gives the document to `reader` over `ours` and makes the result of what
// comes back. nullopt: the reader ended without a final record and why
// cannot be known.
std::optional<base::Result<Extraction>> Converse(ReaderProcess& reader, Fd& ours,
                                                 std::string_view document,
                                                 const ReaderOptions& options, size_t max_output,
                                                 Clock::time_point deadline,
                                                 const base::CancelToken& cancel) {
  std::string output;
  Exchange exchange;
  int io_error = 0;
  {
    // The kill wakes the exchange through end-of-file on the socket. The
    // registration ends before the reader is reaped.
    base::CancelRegistration on_cancel = cancel.OnCancel([&reader] { reader.Kill(); });
    exchange = Talk(ours.get(), document, output, max_output, deadline, cancel, io_error);
  }
  ours.Close();
  switch (exchange) {
    case Exchange::kCancelled:
      return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
    case Exchange::kDeadline:
      return ReaderFailure("no result within " + std::to_string(options.wall_milliseconds) + " ms",
                           base::ErrorKind::kTimeout);
    case Exchange::kTooLarge:
      return ReaderFailure("reader output exceeds " + std::to_string(max_output) + " bytes");
    case Exchange::kIoError:
      return ReaderFailure("read reader output: " + base::ErrnoCause(io_error));
    case Exchange::kDone:
      break;
  }

  Decoded decoded = DecodeOutput(output, max_output);
  switch (decoded.outcome) {
    case DecodeOutcome::kDocument:
      reader.Kill();
      return std::move(decoded.extraction);
    case DecodeOutcome::kOpenError:
      reader.Kill();
      return base::Status::Error(decoded.message);
    case DecodeOutcome::kFault:
      reader.Kill();
      return ReaderFailure(decoded.message);
    case DecodeOutcome::kMalformed:
      break;
  }
  // The reader closed its output without a final record: find out why.
  std::optional<int> status = reader.Wait(std::min(deadline, Clock::now() + std::chrono::seconds(1)));
  if (cancel.cancelled()) return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
  if (!status) return std::nullopt;
  return ReaderFailure(DescribeEnd(*status, options, decoded.message));
}

// Reads the document with a reader process of its own.
base::Result<Extraction> ReadSpawned(const std::string& path, std::string_view document,
                                     const ReaderOptions& options, size_t max_output,
                                     Clock::time_point deadline, const base::CancelToken& cancel) {
  if (path.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return ReaderFailure("connect reader: " + base::ErrnoCause(errno));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  base::Result<pid_t> pid =
      SpawnReader(path, "--max-output=" + std::to_string(max_output), theirs.get(), theirs.get());
  theirs.Close();
  if (!pid.ok()) return pid.status();
  SpawnedReader reader(*pid);
  if (base::Status limited = Limit(reader.pid(), options); !limited.ok()) return limited;
  std::optional<base::Result<Extraction>> result =
      Converse(reader, ours, document, options, max_output, deadline, cancel);
  // A reader of our own always leaves a wait status.
  return std::move(*result);
}

// Reads the document with a child of the service's fork server. nullopt:
// the fork server could not be used, or it died (taking the child with it)
// before it told how the child ended; no result came of the document.
std::optional<base::Result<Extraction>> ReadForked(ReaderService& service, std::string_view document,
                                                   const ReaderOptions& options, size_t max_output,
                                                   Clock::time_point deadline,
                                                   const base::CancelToken& cancel) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  ChildLimits limits;
  limits.cpu_seconds = static_cast<uint32_t>(std::max(options.cpu_seconds, 0));
  if (options.address_space_bytes > 0 && kAddressSpaceLimitUsable) {
    limits.address_space_bytes = static_cast<uint64_t>(options.address_space_bytes);
  }
  limits.max_output_bytes = max_output;
  base::Result<ForkedChild> child = service.Start(theirs.get(), limits);
  theirs.Close();
  if (!child.ok()) return std::nullopt;
  ForkedReader reader(std::move(*child));
  return Converse(reader, ours, document, options, max_output, deadline, cancel);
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
  if (cancel.cancelled()) return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
  if (document.size() > kMaxDocumentBytes) {
    return ReaderFailure("document exceeds " + std::to_string(kMaxDocumentBytes) + " bytes");
  }
  size_t max_output = std::max(options.max_output_bytes, kMinMaxOutputBytes);
  if (options.service) {
    std::optional<base::Result<Extraction>> forked =
        ReadForked(*options.service, document, options, max_output, deadline, cancel);
    if (forked) return std::move(*forked);
    // Whatever failed was not the document's doing: read it the slow way.
    options.service->CountFallback();
    return ReadSpawned(options.service->reader_path(), document, options, max_output, deadline,
                       cancel);
  }
  std::string path = options.reader_path.empty() ? DefaultReaderPath() : options.reader_path;
  return ReadSpawned(path, document, options, max_output, deadline, cancel);
}

}  // namespace quorvel::pdf
