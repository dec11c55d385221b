// The fork server of the PDF reader: one long-lived reader process that has
// loaded the PDF library and forks a fresh child for every document, so a
// document costs a fork instead of an exec and the loading of some thirty
// shared libraries.
//
// The server process (see reader_service.h) talks to the fork server over a
// SOCK_SEQPACKET control socket, the fork server's standard input. Each
// request is one message holding the child's limits and carrying two
// descriptors: the
// document socket, which becomes the child's standard input and output, and
// a reply socket (SOCK_SEQPACKET) of the request's own. On the reply socket
// the fork server answers with a kStarted reply carrying a pidfd of the
// child (or a kForkFailed reply), and later with a kEnded reply holding the
// child's wait status; then it closes the reply socket.
//
// The fork server never reads a requested document itself (at start it
// opens only a fixed document of its own, see reader_main.cpp): a fault of
// the PDF library ends only the child. It exits when its control socket closes (the server
// is gone), killing and reaping the children it still has.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quorvel::pdf {

// Command-line switch that makes a reader serve fork requests on its
// standard input instead of reading one document.
inline constexpr const char* kServeFlag = "--serve";

// Limits of the child that reads one document.
struct ChildLimits {
  uint32_t cpu_seconds = 0;          // RLIMIT_CPU; 0: none
  uint64_t address_space_bytes = 0;  // RLIMIT_AS; 0: none
  uint64_t max_output_bytes = 0;     // the bound the child's output keeps
};

// The one-document code of a reader: reads the document from standard
// input, writes its records to standard output and returns the exit status.
using ReadDocumentFn = int (*)(size_t max_output_bytes);

// Serves fork requests on `control` until it closes; the caller is the
// reader process started with kServeFlag. Each child applies its limits,
// keeps only descriptors 0, 1 (the document socket) and 2 (/dev/null), runs
// `read_document` and exits with its status. Returns the process's exit
// status.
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
int SendForkRequest(int control, int document_fd, int reply_fd, const ChildLimits& limits);

// Receives one reply from `reply_fd`, waiting at most `timeout_ms` (-1:
// without end). Returns false on end-of-file, timeout or a message that does
// not decode; any descriptor of such a message is closed.
bool ReceiveForkReply(int reply_fd, int timeout_ms, ForkReply& reply);

}  // namespace quorvel::pdf
