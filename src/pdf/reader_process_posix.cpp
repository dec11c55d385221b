// A reader of its own for one document on POSIX systems: started by
// posix_spawn over a socket pair, limited by prlimit before it has read a
// byte (it waits on its input until then), killed and reaped by us.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "pdf/process_posix.h"
#include "pdf/reader.h"
#include "pdf/reader_process.h"

namespace quorvel::pdf {

namespace {

// The destructor kills and reaps the process, so no path out of ExtractText
// leaves a process or a zombie behind.
class SpawnedReader final : public SocketReader {
 public:
  SpawnedReader(Fd socket, pid_t pid) : SocketReader(std::move(socket)), pid_(pid) {}
  SpawnedReader(const SpawnedReader&) = delete;
  SpawnedReader& operator=(const SpawnedReader&) = delete;
  ~SpawnedReader() override { Reap(true, Clock::time_point::min()); }

  pid_t pid() const { return pid_; }
  // The pid stays ours until Wait or the destructor reaps it; callbacks
  // that kill end before either.
  void Kill() override { ::kill(pid_, SIGKILL); }
  // A reader of our own always leaves a wait status.
  std::optional<ReaderEnd> Wait(Clock::time_point deadline) override { return EndOf(Reap(false, deadline)); }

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

// Limits the reader before it has seen a byte of the document.
base::Status Limit(pid_t pid, const ReaderLimits& limits) {
  auto set = [pid](int resource, rlim_t soft, rlim_t hard) {
    struct rlimit limit = {soft, hard};
    return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0 ? 0 : errno;
  };
  int err = set(RLIMIT_CORE, 0, 0);
  if (err == 0 && limits.cpu_seconds > 0) {
    // SIGXCPU at the soft limit, SIGKILL one second later.
    err = set(RLIMIT_CPU, limits.cpu_seconds, rlim_t{limits.cpu_seconds} + 1);
  }
  if (err == 0 && limits.address_space_bytes > 0) {
    err = set(RLIMIT_AS, limits.address_space_bytes, limits.address_space_bytes);
  }
  if (err != 0 && err != ESRCH) return ReaderFailure("limit reader: " + base::ErrnoCause(err));
  return {};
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

base::Result<std::unique_ptr<ReaderProcess>> StartReader(const std::string& path, const ReaderLimits& limits) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return ReaderFailure("connect reader: " + base::ErrnoCause(errno));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  base::Result<pid_t> pid =
      SpawnReader(path, "--max-output=" + std::to_string(limits.max_output_bytes), theirs.get(), theirs.get());
  theirs.Close();
  if (!pid.ok()) return pid.status();
  auto reader = std::make_unique<SpawnedReader>(std::move(ours), *pid);
  if (base::Status limited = Limit(reader->pid(), limits); !limited.ok()) return limited;
  return std::unique_ptr<ReaderProcess>(std::move(reader));
}

}  // namespace quorvel::pdf
