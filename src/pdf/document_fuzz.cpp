// Document bytes through ExtractText as the page reader calls it: each
// document is read by a child of the reader's fork server, under the default
// limits. Whatever the document, the call ends with the pages' text or with
// one of the reader's errors, and the text keeps the record rules.
//
// The readers are built like everything else here, so in a fuzz build they
// run under AddressSanitizer: their reports go to files of the temporary
// folder named after this process, and a report found after a document
// fails the run with its text. A fault
// of the PDF library itself only ends the child: that is the isolation at
// work, and it is reported the same way so that it is seen.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/reader.h"
#include "pdf/reader_service.h"
#include "unicode/unicode.h"

namespace {

using namespace quorvel;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string LogPrefix() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return (dir / ("quorvel-pdf-reader-asan-" + std::to_string(::getpid()))).string();
}

void RemoveReaderReports() {
  std::filesystem::path prefix = LogPrefix();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(prefix.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix.filename().string())) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// Options of the readers' sanitizer; set before the fork server starts, so
// they reach only the readers. Reports of an earlier run are dropped.
const pdf::ReaderOptions& Options() {
  static const pdf::ReaderOptions* options = [] {
    RemoveReaderReports();
    std::string asan = "log_path=" + LogPrefix() + ":detect_leaks=0:allocator_may_return_null=1";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    auto* o = new pdf::ReaderOptions;
    o->service = std::make_shared<pdf::ReaderService>(QUORVEL_PDF_READER);
    return o;
  }();
  return *options;
}

// Fails the run when a reader left a sanitizer report.
void CheckReaderReports() {
  std::filesystem::path prefix = LogPrefix();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(prefix.parent_path(), ec)) {
    if (!entry.path().filename().string().starts_with(prefix.filename().string())) continue;
    std::ifstream in(entry.path());
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "reader report %s:\n%s\n", entry.path().c_str(), report.c_str());
    std::abort();
  }
}

bool KnownError(std::string_view message) {
  return message == "not a PDF file or damaged document" ||
         message == "document is encrypted and needs a password" ||
         message.starts_with("PDF parser failed: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  base::CancelToken never;
  auto got = pdf::ExtractText(never, document, Options());
  if (got.ok()) {
    int64_t last = 0;
    for (const pdf::PageText& page : got->pages) {
      Check(page.number > last && page.number <= got->page_count);
      Check(unicode::IsValidUtf8(page.text));
      last = page.number;
    }
  } else {
    if (!KnownError(got.status().message())) {
      std::fprintf(stderr, "unexpected error: %s\n", got.status().message().c_str());
      std::abort();
    }
  }
  CheckReaderReports();
  return 0;
}
