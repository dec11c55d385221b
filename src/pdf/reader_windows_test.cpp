// ExtractText on Windows, with readers started for each document and with
// readers taken from the service; the POSIX form is reader_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/reader.h"
#include "pdf/reader_service.h"
#include "pdf/testing/pdf_builder.h"

namespace quorvel::pdf {
namespace {

// `relative` to the folder of this test's executable.
std::string Beside(const std::string& relative) {
  std::string reader = DefaultReaderPath();  // <folder>\quorvel-pdf-reader.exe
  return reader.substr(0, reader.find_last_of("\\/") + 1) + relative;
}

std::string FakeReader() { return Beside(QUORVEL_PDF_READER_FAKE); }
std::string RealReader() { return Beside(QUORVEL_PDF_READER_REAL); }

std::string PageOneOf(const base::Result<Extraction>& r) {
  if (!r.ok()) return "error: " + r.status().message();
  if (r->pages.empty() || r->pages[0].number != 1) return "no page 1";
  return r->pages[0].text;
}

// Waits until the service has a reader waiting and returns its process
// id; 0 when none comes within a minute, which fails the caller's checks.
DWORD WaitingReader(const ReaderService& service) {
  for (int i = 0; i < 6000 && service.waiting_pid() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return service.waiting_pid();
}

// How the reader processes are started: each one for its document, or in
// advance by the service. Every behaviour must be the same in both.
enum class Mode { kOneShot, kService };

class PdfReaderTest : public ::testing::TestWithParam<Mode> {
 protected:
  // With the service every document must really go through it.
  void TearDown() override {
    for (const auto& [path, service] : services_) {
      EXPECT_EQ(service->fallbacks(), expected_fallbacks_) << path;
    }
  }

  bool serviced() const { return GetParam() == Mode::kService; }

  // Options that use `reader`; with the service, one per reader and test.
  ReaderOptions Using(const std::string& reader) {
    ReaderOptions o;
    if (serviced()) {
      std::shared_ptr<ReaderService>& service = services_[reader];
      if (!service) service = std::make_shared<ReaderService>(reader);
      o.service = service;
    } else {
      o.reader_path = reader;
    }
    return o;
  }

  ReaderOptions FakeOptions() {
    ReaderOptions o = Using(FakeReader());
    o.cpu_seconds = 1;
    o.address_space_bytes = int64_t{512} << 20;
    o.wall_milliseconds = 20000;
    return o;
  }

  ReaderOptions RealOptions() { return Using(RealReader()); }

  std::map<std::string, std::shared_ptr<ReaderService>> services_;
  uint64_t expected_fallbacks_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Modes, PdfReaderTest, ::testing::Values(Mode::kOneShot, Mode::kService),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::kOneShot ? "OneShot" : "Service";
                         });

// True under wine, which keeps (and reports) no job limits; the reader's
// own watch stands in for them there.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_P(PdfReaderTest, ReaderRunsIsolatedAndLimited) {
  // An inheritable handle of ours must not reach the reader: the read end
  // of a pipe that holds the marker the fake looks for.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE marker_read = nullptr;
  HANDLE marker_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&marker_read, &marker_write, &inheritable, 0));
  DWORD written = 0;
  std::string marker = "quorvel-inheritance-marker";
  ASSERT_TRUE(::WriteFile(marker_write, marker.data(), static_cast<DWORD>(marker.size()), &written, nullptr));
  ReaderOptions options = FakeOptions();
  DWORD waiting = 0;
  if (serviced()) {
    ASSERT_EQ(PageOneOf(ExtractText({}, "warm", options)), "warm");
    waiting = WaitingReader(*options.service);
  }
  std::string seen = PageOneOf(
      ExtractText({}, "inspect " + std::to_string(reinterpret_cast<uintptr_t>(marker_read)), options));
  ::CloseHandle(marker_read);
  ::CloseHandle(marker_write);
  EXPECT_NE(seen.find(" stderr=char "), std::string::npos) << seen;  // NUL
  EXPECT_NE(seen.find(" inherited=no "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" job=yes "), std::string::npos) << seen;
  if (!UnderWine()) {
    // The job's limits are in place, for this document's options.
    EXPECT_NE(seen.find(" job=yes kill_on_close=1 active=1 cpu=1 memory=536870912 "), std::string::npos)
        << seen;
  }
  if (serviced()) {
    // The reader that was started in advance read it.
    EXPECT_NE(seen.find("pid=" + std::to_string(waiting) + " "), std::string::npos) << seen;
  }
}

