// quorvel-pdf-reader.exe: the PDF reader process on Windows (see
// reader_main.cpp for the POSIX form).
//
//   quorvel-pdf-reader [--max-output=BYTES]   reads a document from standard input
//   quorvel-pdf-reader --serve                 loads the PDF library, then waits
//                                              for a hand-over (helper_windows.h)
//
// The server starts readers in the second form ahead of the documents, each
// inside a job object that limits it. Diagnostics of the library are
// silenced; standard error is not part of the protocol.
#include <cstdlib>
#include <string_view>

#include "pdf/helper_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_document.h"

int main(int argc, char** argv) {
  quorvel::pdf::PrepareReaderProcess();
  quorvel::pdf::SilenceLibrary();

  size_t max_output = quorvel::pdf::kDefaultMaxOutputBytes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    constexpr std::string_view kMaxOutput = "--max-output=";
    if (arg == quorvel::pdf::kServeFlag && argc == 2) {
      quorvel::pdf::WarmUp();
      std::_Exit(quorvel::pdf::ServeOneDocument(quorvel::pdf::ReadOneDocument));
    } else if (arg.substr(0, kMaxOutput.size()) == kMaxOutput) {
      max_output = std::strtoull(argv[i] + kMaxOutput.size(), nullptr, 10);
    } else {
      return 2;
    }
  }
  // Skips the library's teardown: the records are out, nothing else matters.
  std::_Exit(quorvel::pdf::ReadOneDocument(max_output));
}
