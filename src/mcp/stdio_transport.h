// The stdio transport: newline-delimited JSON-RPC 2.0 on a pair of file
// descriptors (stdin/stdout in production), each line handed to a Session.
// Lines read may end in "\n" or "\r\n"; blank lines are skipped; an
// unterminated last line counts. Only protocol lines are written to the
// output, one whole line per message.
//
// The platform's part lives in stdio_transport_<platform>.cpp.
#pragma once

#include "base/status.h"
#include "mcp/server.h"
#include "memory/budget.h"

namespace quorvel::mcp {

// Serves `server` until end of input (ok, after cancelling and awaiting
// running calls) or until a read failure, undecodable input, a message longer
// than kMaxMessageBytes or a write failure (an error whose message describes
// it); fails at once when server.Check does. Writes only protocol lines to
// out_fd. On POSIX the process must ignore SIGPIPE, so that a closed output
// shows as a write failure. On Windows the descriptors are the C runtime's,
// switched to binary mode: lines end in "\n" alone. With `memory`, each line
// takes its MessageCost from it first (see Session).
base::Status ServeStdio(const Server& server, int in_fd, int out_fd, memory::Budget* memory = nullptr);

}  // namespace quorvel::mcp
