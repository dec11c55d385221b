// The reader process's side on POSIX systems: started with kServeFlag, it is
// the fork server (fork_server_posix.h).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "pdf/fork_server_posix.h"
#include "pdf/serve.h"

namespace quorvel::pdf {

void PrepareReaderProcess() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
}

int ServeDocuments(ReadDocumentFn read_document) { return ServeForkRequests(STDIN_FILENO, read_document); }

}  // namespace quorvel::pdf
