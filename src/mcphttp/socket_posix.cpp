#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "mcphttp/socket_os.h"

namespace quorvel::mcphttp {

bool PeerConnected(MHD_socket s) {
  if (s == MHD_INVALID_SOCKET) return false;
  pollfd p = {s, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return true;  // nothing to tell
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
  // Readable: either the next request of a pipelining client, or the end.
  char byte;
  ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void ShutdownSocket(MHD_socket s) {
  if (s != MHD_INVALID_SOCKET) ::shutdown(s, SHUT_RDWR);
}

void CloseSocket(MHD_socket s) {
  if (s != MHD_INVALID_SOCKET) ::close(s);
}

// The stop signals are blocked in every thread and taken by sigwait.
void PrepareForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

}  // namespace quorvel::mcphttp
