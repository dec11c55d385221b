/*
 * Tests the way from a PDF's bytes to page-marked text, from plain string functions up to the real
 * reader process. The first tests hand made-up pages and marker lines to pageMarkedText and
 * pdfPages; later ones build or load whole documents and send them through pdfToText. The corpus
 * tests hold the results against what a manifest records from poppler's tools, and skip themselves
 * when no corpus is found. The hostile tests send documents that are cut short, expand, nest
 * deeply or loop, and after each one read a good document with the same options.
 * QUORVEL_BINARY_DIR and QUORVEL_SOURCE_DIR say where the reader and the corpus lie.
 */
#include "excerpt/pdf_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "excerpt/select.h"
#include "textutil/textutil.h"
#include "pdf/reader_service.h"
#include "pdf/testing/pdf_builder.h"
#include "unicode/unicode.h"

namespace quorvel::excerpt {
namespace {

namespace fs = std::filesystem;
using pdf::testing::MakePdf;
using pdf::testing::PdfWriter;

// With QUORVEL_BINARY_DIR unset, reader_path keeps its default and the reader is looked for beside
// the test executable.
pdf::ReaderOptions Reader() {
  pdf::ReaderOptions o;
  const char* dir = std::getenv("QUORVEL_BINARY_DIR");
  if (dir) o.reader_path = std::string(dir) + "/bin/" + std::string(pdf::kReaderName);
  return o;
}

// The corpus lies next to the source tree, not in it, hence the "..". Without QUORVEL_SOURCE_DIR
// the path is relative to the working directory.
fs::path CorpusDir() {
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  return fs::path(src ? src : ".") / ".." / "shared" / "corpus" / "pdf";
}

// Binary mode keeps the bytes as stored, which matters because a PDF refers to its objects by byte
// offset. A file that cannot be opened reads as "".
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// substr cuts at the end of `s`, so an `s` shorter than the prefix compares unequal instead of
// reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// ---- page-marked text from pages

TEST(PageMarkedTextTest, PagesWithTextOnly) {
  pdf::Extraction e;
  e.page_count = 5;
  // Page 1 loses its outer white space, form feed included, but keeps its inner line break. Page 2
  // holds nothing but white space, among it a no-break space, so it counts as having no text, like
  // the empty page 5. Page 3 is not listed at all although page_count is 5.
  e.pages = {{1, "  first\npage \f"}, {2, " \n\u00a0\t"}, {4, "fourth"}, {5, ""}};
  EXPECT_EQ(pageMarkedText(e), "## Page 1\n\nfirst\npage\n\n## Page 4\n\nfourth");
  EXPECT_EQ(pageMarkedText(pdf::Extraction{}), "");
}

TEST(PdfPagesTest, Cases) {
  struct Case {
    std::string text;
    std::vector<int64_t> want;
  };
  // In the second case "7 of 20" is no integer, 0 and -2 are below 1, the second 9 is a repeat and
  // "+4" reads as 4, which leaves 9, 12, 4. In the third, "page " loses its space in trimming and
  // so no longer matches, and the twenty-digit number does not fit in 64 bits. The fourth shows
  // that a carriage return before the line break does no harm.
  const Case cases[] = {
      {"## Page 1\n\nx\n\n## Page 3\n\ny", {1, 3}},
      {"Page 7 of 20\nPAGE 9\n###  page  12  \npage 9\nPage 0\nPage -2\nPage +4", {9, 12, 4}},
      {"page 5x\npages 6\npage\npage \n#page 99999999999999999999\nxpage 8", {}},
      {"## Page 2\r\n## Page 3", {2, 3}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pdfPages(c.text, true), c.want) << c.text;
  EXPECT_TRUE(pdfPages("## Page 1", false).empty());
}

// ---- the real reader on made documents

TEST(PdfToTextTest, PagesWithoutTextLeaveNoMarker) {
  // Each inner list is one page and each string in it one line; the empty list is a page without
  // text. It still counts in the numbering, so the last page is marked 3, not 2.
  std::string pdf = MakePdf({{"The first page."}, {}, {"Third page, line one", "line two"}});
  base::Result<std::string> text = pdfToText({}, pdf, Reader());
  ASSERT_TRUE(text.ok()) << text.status().message();
  EXPECT_EQ(*text, "## Page 1\n\nThe first page.\n\n## Page 3\n\nThird page, line one\nline two");
  EXPECT_EQ(pdfPages(*text, true), (std::vector<int64_t>{1, 3}));

  // When no page has text the call must succeed with "", so that a blank document can be told from
  // a refused one.
  base::Result<std::string> blank = pdfToText({}, MakePdf({{}, {}}), Reader());
  ASSERT_TRUE(blank.ok()) << blank.status().message();
  EXPECT_EQ(*blank, "");
}

TEST(PdfToTextTest, RepeatedPageBlocksSurviveOnceAfterDeduplication) {
  // A footer far below the body text stands apart as a block of its own.
  std::vector<std::string> one = {"Alpha body"}, two = {"Beta body"}, three = {"Gamma body"};
  for (auto* page : {&one, &two, &three}) {
    page->resize(30);
    page->push_back(page == &two ? "ACME   annual REPORT" : "Acme annual report");
  }
  base::Result<std::string> text = pdfToText({}, MakePdf({one, two, three}), Reader());
  ASSERT_TRUE(text.ok()) << text.status().message();
  EXPECT_EQ(deduplicateBlocks(*text),
            "## Page 1\n\nAlpha body\n\nAcme annual report\n\n## Page 2\n\nBeta body\n\n"
            "## Page 3\n\nGamma body");
}

TEST(PdfToTextTest, RefusedDocumentsGiveTheReadersError) {
  // The second body has a valid header and end mark but no objects between them, so a look at the
  // first bytes alone would let it through.
  for (std::string_view body : {std::string_view("plain text, no PDF"), std::string_view("%PDF-1.4\n%%EOF\n")}) {
    base::Result<std::string> text = pdfToText({}, body, Reader());
    ASSERT_FALSE(text.ok()) << body;
    EXPECT_EQ(text.status().message(), "not a PDF file or damaged document");
  }
}

TEST(PdfToTextTest, CancelledCallKillsTheReader) {
  // Cancelling before the call makes the outcome certain; a cancel during the read would race with
  // a reader that finishes this tiny document first.
  base::CancelSource source;
  source.Cancel();
  base::Result<std::string> text = pdfToText(source.token(), MakePdf({{"x"}}), Reader());
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.status().Is(base::ErrorKind::kCancelled));
  EXPECT_EQ(text.status().message(), "PDF parser failed: context canceled");
}

// ---- real documents

struct CorpusFile {
  std::string name;       // e.g. "text/tracemonkey.pdf"
  std::string body;
  bool has_text = false;  // poppler's pdftotext found text
  int64_t pages = 0;      // pdfinfo's page count; 0 when unknown
  bool opens = true;      // pdfinfo could open it
};

// Gives an empty list when the manifest cannot be opened, which the corpus tests take as the sign
// to skip.
std::vector<CorpusFile> LoadCorpus() {
  std::vector<CorpusFile> files;
  std::ifstream in(CorpusDir() / "manifest.json");
  if (!in) return files;
  nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& [name, entry] : manifest.items()) {
    fs::path path = CorpusDir() / name;
    if (!fs::exists(path)) continue;  // the manifest may list more than is stored
    CorpusFile f;
    f.name = name;
    f.body = ReadFile(path);
    f.has_text = entry.value("extractable_text", false);
    const auto& info = entry["poppler_pdfinfo"];
    // An entry without an exit code counts as one that pdfinfo could not open, because the default
    // is 1.
    f.opens = info.value("exit", 1) == 0;
    // A page count that is not an integer leaves 0, and CheckCorpusFile then leaves out its upper
    // bound on page numbers.
    if (info["pages"].is_number_integer()) f.pages = info["pages"].get<int64_t>();
    files.push_back(std::move(f));
  }
  return files;
}

// What pdfToText makes of one corpus file, checked against what poppler's
// own tools found; returns the text or the error for comparisons.
std::string CheckCorpusFile(const CorpusFile& f) {
  base::Result<std::string> text = pdfToText({}, f.body, Reader());
  // Where pdfinfo failed, the reader has to refuse the document too, and with the one message for
  // damaged files.
  if (!f.opens) {
    EXPECT_FALSE(text.ok()) << f.name;
    if (!text.ok()) {
      EXPECT_EQ(text.status().message(), "not a PDF file or damaged document") << f.name;
    }
    return text.ok() ? *text : "error: " + text.status().message();
  }
  EXPECT_TRUE(text.ok()) << f.name << ": " << text.status().message();
  // gtest's ASSERT macros return without a value and cannot be used in a function that returns a
  // string. So the check above does not stop, and this return keeps `*text` from being read on an
  // error.
  if (!text.ok()) return "error: " + text.status().message();
  if (!f.has_text) {
    EXPECT_EQ(*text, "") << f.name;
    return *text;
  }
  EXPECT_TRUE(StartsWith(*text, "## Page ")) << f.name;
  // Neither the first marker nor the last page's text may carry outer white space, so trimming the
  // whole must change nothing.
  EXPECT_EQ(unicode::TrimSpace(*text), *text) << f.name;
  std::vector<int64_t> pages = pdfPages(*text, true);
  EXPECT_FALSE(pages.empty()) << f.name;
  for (int64_t page : pages) {
    if (f.pages > 0) {
      EXPECT_LE(page, f.pages) << f.name;
    }
  }
  EXPECT_TRUE(unicode::IsValidUtf8(*text)) << f.name;
  return *text;
}

TEST(PdfCorpusTest, EveryDocument) {
  std::vector<CorpusFile> files = LoadCorpus();
  if (files.empty()) GTEST_SKIP() << "no PDF corpus beside the source tree";
  for (const CorpusFile& f : files) CheckCorpusFile(f);

  // The multi-page documents keep their page structure. Named members, not
  // a structured binding: clang 14 cannot capture a binding in a lambda.
  struct Paged {
    std::string name;
    std::vector<int64_t> pages;
  };
  for (const Paged& doc : std::vector<Paged>{
           {"text/tracemonkey.pdf", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
           {"text/multicolumn.pdf", {1, 2, 3}},
           {"text/pdflatex-outline.pdf", {1, 2, 3, 4}}}) {
    auto it = std::find_if(files.begin(), files.end(), [&](const CorpusFile& f) { return f.name == doc.name; });
    // A listed document that is not stored is passed over, in line with LoadCorpus, which drops
    // manifest entries without a file.
    if (it == files.end()) continue;
    base::Result<std::string> text = pdfToText({}, it->body, Reader());
    ASSERT_TRUE(text.ok()) << doc.name;
    EXPECT_EQ(pdfPages(*text, true), doc.pages) << doc.name;
  }
}

TEST(PdfCorpusTest, ConcurrentReadsGiveTheSameTexts) {
  std::vector<CorpusFile> files = LoadCorpus();
  if (files.empty()) GTEST_SKIP() << "no PDF corpus beside the source tree";
  std::vector<std::string> sequential;
  for (const CorpusFile& f : files) {
    // This first pass uses no service and one call at a time; its texts and error messages are the
    // reference for the parallel pass.
    base::Result<std::string> text = pdfToText({}, f.body, Reader());
    sequential.push_back(text.ok() ? *text : text.status().message());
  }
  // In parallel, and through a fork server: the same texts and errors.
  pdf::ReaderOptions forked = Reader();
  // The four threads share this one service, so its handling of simultaneous requests is tested as
  // well.
  forked.service = std::make_shared<pdf::ReaderService>(forked.reader_path);
  // Sized in advance so that each thread writes to elements of its own and the vector never
  // reallocates; that is why no lock is needed.
  std::vector<std::string> parallel(files.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes every fourth file from t on: with 10 files, thread 1 reads 1, 5 and 9. No
      // index falls to two threads.
      for (size_t i = t; i < files.size(); i += 4) {
        base::Result<std::string> text = pdfToText({}, files[i].body, forked);
        parallel[i] = text.ok() ? *text : text.status().message();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(parallel[i], sequential[i]) << files[i].name;
  // Equal texts do not show which way they were produced, so the service's count of fallbacks must
  // be 0 as well.
  EXPECT_EQ(forked.service->fallbacks(), 0u);
}

TEST(PdfCorpusTest, QuestionsFindTheirPages) {
  struct Case {
    std::string file;
    std::string question;
    int64_t page;       // where the answer is
    std::string words;  // a piece of the answer
  };
  const Case cases[] = {
      {"text/tracemonkey.pdf", "What does the type specialization oracle do?", 5, "oracle"},
      {"text/tracemonkey.pdf", "How is preemption handled while running native code?", 9, "preempt"},
      {"text/tracemonkey.pdf", "How does TraceMonkey compare with LuaJIT?", 12, "LuaJIT"},
      {"text/multicolumn.pdf", "Population and area of EU countries", 3, "Austria"},
  };
  std::vector<CorpusFile> files = LoadCorpus();
  if (files.empty()) GTEST_SKIP() << "no PDF corpus beside the source tree";
  for (const Case& c : cases) {
    auto it = std::find_if(files.begin(), files.end(), [&](const CorpusFile& f) { return f.name == c.file; });
    // Unlike in EveryDocument, a corpus without one of these files fails the test.
    ASSERT_NE(it, files.end()) << c.file;
    base::Result<std::string> text = pdfToText({}, it->body, Reader());
    ASSERT_TRUE(text.ok()) << c.file;
    std::string clean = deduplicateBlocks(*text);
    // Selection runs on the deduplicated text with a limit of 2000, which is checked below in code
    // points, not bytes.
    Selection s = selectContent(clean, c.question, 2000, true);
    EXPECT_EQ(s.mode, "query_relevant") << c.question;
    EXPECT_LE(textutil::RuneCount(s.content), 2000) << c.question;
    // The line break after the number makes the match exact; without it, "## Page 5" would also be
    // found in "## Page 50".
    EXPECT_NE(s.content.find("## Page " + std::to_string(c.page) + "\n"), std::string::npos) << c.question;
    EXPECT_NE(s.content.find(c.words), std::string::npos) << c.question;
    EXPECT_NE(std::find(s.pages.begin(), s.pages.end(), c.page), s.pages.end()) << c.question;
    // The reported pages must be just those whose markers stand in the selected content, in the
    // same order.
    EXPECT_EQ(s.pages, pdfPages(s.content, true)) << c.question;
  }
}

// ---- hostile documents

// Deflates `head`, then `unit` `repeat` times.
std::string Deflate(const std::string& head, const std::string& unit, size_t repeat) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::string out;
  char buffer[1 << 16];
  // Pass 0 feeds `head`, passes 1 to `repeat` feed `unit`, and pass `repeat` + 1 feeds nothing and
  // finishes the stream. Feeding piece by piece means the plain data, over 100 MB for the bomb
  // below, is never held in memory whole.
  for (size_t i = 0; i <= repeat + 1; ++i) {
    bool last = i == repeat + 1;
    const std::string& in = i == 0 ? head : unit;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(last ? "" : in.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(in.size());
    // A full buffer may mean that zlib holds more output, so deflate is called again until it
    // leaves room. Only then has it taken all the input, and next_in may move on.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A one-page document whose page has `content` (already encoded, with
// `filter` keys) and `page_extra` in its dictionary.
std::string OnePage(const std::string& content, const std::string& filter = "",
                    const std::string& page_extra = "") {
  PdfWriter w;
  // The page names the tree as its parent and the tree names the page as its kid, so one number
  // must exist before its object does. Reserve gives out the number and Set supplies the body
  // later.
  int catalog = w.Reserve();
  int tree = w.Reserve();
  int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int stream = w.AddStream(content, filter);
  int page = w.Add("<< /Type /Page /Parent " + std::to_string(tree) +
                   " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                   std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) +
                   " 0 R " + page_extra + " >>");
  w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.Set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  return w.Finish(catalog);
}

std::string HugePageCount() {
  std::string pdf = MakePdf({{"only page"}});
  size_t at = pdf.find("/Count 1");
  // Replaces the eight characters of "/Count 1" by a claim of 2^31 - 1 pages, the largest signed
  // 32-bit value, while the tree still has one page. A reader that sizes memory or loops by the
  // count alone would be caught.
  return pdf.replace(at, 8, "/Count 2147483647");
}

// A page tree of 12 levels, each node listing the next level 40 times: 40^12
// leaves in a few kilobytes.
std::string FanOutPageTree() {
  PdfWriter w;
  int catalog = w.Reserve();
  int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int content = w.AddStream(pdf::testing::TextContent({"leaf"}));
  std::vector<int> levels(12);
  // All numbers are reserved first because each node names the one on the level below it, which is
  // written later.
  for (int& level : levels) level = w.Reserve();
  int leaf = w.Add("<< /Type /Page /Parent " + std::to_string(levels.back()) +
                   " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                   std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  for (size_t i = 0; i < levels.size(); ++i) {
    // The last level points at the one real page. The file holds just 12 nodes and a leaf, but a
    // walk that follows each reference would meet about 1.7 * 10^19 pages.
    int child = i + 1 < levels.size() ? levels[i + 1] : leaf;
    std::string kids;
    for (int k = 0; k < 40; ++k) kids += std::to_string(child) + " 0 R ";
    w.Set(levels[i], "<< /Type /Pages /Kids [" + kids + "] /Count 2000000000 >>");
  }
  w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(levels[0]) + " 0 R >>");
  return w.Finish(catalog);
}

std::string PageTreeCycle() {
  PdfWriter w;
  int catalog = w.Reserve();
  int a = w.Reserve();
  int b = w.Reserve();
  // Each node is the other's only kid and no page hangs below either, so a walk that does not
  // notice the return never ends.
  w.Set(a, "<< /Type /Pages /Kids [" + std::to_string(b) + " 0 R] /Count 1 >>");
  w.Set(b, "<< /Type /Pages /Parent " + std::to_string(a) + " 0 R /Kids [" + std::to_string(a) +
               " 0 R] /Count 1 >>");
  w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(a) + " 0 R >>");
  return w.Finish(catalog);
}

// A form that draws itself.
std::string SelfDrawingForm() {
  PdfWriter w;
  int catalog = w.Reserve();
  int tree = w.Reserve();
  // The form's own resources must name its number, so it is reserved and the stream is written out
  // by hand with its /Length; AddStream gives a number only once the content is fixed.
  int form = w.Reserve();
  std::string draw = "BT /F1 9 Tf (again) Tj ET /X Do";
  w.Set(form, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /X " +
                  std::to_string(form) + " 0 R >> >> /Length " + std::to_string(draw.size()) +
                  " >>\nstream\n" + draw + "\nendstream");
  int content = w.AddStream("/X Do");
  int page = w.Add("<< /Type /Page /Parent " + std::to_string(tree) +
                   " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X " +
                   std::to_string(form) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.Set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  return w.Finish(catalog);
}

// A trailer whose /Prev points back at its own cross-reference table.
std::string XrefPrevCycle() {
  std::string pdf = MakePdf({{"cycle"}});
  size_t startxref = pdf.rfind("startxref\n");
  // Takes the digits between "startxref\n", which is 10 characters long, and the next line break:
  // the position of the cross-reference table.
  std::string offset = pdf.substr(startxref + 10, pdf.find('\n', startxref + 10) - startxref - 10);
  size_t root = pdf.find("/Root");
  // The trailer follows the table, so inserting here does not move the table and the offset still
  // leads to it.
  return pdf.insert(root, "/Prev " + offset + " ");
}

TEST(PdfToTextHostileTest, EndWithinLimitsAndTheNextCallWorks) {
  std::string bomb_unit;
  for (int i = 0; i < 4096; ++i) bomb_unit += "(AAAAAAAAAAAAAAAA) Tj ";
  std::string open_arrays(200000, '[');
  // The brackets balance, so the input is well formed and its depth of 200000 is the sole
  // difficulty; a parser that recurses once per bracket could run out of stack.
  std::string nested = open_arrays + std::string(200000, ']');
  std::string nested_dicts;
  for (int i = 0; i < 100000; ++i) nested_dicts += "<< /A ";
  for (int i = 0; i < 100000; ++i) nested_dicts += ">> ";
  std::string good = MakePdf({{"still", "working"}});
  // Cut to six tenths of its length, this document loses its end, where startxref stands; cut to
  // 12 bytes, it keeps little more than the header.
  std::string three = MakePdf({{"page one text"}, {"page two text"}, {"page three text"}});

  struct Case {
    const char* name;
    std::string body;
    int cpu_seconds = 5;
    // Left empty where either text or an error will do; the run then checks just the time, the
    // form of the result and the reader's next call.
    std::string want;  // the expected error, when it is certain
  };
  // The bomb needs about 3 CPU seconds here; a limit of 1 stops it.
  const std::vector<Case> cases = {
      {"truncated", three.substr(0, three.size() * 6 / 10), 5, ""},
      {"truncated in the header", three.substr(0, 12), 5, ""},
      {"huge page count", HugePageCount(), 5, ""},
      {"fan-out page tree", FanOutPageTree(), 5, ""},
      {"page tree cycle", PageTreeCycle(), 5, ""},
      {"decompression bomb", OnePage(Deflate("BT /F1 1 Tf ", bomb_unit, 1500), "/Filter /FlateDecode"),
       1, "PDF parser failed: CPU time limit of 1 seconds exceeded"},
      {"nested arrays in content", OnePage("BT " + nested + " ET"), 5, ""},
      {"nested arrays in the page", OnePage("BT /F1 9 Tf (x) Tj ET", "", "/Annots " + nested), 5, ""},
      {"nested dictionaries", OnePage("BT /F1 9 Tf (x) Tj ET", "", "/Extra " + nested_dicts), 5, ""},
      {"self-drawing form", SelfDrawingForm(), 5, ""},
      {"xref prev cycle", XrefPrevCycle(), 5, ""},
  };
  // Each reader its own process, then children of one fork server.
  for (bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "forked" : "one-shot");
    pdf::ReaderOptions options = Reader();
    // One service lasts through all cases of this pass, so damage that one document does to it
    // would show in the reads that follow.
    if (forked) options.service = std::make_shared<pdf::ReaderService>(options.reader_path);
    options.wall_milliseconds = 15000;
    for (const Case& c : cases) {
      options.cpu_seconds = c.cpu_seconds;
      auto start = std::chrono::steady_clock::now();
      base::Result<std::string> text = pdfToText({}, c.body, options);
      auto took = std::chrono::steady_clock::now() - start;
      // One second above the wall-clock limit of 15, to leave time for starting and stopping the
      // reader.
      EXPECT_LT(took, std::chrono::seconds(16)) << c.name;
      std::printf("%lld ms, ", static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      if (text.ok()) {
        EXPECT_TRUE(text->empty() || StartsWith(*text, "## Page ")) << c.name;
        std::printf("%s: %zu bytes of text\n", c.name, text->size());
      } else {
        const std::string& m = text.status().message();
        EXPECT_TRUE(m == "not a PDF file or damaged document" || StartsWith(m, "PDF parser failed: "))
            << c.name << ": " << m;
        std::printf("%s: %s\n", c.name, m.c_str());
      }
      if (!c.want.empty()) {
        EXPECT_EQ(text.status().message(), c.want) << c.name;
      }
      // The good document is read under the same limits as the case before it, so after the bomb
      // it too has 1 CPU second.
      base::Result<std::string> next = pdfToText({}, good, options);
      // A failure here ends the whole test, since later cases would say little once the reader no
      // longer answers.
      ASSERT_TRUE(next.ok()) << "after " << c.name << ": " << next.status().message();
      EXPECT_EQ(*next, "## Page 1\n\nstill\nworking") << c.name;
    }
    if (forked) {
      EXPECT_EQ(options.service->fallbacks(), 0u);
    }
  }
}

}  // namespace
}  // namespace quorvel::excerpt
