// The one-document code of quorvel-pdf-reader, which every platform's form
// of the reader runs: reads a PDF document from standard input with the PDF
// library and writes the text of its pages to standard output in the record
// format of pdf/reader_protocol.h, never more than its output bound.
#pragma once

#include <cstddef>

namespace quorvel::pdf {

// Silences the diagnostics of the PDF library; standard error is not part
// of the protocol.
void SilenceLibrary();

// Builds the library's global state once, before any requested document,
// so that the readers started from this process inherit it instead of each
// building it again: the global parameters with their character tables
// (they live as long as some document does, hence a built-in document kept
// open) and the UTF-16 converter. Without this every reader would spend
// some 4 ms building them. The built-in document is the only one read here
// before a requested one.
void WarmUp();

// Reads the document from standard input and writes its records to
// standard output, at most `max_output` bytes. Returns the exit status: 2
// when `max_output` is below kMinMaxOutputBytes, else 0 (a document that
// fails is reported in the records).
int ReadOneDocument(size_t max_output);

}  // namespace quorvel::pdf
