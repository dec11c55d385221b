// The reader process's own side of the platform (reader_main.cpp and the
// test's stand-in reader run it): its set-up before anything else, and what
// a reader started with kServeFlag does. On POSIX systems that reader is the
// fork server (fork_server_posix.cpp), which forks a child per document; on
// Windows it reads the one document handed over to it after its limits
// (serve_windows.cpp).
#pragma once

#include <cstddef>

namespace quorvel::pdf {

// Command-line switch that makes a reader serve documents as above instead
// of reading a bare one from its standard input.
inline constexpr const char* kServeFlag = "--serve";

// The one-document code of a reader: reads the document from standard
// input, writes its records to standard output and returns the exit status.
using ReadDocumentFn = int (*)(size_t max_output_bytes);

// Sets up a reader process before it does anything else. POSIX: no core
// dumps, and no orphan when the server dies. Windows: binary standard input
// and output, no error dialogs, and a crash (an unhandled exception) or
// abort() ends the process at once with the exception's code or kAbortExit,
// so that the server can tell what happened.
void PrepareReaderProcess();

// The reader started with kServeFlag: serves documents with
// `read_document` until the server lets go of it. Returns the process's
// exit status; the caller ends the process with it.
int ServeDocuments(ReadDocumentFn read_document);

}  // namespace quorvel::pdf
