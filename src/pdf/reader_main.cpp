// quorvel-pdf-reader: reads one PDF document from standard input and writes
// the plain text of its pages to standard output in the record format of
// pdf/reader_protocol.h.
//
//   quorvel-pdf-reader [--max-output=BYTES]   reads a document from standard input
//   quorvel-pdf-reader --serve                 loads the PDF library, then serves
//                                              documents (pdf/serve.h)
//
// With --serve it is, on POSIX systems, the fork server of
// pdf/fork_server_posix.h, which forks a child per document; on Windows a
// reader started ahead of its document, which waits for the hand-over
// (pdf/handover_windows.h). Either way the one-document code is the same.
//
// The server gives every document a process of its own so that a fault
// deep in the PDF library (a crash, runaway memory or a loop) ends this
// process and never the server; it also limits the process's CPU time and
// memory and kills it at its deadline. Diagnostics of the library are
// silenced; standard error is not part of the protocol.
#include <cstdlib>
#include <string_view>

#include "pdf/reader.h"
#include "pdf/reader_document.h"
#include "pdf/serve.h"

int main(int argc, char** argv) {
  quorvel::pdf::PrepareReaderProcess();
  quorvel::pdf::SilenceLibrary();

  size_t max_output = quorvel::pdf::kDefaultMaxOutputBytes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    constexpr std::string_view kMaxOutput = "--max-output=";
    if (arg == quorvel::pdf::kServeFlag && argc == 2) {
      quorvel::pdf::WarmUp();
      // Ends without the library's teardown on every platform, as after a
      // document: nothing is left to write, and the fork server's children
      // or the handed-over document are done.
      std::_Exit(quorvel::pdf::ServeDocuments(quorvel::pdf::ReadOneDocument));
    } else if (arg.substr(0, kMaxOutput.size()) == kMaxOutput) {
      max_output = std::strtoull(argv[i] + kMaxOutput.size(), nullptr, 10);
    } else {
      return 2;
    }
  }
  // Skips the library's teardown: the records are out, nothing else matters.
  std::_Exit(quorvel::pdf::ReadOneDocument(max_output));
}
