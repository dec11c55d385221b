#include "pdf/reader_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <thread>
#include <utility>

#include "pdf/reader.h"

namespace quorvel::pdf {

namespace {

// The fork server answers a request as soon as it has forked, or once it
// has loaded the library when it has just been started (slow under the
// sanitizers); a longer silence means it is stuck.
constexpr int kAnswerMilliseconds = 5000;
// A killed child is reaped and reported at once.
constexpr int kReportAfterKillMilliseconds = 2000;
// Time the fork server gets to reap its children and exit when stopped.
constexpr int kStopGraceMilliseconds = 1000;
// A control socket that stays full this long belongs to a stuck fork server.
constexpr int kSendTimeoutMilliseconds = 1000;

struct Spawned {
  pid_t pid = 0;
  int pidfd = -1;
};

}  // namespace

// One fork server process.
struct ReaderService::Server {
  uint64_t generation = 0;
  pid_t pid = 0;
  Fd control;  // the server's end of the control socket
  Fd pidfd;    // of the fork server, to wait for it and kill it
  // Started the fork server and waits for its end. The fork server's
  // PR_SET_PDEATHSIG fires when the thread that started it ends, so that
  // thread must live as long as the fork server and not be some caller's.
  std::thread keeper;
};

ForkedChild::~ForkedChild() {
  if (!ended_) Kill();
}

void ForkedChild::Kill() const {
  if (pidfd_.get() >= 0) PidfdKill(pidfd_.get());
}

std::optional<int> ForkedChild::Wait(int timeout_ms) {
  auto receive = [this](int ms) -> std::optional<int> {
    ForkReply reply;
    if (!ReceiveForkReply(reply_.get(), ms, reply)) return std::nullopt;
    if (reply.pidfd >= 0) Fd stray(reply.pidfd);
    if (reply.kind != ReplyKind::kEnded) return std::nullopt;
    ended_ = true;
    return reply.value;
  };
  if (std::optional<int> status = receive(timeout_ms)) return status;
  Kill();
  return receive(kReportAfterKillMilliseconds);
}

ReaderService::ReaderService(std::string reader_path)
    : reader_path_(reader_path.empty() ? DefaultReaderPath() : std::move(reader_path)) {}

ReaderService::~ReaderService() {
  std::lock_guard<std::mutex> lock(mu_);
  Stop();
}

pid_t ReaderService::fork_server_pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return server_ ? server_->pid : 0;
}

base::Status ReaderService::Launch() {
  if (reader_path_.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return ReaderFailure("connect fork server: " + base::ErrnoCause(errno));
  }
  auto server = std::make_unique<Server>();
  server->control.Reset(pair[0]);
  Fd theirs(pair[1]);
  struct timeval send_timeout = {0, kSendTimeoutMilliseconds * 1000};
  ::setsockopt(server->control.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  std::promise<base::Result<Spawned>> promise;
  std::future<base::Result<Spawned>> spawned = promise.get_future();
  server->keeper = std::thread(
      [path = reader_path_, input = theirs.get(), promise = std::move(promise)]() mutable {
        base::Result<pid_t> pid = SpawnReader(path, kServeFlag, input, -1, /*bind_now=*/true);
        if (!pid.ok()) {
          promise.set_value(pid.status());
          return;
        }
        // Opened before the process can be reaped, so it is this process's.
        int pidfd = PidfdOpen(*pid);
        int err = errno;
        if (pidfd < 0) ::kill(*pid, SIGKILL);
        promise.set_value(pidfd >= 0 ? base::Result<Spawned>(Spawned{*pid, pidfd})
                                     : ReaderFailure("watch fork server: " + base::ErrnoCause(err)));
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      });
  base::Result<Spawned> started = spawned.get();
  theirs.Close();
  if (!started.ok()) {
    server->keeper.join();
    return started.status();
  }
  server->pid = started->pid;
  server->pidfd.Reset(started->pidfd);
  server->generation = ++generation_;
  server_ = std::move(server);
  return {};
}

void ReaderService::Stop() {
  if (!server_) return;
  // End of file on its control socket ends the fork server.
  server_->control.Close();
  struct pollfd p = {server_->pidfd.get(), POLLIN, 0};
  int ended;
  do {
    ended = ::poll(&p, 1, kStopGraceMilliseconds);
  } while (ended < 0 && errno == EINTR);
  if (ended <= 0) PidfdKill(server_->pidfd.get());
  server_->keeper.join();
  server_.reset();
}

base::Result<ForkedChild> ReaderService::Start(int document_fd, const ChildLimits& limits) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return ReaderFailure("connect fork server: " + base::ErrnoCause(errno));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A fork server that has died since the last document shows itself by
    // refusing the request; one new start is worth it.
    for (int attempt = 0;; ++attempt) {
      if (!server_) {
        if (base::Status launched = Launch(); !launched.ok()) return launched;
      }
      int err = SendForkRequest(server_->control.get(), document_fd, theirs.get(), limits);
      if (err == 0) break;
      Stop();
      if (attempt == 1) return ReaderFailure("send to fork server: " + base::ErrnoCause(err));
    }
    generation = server_->generation;
  }
  theirs.Close();

  ForkReply reply;
  if (ReceiveForkReply(ours.get(), kAnswerMilliseconds, reply)) {
    if (reply.kind == ReplyKind::kStarted) return ForkedChild(Fd(reply.pidfd), std::move(ours));
    if (reply.kind == ReplyKind::kForkFailed) {
      return ReaderFailure("fork reader: " + base::ErrnoCause(reply.value));
    }
  }
  // Dead or stuck: the next document gets a new fork server.
  std::lock_guard<std::mutex> lock(mu_);
  if (server_ && server_->generation == generation) Stop();
  return ReaderFailure("no answer from the fork server");
}

}  // namespace quorvel::pdf
