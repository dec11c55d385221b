#include "pdf/fork_server_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pdf/process_posix.h"

namespace quorvel::pdf {

namespace {

// The fixed-size bodies of the messages. Both ends come from one build, so
// the layout is the compiler's; the magic number catches a stray writer.
constexpr uint32_t kRequestMagic = 0x51504446;
struct RequestWire {
  uint32_t magic = kRequestMagic;
  uint32_t cpu_seconds = 0;
  uint64_t address_space_bytes = 0;
  uint64_t max_output_bytes = 0;
};
struct ReplyWire {
  uint32_t kind = 0;
  int32_t value = 0;
};

// Exit status of a child whose set-up failed before it read anything.
constexpr int kChildSetupFailed = 127;

// Room for the two descriptors of a request.
union FdControl {
  char buffer[CMSG_SPACE(sizeof(int) * 2)];
  struct cmsghdr align;
};

// Sends `body` with the `nfds` descriptors of `fds` attached.
ssize_t SendWithFd(int socket, const void* body, size_t size, const int* fds, size_t nfds, int flags) {
  struct iovec iov = {const_cast<void*>(body), size};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  FdControl control;
  if (nfds > 0) {
    std::memset(&control, 0, sizeof control);
    msg.msg_control = control.buffer;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * nfds);
  }
  ssize_t n;
  do {
    n = ::sendmsg(socket, &msg, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Receives one message into `body` and the descriptors that came with it
// (close-on-exec). Returns what recvmsg returned.
ssize_t ReceiveWithFds(int socket, void* body, size_t size, std::vector<int>& fds) {
  struct iovec iov = {body, size};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  FdControl control;
  msg.msg_control = control.buffer;
  msg.msg_controllen = sizeof control.buffer;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  // A message cut short is no message.
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    for (int fd : fds) ::close(fd);
    fds.clear();
    errno = EMSGSIZE;
    return -1;
  }
  return n;
}

void SendReply(int reply, ReplyKind kind, int32_t value, int pidfd = -1) {
  ReplyWire wire{static_cast<uint32_t>(kind), value};
  // A server that has stopped listening (it gave up on the document) is
  // no error of ours.
  SendWithFd(reply, &wire, sizeof wire, &pidfd, pidfd >= 0 ? 1 : 0, MSG_DONTWAIT);
}

// The child's side of a fork: from here on only this document matters.
[[noreturn]] void RunChild(pid_t fork_server, int document, int devnull, const ReaderLimits& limits,
                           ReadDocumentFn read_document) {
  // Dies with the fork server, and checks that it has not died already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != fork_server) {
    ::_exit(kChildSetupFailed);
  }
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (::dup2(document, STDIN_FILENO) < 0 || ::dup2(document, STDOUT_FILENO) < 0 ||
      ::dup2(devnull, STDERR_FILENO) < 0) {
    ::_exit(kChildSetupFailed);
  }
  // Neither the control socket nor the other documents' descriptors.
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kChildSetupFailed);

  struct rlimit none = {0, 0};
  bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  if (limited && limits.cpu_seconds > 0) {
    // SIGXCPU at the soft limit, SIGKILL one second later.
    struct rlimit cpu = {limits.cpu_seconds, limits.cpu_seconds + rlim_t{1}};
    limited = ::setrlimit(RLIMIT_CPU, &cpu) == 0;
  }
  if (limited && limits.address_space_bytes > 0) {
    struct rlimit as = {limits.address_space_bytes, limits.address_space_bytes};
    limited = ::setrlimit(RLIMIT_AS, &as) == 0;
  }
  if (!limited) ::_exit(kChildSetupFailed);
  sigset_t none_blocked;
  sigemptyset(&none_blocked);
  ::sigprocmask(SIG_SETMASK, &none_blocked, nullptr);
  ::_exit(read_document(static_cast<size_t>(limits.max_output_bytes)));
}

struct Running {
  pid_t pid;
  int pidfd;
  int reply;
};

// Starts the child of one request and answers on its reply socket.
void Fork(int document, int reply, int devnull, const ReaderLimits& limits, ReadDocumentFn read_document,
          std::vector<Running>& children) {
  pid_t self = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) RunChild(self, document, devnull, limits, read_document);
  int err = errno;
  // The document socket is the child's alone: the server sees its end when
  // the child ends.
  ::close(document);
  if (pid < 0) {
    SendReply(reply, ReplyKind::kForkFailed, err);
    ::close(reply);
    return;
  }
  // The child is not reaped before this, so the pidfd is the child's.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SendReply(reply, ReplyKind::kForkFailed, err);
    ::close(reply);
    return;
  }
  ReplyWire wire{static_cast<uint32_t>(ReplyKind::kStarted), pid};
  if (SendWithFd(reply, &wire, sizeof wire, &pidfd, 1, MSG_DONTWAIT) < 0) {
    // Nobody waits for this document any more.
    PidfdKill(pidfd);
  }
  children.push_back({pid, pidfd, reply});
}

