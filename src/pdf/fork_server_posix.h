// The fork server of the PDF reader: one long-lived reader process that has
// loaded the PDF library and forks a fresh child for every document, so a
// document costs a fork instead of an exec and the loading of some thirty
// shared libraries.
//
// The server process (reader_service_posix.cpp) talks to the fork server
// over a SOCK_SEQPACKET control socket, the fork server's standard input.
// Each request is one message holding the child's limits and carrying two
// descriptors: the document socket, which becomes the child's standard
// input and output, and a reply socket (SOCK_SEQPACKET) of the request's
// own. On the reply socket
// the fork server answers with a kStarted reply carrying a pidfd of the
// child (or a kForkFailed reply), and later with a kEnded reply holding the
// child's wait status; then it closes the reply socket.
//
// The fork server never reads a requested document itself (at start it
// opens only a fixed document of its own, see reader_document.h): a fault
// of the PDF library ends only the child. It exits when its control socket
// closes (the server is gone), killing and reaping the children it still
// has.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "pdf/reader_process.h"
#include "pdf/serve.h"

namespace quorvel::pdf {

// Serves fork requests on `control` until it closes; the caller is the
// reader process started with kServeFlag (ServeDocuments). Each child
// applies its limits (RLIMIT_CPU, RLIMIT_AS), keeps only descriptors 0, 1
// (the document socket) and 2 (/dev/null), runs `read_document` and exits
// with its status. Returns the process's exit status.
int ServeForkRequests(int control, ReadDocumentFn read_document);

// ---- the server's side of the exchange

enum class ReplyKind : uint32_t { kStarted = 1, kForkFailed = 2, kEnded = 3 };

struct ForkReply {
  ReplyKind kind = ReplyKind::kEnded;
  int32_t value = 0;  // kStarted: child pid; kForkFailed: errno; kEnded: wait status
  int pidfd = -1;     // kStarted: the child's pidfd, now owned by the receiver
};

// Sends one request. Returns 0 or the errno of the failure (EPIPE: the fork
// server has gone; EAGAIN: it has not read its requests for the socket's
// send timeout). Never raises SIGPIPE.
int SendForkRequest(int control, int document_fd, int reply_fd, const ReaderLimits& limits);

// Receives one reply from `reply_fd`, waiting at most `timeout_ms` (-1:
// without end). Returns false on end-of-file, timeout or a message that does
// not decode; any descriptor of such a message is closed.
bool ReceiveForkReply(int reply_fd, int timeout_ms, ForkReply& reply);

}  // namespace quorvel::pdf
