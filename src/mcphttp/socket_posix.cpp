#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

base::Status ToSockaddr(const ListenAddress& address, sockaddr_storage* storage, socklen_t* length) {
  std::memset(storage, 0, sizeof(*storage));
  auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
  if (::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(address.port));
    *length = sizeof(sockaddr_in);
    return {};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(storage);
  if (::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(address.port));
    *length = sizeof(sockaddr_in6);
    return {};
  }
  return base::Status::Error("-http address " + base::Quote(address.host) + " is not an IP address");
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