// Handles one message of the control socket. False when the socket has
// closed: the server is gone.
bool Accept(int control, int devnull, ReadDocumentFn read_document, std::vector<Running>& children) {
  RequestWire request;
  std::vector<int> fds;
  ssize_t n = ReceiveWithFds(control, &request, sizeof request, fds);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EMSGSIZE;
  if (static_cast<size_t>(n) != sizeof request || request.magic != kRequestMagic || fds.size() != 2) {
    for (int fd : fds) ::close(fd);
    return true;
  }
  ReaderLimits limits{request.cpu_seconds, request.address_space_bytes, request.max_output_bytes};
  Fork(fds[0], fds[1], devnull, limits, read_document, children);
  return true;
}

// Reaps the child if it has ended and reports its wait status. True when
// it is gone.
bool ReapEnded(Running& child) {
  int status = 0;
  pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  if (r == child.pid) SendReply(child.reply, ReplyKind::kEnded, status);
  ::close(child.reply);
  ::close(child.pidfd);
  return true;
}

}  // namespace

int ServeForkRequests(int control, ReadDocumentFn read_document) {
  // Dies with the server; the end of the control socket covers the rest.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) return 1;
  std::vector<Running> children;
  std::vector<struct pollfd> polled;
  while (true) {
    polled.assign(1, {control, POLLIN, 0});
    for (const Running& c : children) polled.push_back({c.pidfd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A pidfd turns readable when its process ends.
    for (size_t i = children.size(); i-- > 0;) {
      if (polled[i + 1].revents != 0 && ReapEnded(children[i])) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (polled[0].revents != 0 && !Accept(control, devnull, read_document, children)) break;
  }
  for (Running& c : children) {
    PidfdKill(c.pidfd);
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(c.reply);
    ::close(c.pidfd);
  }
  ::close(devnull);
  return 0;
}

int SendForkRequest(int control, int document_fd, int reply_fd, const ReaderLimits& limits) {
  RequestWire request;
  request.cpu_seconds = limits.cpu_seconds;
  request.address_space_bytes = limits.address_space_bytes;
  request.max_output_bytes = limits.max_output_bytes;
  int fds[2] = {document_fd, reply_fd};
  return SendWithFd(control, &request, sizeof request, fds, 2, 0) < 0 ? errno : 0;
}

bool ReceiveForkReply(int reply_fd, int timeout_ms, ForkReply& reply) {
  struct pollfd p = {reply_fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  ReplyWire wire;
  std::vector<int> fds;
  ssize_t n = ReceiveWithFds(reply_fd, &wire, sizeof wire, fds);
  bool started = n == static_cast<ssize_t>(sizeof wire) &&
                 wire.kind == static_cast<uint32_t>(ReplyKind::kStarted);
  bool well_formed = n == static_cast<ssize_t>(sizeof wire) &&
                     (started ? fds.size() == 1
                              : fds.empty() && (wire.kind == static_cast<uint32_t>(ReplyKind::kForkFailed) ||
                                                wire.kind == static_cast<uint32_t>(ReplyKind::kEnded)));
  if (!well_formed) {
    for (int fd : fds) ::close(fd);
    return false;
  }
  reply.kind = static_cast<ReplyKind>(wire.kind);
  reply.value = wire.value;
  reply.pidfd = started ? fds[0] : -1;
  return true;
}

}  // namespace quorvel::pdf