TEST_P(PdfReaderTest, EveryMisbehaviourBecomesAnErrorAndTheNextCallWorks) {
  struct Case {
    const char* body;
    std::string message;  // the expected error text, or its beginning when `prefix`
    bool prefix;
    base::ErrorKind kind;
    int64_t wall_milliseconds = 20000;  // a loaded machine is slow to use 1 CPU second
  };
  constexpr auto kGeneric = base::ErrorKind::kGeneric;
  ReaderOptions options = FakeOptions();
  options.max_output_bytes = 1 << 20;
  const Case cases[] = {
      {"crash", "PDF parser failed: reader crashed with signal SIGSEGV", false, kGeneric},
      {"abort", "PDF parser failed: reader crashed with signal SIGABRT", false, kGeneric},
      {"cut", "PDF parser failed: reader crashed with signal SIGSEGV", false, kGeneric},
      {"exit3", "PDF parser failed: reader exited with status 3", false, kGeneric},
      {"silent", "PDF parser failed: malformed reader output: no output", false, kGeneric},
      {"garbage", "PDF parser failed: malformed reader output: ", true, kGeneric},
      {"spin", "PDF parser failed: CPU time limit of 1 seconds exceeded", false, kGeneric},
      {"flood", "PDF parser failed: reader output exceeds 1048576 bytes", false, kGeneric},
      {"hang", "PDF parser failed: no result within 3000 ms", false, base::ErrorKind::kTimeout, 3000},
  };
  for (const Case& c : cases) {
    options.wall_milliseconds = c.wall_milliseconds;
    base::Result<Extraction> r = ExtractText({}, c.body, options);
    ASSERT_FALSE(r.ok()) << c.body;
    if (c.prefix) {
      EXPECT_EQ(r.status().message().substr(0, c.message.size()), c.message) << c.body;
    } else {
      EXPECT_EQ(r.status().message(), c.message) << c.body;
    }
    EXPECT_EQ(r.status().kind(), c.kind) << c.body;
    EXPECT_EQ(PageOneOf(ExtractText({}, "after " + std::string(c.body), options)),
              "after " + std::string(c.body));
  }
}

TEST_P(PdfReaderTest, MemoryLimitStopsRunawayMemory) {
  ReaderOptions options = FakeOptions();
  options.address_space_bytes = int64_t{256} << 20;
  options.cpu_seconds = 20;  // filling memory costs CPU time too, a lot on a busy machine
  base::Result<Extraction> r = ExtractText({}, "memory", options);
  ASSERT_FALSE(r.ok());
  // Whichever notices first: the reader's own watch ends it, or the job
  // refuses the allocation and the reader aborts.
  EXPECT_TRUE(r.status().message() == "PDF parser failed: reader killed (resource limit reached)" ||
              r.status().message() == "PDF parser failed: reader crashed with signal SIGABRT")
      << r.status().message();
  EXPECT_EQ(PageOneOf(ExtractText({}, "after", options)), "after");
}

TEST_P(PdfReaderTest, CancellationKillsTheReaderAtOnce) {
  ReaderOptions options = FakeOptions();
  options.wall_milliseconds = 600000;
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "PDF parser failed: context canceled");
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled));

  // Already cancelled: no process at all.
  base::Result<Extraction> again = ExtractText(source.token(), "hello", options);
  EXPECT_TRUE(again.status().Is(base::ErrorKind::kCancelled));
}

TEST_P(PdfReaderTest, MissingReaderIsReported) {
  ReaderOptions options = Using(Beside("quorvel-pdf-reader-missing.exe"));
  expected_fallbacks_ = serviced() ? 1 : 0;
  base::Result<Extraction> r = ExtractText({}, "x", options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "PDF parser failed: start quorvel-pdf-reader: no such file or directory");
}

TEST_P(PdfReaderTest, ConcurrentCallsStayApart) {
  ReaderOptions options = FakeOptions();
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string body = i % 3 == 0 ? "crash" : "text " + std::to_string(i);
      results[i] = PageOneOf(ExtractText({}, body, options));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    if (i % 3 == 0) {
      EXPECT_EQ(results[i], "error: PDF parser failed: reader crashed with signal SIGSEGV");
    } else {
      EXPECT_EQ(results[i], "text " + std::to_string(i));
    }
  }
}

TEST_P(PdfReaderTest, RealReaderReadsPagesAndRefusesNonPdf) {
  std::string pdf = testing::MakePdf({{"Alpha page", "second line"}, {}, {"Gamma (page) three"}});
  base::Result<Extraction> r = ExtractText({}, pdf, RealOptions());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->page_count, 3);
  EXPECT_FALSE(r->truncated);
  // The empty page may come as white space; trimming is the caller's.
  ASSERT_GE(r->pages.size(), 2u);
  EXPECT_EQ(r->pages.front().number, 1);
  // Lines end in "\n" as on every platform, not in the library's "\r\n".
  EXPECT_NE(r->pages.front().text.find("Alpha page\nsecond line\n"), std::string::npos)
      << r->pages.front().text;
  EXPECT_EQ(r->pages.back().number, 3);
  EXPECT_NE(r->pages.back().text.find("Gamma (page) three"), std::string::npos);
  if (r->pages.size() == 3) {
    EXPECT_EQ(r->pages[1].text.find_first_not_of(" \n\f"), std::string::npos);
  }

  for (std::string_view junk : {std::string_view(""), std::string_view("<html>not a pdf</html>")}) {
    base::Result<Extraction> bad = ExtractText({}, junk, RealOptions());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.status().message(), "not a PDF file or damaged document");
  }
}

TEST_P(PdfReaderTest, RealReaderBoundsItsOutput) {
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 20; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 50; ++l) lines.push_back("page " + std::to_string(p + 1) + std::string(80, 'x'));
    pages.push_back(lines);
  }
  ReaderOptions options = RealOptions();
  options.max_output_bytes = kMinMaxOutputBytes;  // about 14 of the 20 pages
  base::Result<Extraction> r = ExtractText({}, testing::MakePdf(pages), options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->page_count, 20);
  ASSERT_FALSE(r->pages.empty());
  EXPECT_LT(r->pages.size(), 20u);
  size_t total = 0;
  for (const PageText& p : r->pages) total += p.text.size() + kPageRecordOverhead;
  EXPECT_LE(total, kMinMaxOutputBytes);
}

}  // namespace
}  // namespace quorvel::pdf
