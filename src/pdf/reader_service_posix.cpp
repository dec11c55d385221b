// The reader service on POSIX systems: the server's end of the fork server
// (fork_server_posix.h). It starts the fork server on the first document,
// starts a new one when the old one has died, and stops it when destroyed.
// Each document still gets a process of its own, a child of the fork
// server, with the same limits as a one-shot reader; the fork server only
// saves the loading of the PDF library.
#include "pdf/reader_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "pdf/fork_server_posix.h"
#include "pdf/process_posix.h"
#include "pdf/reader.h"
#include "pdf/serve.h"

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

// A child of the fork server reading one document. The fork server reaps
// it and reports its end on the request's reply socket. Destroying it kills
// the child (harmless when it has ended).
class ForkedReader final : public SocketReader {
 public:
  ForkedReader(Fd document, Fd pidfd, Fd reply)
      : SocketReader(std::move(document)), pidfd_(std::move(pidfd)), reply_(std::move(reply)) {}
  ~ForkedReader() override {
    if (!ended_) Kill();
  }

  // Never hits another process, even after the child has been reaped.
  void Kill() override {
    if (pidfd_.get() >= 0) PidfdKill(pidfd_.get());
  }

  // nullopt when the fork server did not report the end (it has died).
  std::optional<ReaderEnd> Wait(Clock::time_point deadline) override {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::optional<int> status = Report(static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
    if (!status) {
      Kill();
      status = Report(kReportAfterKillMilliseconds);
    }
    if (!status) return std::nullopt;
    return EndOf(*status);
  }

 private:
  // The wait status the fork server reports within `timeout_ms`.
  std::optional<int> Report(int timeout_ms) {
    ForkReply reply;
    if (!ReceiveForkReply(reply_.get(), timeout_ms, reply)) return std::nullopt;
    if (reply.pidfd >= 0) Fd stray(reply.pidfd);
    if (reply.kind != ReplyKind::kEnded) return std::nullopt;
    ended_ = true;
    return reply.value;
  }

  Fd pidfd_;
  Fd reply_;  // where the fork server reports the child's end
  bool ended_ = false;
};

// One fork server process.
struct Server {
  uint64_t generation = 0;
  pid_t pid = 0;
  Fd control;  // the server's end of the control socket
  Fd pidfd;    // of the fork server, to wait for it and kill it
  // Started the fork server and waits for its end. The fork server's
  // PR_SET_PDEATHSIG fires when the thread that started it ends, so that
  // thread must live as long as the fork server and not be some caller's.
  std::thread keeper;
};

}  // namespace

struct ReaderService::State {
  explicit State(const std::string& path) : reader_path(path) {}
  ~State() {
    std::lock_guard<std::mutex> lock(mu);
    Stop();
  }

  base::Status Launch();  // requires mu
  void Stop();            // requires mu

  const std::string& reader_path;
  mutable std::mutex mu;
  std::unique_ptr<Server> server;  // guarded by mu; null: none running
  uint64_t generation = 0;         // guarded by mu; counts fork servers started
};

base::Status ReaderService::State::Launch() {
  if (reader_path.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return ReaderFailure("connect fork server: " + base::ErrnoCause(errno));
  }
  auto started_server = std::make_unique<Server>();
  started_server->control.Reset(pair[0]);
  Fd theirs(pair[1]);
  struct timeval send_timeout = {0, kSendTimeoutMilliseconds * 1000};
  ::setsockopt(started_server->control.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  std::promise<base::Result<Spawned>> promise;
  std::future<base::Result<Spawned>> spawned = promise.get_future();
  started_server->keeper = std::thread(
      [path = reader_path, input = theirs.get(), promise = std::move(promise)]() mutable {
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
    started_server->keeper.join();
    return started.status();
  }
  started_server->pid = started->pid;
  started_server->pidfd.Reset(started->pidfd);
  started_server->generation = ++generation;
  server = std::move(started_server);
  return {};
}

void ReaderService::State::Stop() {
  if (!server) return;
  // End of file on its control socket ends the fork server.
  server->control.Close();
  struct pollfd p = {server->pidfd.get(), POLLIN, 0};
  int ended;
  do {
    ended = ::poll(&p, 1, kStopGraceMilliseconds);
  } while (ended < 0 && errno == EINTR);
  if (ended <= 0) PidfdKill(server->pidfd.get());
  server->keeper.join();
  server.reset();
}

ReaderService::ReaderService(std::string reader_path)
    : reader_path_(reader_path.empty() ? DefaultReaderPath() : std::move(reader_path)),
      state_(std::make_unique<State>(reader_path_)) {}

// Stops the fork server; its children die with it.
ReaderService::~ReaderService() = default;

uint64_t ReaderService::ready_pid() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->server ? static_cast<uint64_t>(state_->server->pid) : 0;
}

base::Result<std::unique_ptr<ReaderProcess>> ReaderService::Take(const ReaderLimits& limits) {
  int document[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, document) != 0) {
    return ReaderFailure("connect reader: " + base::ErrnoCause(errno));
  }
  Fd document_ours(document[0]);
  Fd document_theirs(document[1]);
  int reply[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply) != 0) {
    return ReaderFailure("connect fork server: " + base::ErrnoCause(errno));
  }
  Fd reply_ours(reply[0]);
  Fd reply_theirs(reply[1]);
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // A fork server that has died since the last document shows itself by
    // refusing the request; one new start is worth it.
    for (int attempt = 0;; ++attempt) {
      if (!state_->server) {
        if (base::Status launched = state_->Launch(); !launched.ok()) return launched;
      }
      int err = SendForkRequest(state_->server->control.get(), document_theirs.get(), reply_theirs.get(), limits);
      if (err == 0) break;
      state_->Stop();
      if (attempt == 1) return ReaderFailure("send to fork server: " + base::ErrnoCause(err));
    }
    generation = state_->server->generation;
  }
  document_theirs.Close();
  reply_theirs.Close();

  ForkReply answer;
  if (ReceiveForkReply(reply_ours.get(), kAnswerMilliseconds, answer)) {
    if (answer.kind == ReplyKind::kStarted) {
      return std::unique_ptr<ReaderProcess>(
          std::make_unique<ForkedReader>(std::move(document_ours), Fd(answer.pidfd), std::move(reply_ours)));
    }
    if (answer.kind == ReplyKind::kForkFailed) {
      return ReaderFailure("fork reader: " + base::ErrnoCause(answer.value));
    }
  }
  // Dead or stuck: the next document gets a new fork server.
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->server && state_->server->generation == generation) state_->Stop();
  return ReaderFailure("no answer from the fork server");
}

}  // namespace quorvel::pdf
