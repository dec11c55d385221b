// The operating system's side of the daemon (socket_posix.cpp,
// socket_windows.cpp): sockets and the signals that stop the server.
#pragma once

#include <microhttpd.h>

#include "base/status.h"
#include "mcphttp/daemon.h"

namespace quorvel::mcphttp {

// Whether the peer of connected socket `s` is still there: false once it has
// closed or reset the connection. Data waiting to be read counts as there.
bool PeerConnected(MHD_socket s);

// Ends both directions of connected socket `s` without closing it: the
// thread serving it reads the end and closes the connection itself.
void ShutdownSocket(MHD_socket s);

// Closes a socket libmicrohttpd handed over (the listener after quiescing).
void CloseSocket(MHD_socket s);

}  // namespace quorvel::mcphttp
