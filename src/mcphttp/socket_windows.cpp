#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "mcphttp/socket_os.h"

namespace quorvel::mcphttp {
namespace {

// Set by the console handler; WaitForStopSignal waits on it.
HANDLE StopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(StopEvent());
      // For a closing console Windows ends the process once this returns;
      // the time it allows is spent letting calls finish.
      if (type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool PeerConnected(MHD_socket s) {
  if (s == MHD_INVALID_SOCKET) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval now = {0, 0};
  int ready = ::select(0, &readable, nullptr, nullptr, &now);
  if (ready <= 0) return ready == 0;
  char byte;
  int n = ::recv(s, &byte, 1, MSG_PEEK);
  return n > 0 || (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK);
}

base::Status ToSockaddr(const ListenAddress& address, sockaddr_storage* storage, socklen_t* length) {
  std::memset(storage, 0, sizeof(*storage));
  auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
  if (::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(address.port));
    *length = sizeof(sockaddr_in);
    return {};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(storage);
  if (::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(address.port));
    *length = sizeof(sockaddr_in6);
    return {};
  }
  return base::Status::Error("-http address " + base::Quote(address.host) + " is not an IP address");
}

void ShutdownSocket(MHD_socket s) {
  if (s != MHD_INVALID_SOCKET) ::shutdown(s, SD_BOTH);
}

void CloseSocket(MHD_socket s) {
  if (s != MHD_INVALID_SOCKET) ::closesocket(s);
}

void PrepareForStopSignal() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopSignal() { WaitForSingleObject(StopEvent(), INFINITE); }

}  // namespace quorvel::mcphttp
