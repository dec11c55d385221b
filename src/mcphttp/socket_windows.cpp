#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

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
