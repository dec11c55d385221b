// quorvel-pdf-reader: reads one PDF document from standard input and writes
// the plain text of its pages to standard output in the record format of
// pdf/reader_protocol.h.
//
//   quorvel-pdf-reader [--max-output=BYTES]
//   quorvel-pdf-reader --serve
//
// With --serve it is the fork server of pdf/fork_server.h: it reads no
// document itself but forks a child per request, which runs the same
// one-document code as the first form.
//
// The server starts one such process per document so that a fault deep in
// the PDF library (a crash, runaway memory or a loop) ends this process and
// never the server; the server also sets its CPU-time and address-space
// limits and kills it at its deadline. Diagnostics of the library are
// silenced; standard error is not part of the protocol.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "pdf/fork_server.h"
#include "pdf/reader.h"
#include "pdf/reader_document.h"

int main(int argc, char** argv) {
  // No core files from a crash, and no orphan when the server dies.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  quorvel::pdf::SilenceLibrary();

  size_t max_output = quorvel::pdf::kDefaultMaxOutputBytes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    constexpr std::string_view kMaxOutput = "--max-output=";
    if (arg == quorvel::pdf::kServeFlag && argc == 2) {
      quorvel::pdf::WarmUp();
      return quorvel::pdf::ServeForkRequests(STDIN_FILENO, quorvel::pdf::ReadOneDocument);
    } else if (arg.substr(0, kMaxOutput.size()) == kMaxOutput) {
      max_output = std::strtoull(argv[i] + kMaxOutput.size(), nullptr, 10);
    } else {
      return 2;
    }
  }
  // Skips the library's teardown: the records are out, nothing else matters.
  std::_Exit(quorvel::pdf::ReadOneDocument(max_output));
}
