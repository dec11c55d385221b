#include "pdf/reader_document.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "pdf/library_text.h"
#include "pdf/reader.h"
#include "pdf/reader_protocol.h"

namespace quorvel::pdf {

namespace {

// Writes all of `data` to standard output; false when the server has gone.
bool WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadInput(std::string& body, size_t max_bytes) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (body.size() + static_cast<size_t>(n) > max_bytes) return false;
    body.append(buffer, static_cast<size_t>(n));
  }
}

// The longest prefix of `text` of at most `max` bytes that ends on a
// character boundary.
std::string_view CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void Silence(const std::string&, void*) {}

// Reads the document and streams its records. `budget` is what page records
// may use of the output bound.
void Extract(const std::string& body, size_t budget) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(body.data(), static_cast<int>(body.size())));
  std::string out;
  if (!doc) {
    // poppler-cpp reports no reason; this covers a missing header, a
    // damaged cross-reference table and an unreadable page tree alike.
    AppendOpenError(out, "not a PDF file or damaged document");
    WriteAll(out);
    return;
  }
  if (doc->is_locked()) {
    AppendOpenError(out, "document is encrypted and needs a password");
    WriteAll(out);
    return;
  }
  int count = doc->pages();
  if (count < 0) count = 0;
  AppendCount(out, static_cast<uint32_t>(count));
  size_t used = 0;
  bool truncated = false;
  for (int index = 0; index < count && !truncated; ++index) {
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) continue;
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    SameLineEnds(utf8);
    if (utf8.empty()) continue;
    std::string_view text(utf8.data(), utf8.size());
    size_t room = budget - used;
    if (room <= kPageRecordOverhead) {
      truncated = true;
      break;
    }
    std::string_view part = CutUtf8(text, room - kPageRecordOverhead);
    truncated = part.size() < text.size();
    if (!part.empty()) {
      AppendPage(out, static_cast<uint32_t>(index + 1), part);
      used += kPageRecordOverhead + part.size();
    }
    if (!WriteAll(out)) std::_Exit(1);
    out.clear();
  }
  AppendEnd(out, truncated);
  WriteAll(out);
}

// A fixed one-page document of ours: "x" in Helvetica.
constexpr std::string_view kWarmUpDocument =
    "%PDF-1.4\n"
    "1 0 obj\n"
    "<< /Type /Catalog /Pages 2 0 R >>\n"
    "endobj\n"
    "2 0 obj\n"
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
    "endobj\n"
    "3 0 obj\n"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\n"
    "endobj\n"
    "4 0 obj\n"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n"
    "endobj\n"
    "5 0 obj\n"
    "<< /Length 31 >>\n"
    "stream\n"
    "BT /F1 12 Tf 10 10 Td (x) Tj ET\n"
    "endstream\n"
    "endobj\n"
    "xref\n"
    "0 6\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000058 00000 n \n"
    "0000000115 00000 n \n"
    "0000000239 00000 n \n"
    "0000000309 00000 n \n"
    "trailer\n"
    "<< /Size 6 /Root 1 0 R >>\n"
    "startxref\n"
    "390\n"
    "%%EOF\n";

}  // namespace

void SilenceLibrary() { poppler::set_debug_error_function(Silence, nullptr); }

int ReadOneDocument(size_t max_output) {
  if (max_output < kMinMaxOutputBytes) return 2;
  // Room kept back for the count record and a final fault record.
  size_t budget = max_output - 5 - (5 + kMaxMessageBytes);
  std::string out;
  try {
    std::string body;
    if (!ReadInput(body, kMaxDocumentBytes)) {
      AppendFault(out, "document unreadable or larger than " + std::to_string(kMaxDocumentBytes) +
                           " bytes");
    } else {
      Extract(body, budget);
    }
  } catch (const std::bad_alloc&) {
    AppendFault(out, "memory limit exceeded");
  } catch (const std::exception& e) {
    AppendFault(out, e.what());
  } catch (...) {
    AppendFault(out, "unknown fault in the PDF library");
  }
  WriteAll(out);
  return 0;
}

void WarmUp() {
  static std::unique_ptr<poppler::document> keep(poppler::document::load_from_raw_data(
      kWarmUpDocument.data(), static_cast<int>(kWarmUpDocument.size())));
  if (!keep) return;
  std::unique_ptr<poppler::page> page(keep->create_page(0));
  if (page) page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
}

}  // namespace quorvel::pdf
