/*
 * Tests ExtractText on POSIX, running each case once with a reader path and once with a
 * ReaderService that forks readers. Most cases use a fake reader, for which the document text is a
 * command such as "crash" or "hang" or plain text that comes back as page 1; the last two parse
 * generated PDFs with the real reader. Using() puts the mode under test into the options, and the
 * tests then check the Result's message, kind and pages. In forked mode TearDown also compares
 * each service's fallback count, so a test that expects fallbacks must set expected_fallbacks_
 * first.
 */
#include "pdf/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/reader_service.h"
#include "pdf/testing/pdf_builder.h"

namespace quorvel::pdf {
namespace {

using std::chrono::steady_clock;

std::string RealReader() {
  const char* dir = std::getenv("QUORVEL_BINARY_DIR");
  // An unset variable gives an empty path; building a std::string from the null pointer would be
  // undefined behaviour.
  return dir ? std::string(dir) + "/bin/" + std::string(kReaderName) : std::string();
}

// Folds success and failure into one string, so a single comparison checks the outcome and a
// mismatch prints the error text. The page number is checked too: text from another page does not
// pass as page 1.
std::string PageOneOf(const base::Result<Extraction>& r) {
  if (!r.ok()) return "error: " + r.status().message();
  if (r->pages.empty() || r->pages[0].number != 1) return "no page 1";
  return r->pages[0].text;
}

// How the reader processes are started: each one by the server, or forked
// by a fork server. Every behaviour must be the same in both.
enum class Mode { kOneShot, kForked };

class PdfReaderTest : public ::testing::TestWithParam<Mode> {
 protected:
  // In forked mode every document must really go through the fork server.
  void TearDown() override {
    // In one-shot mode the map is empty, so nothing is compared.
    for (const auto& [path, service] : services_) {
      EXPECT_EQ(service->fallbacks(), expected_fallbacks_) << path;
    }
  }

  bool forked() const { return GetParam() == Mode::kForked; }

  // Options that use `reader`; in forked mode through one service per
  // reader and test.
  ReaderOptions Using(const std::string& reader) {
    ReaderOptions o;
    if (forked()) {
      // A reference into the map: the service made on first use is stored there, and later calls
      // with the same path share it, along with its fork server.
      std::shared_ptr<ReaderService>& service = services_[reader];
      if (!service) service = std::make_shared<ReaderService>(reader);
      o.service = service;
    } else {
      o.reader_path = reader;
    }
    return o;
  }

  ReaderOptions FakeOptions() {
    ReaderOptions o = Using(QUORVEL_PDF_READER_FAKE);
    // The tests match this value literally, as " cpu=1 " in the inspect answer and as "limit of 1
    // seconds" in the spin error, so change them together.
    o.cpu_seconds = 1;
    o.address_space_bytes = int64_t{512} << 20;
    o.wall_milliseconds = 5000;
    return o;
  }

  ReaderOptions RealOptions() { return Using(RealReader()); }

  // The answer of the fake's "inspect" mode: what the reader process sees.
  std::string Inspect(const ReaderOptions& options) {
    return PageOneOf(ExtractText({}, "inspect", options));
  }

  // Keyed by reader path. GoogleTest builds a new fixture for each test, so no service carries
  // over from one test to the next.
  std::map<std::string, std::shared_ptr<ReaderService>> services_;
  uint64_t expected_fallbacks_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Modes, PdfReaderTest, ::testing::Values(Mode::kOneShot, Mode::kForked),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::kOneShot ? "OneShot" : "Forked";
                         });

TEST_P(PdfReaderTest, ReaderRunsIsolatedAndLimited) {
  std::string seen = Inspect(FakeOptions());
  // The spaces inside the patterns delimit the values: " cpu=1 " does not match cpu=10, and "
  // open= " matches only an empty list.
  EXPECT_NE(seen.find("stderr=/dev/null "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" open= "), std::string::npos) << seen;  // nothing beyond 0, 1, 2
  EXPECT_NE(seen.find(" cpu=1 "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" core=0"), std::string::npos) << seen;
  if (forked()) {
    // A child of the fork server, not of this process.
    pid_t fork_server = services_.begin()->second->fork_server_pid();
    EXPECT_NE(fork_server, 0);
    EXPECT_NE(seen.find(" ppid=" + std::to_string(fork_server) + " "), std::string::npos) << seen;
  }
}

TEST_P(PdfReaderTest, EveryMisbehaviourBecomesAnErrorAndTheNextCallWorks) {
  // The wall limit comes last and has a default, so only "hang" needs to give its own.
  struct Case {
    const char* body;
    std::string message;  // the expected error text, or its beginning when `prefix`
    bool prefix;
    base::ErrorKind kind;
    int64_t wall_milliseconds = 20000;  // a loaded machine is slow to use 1 CPU second
  };
  constexpr auto kGeneric = base::ErrorKind::kGeneric;
  ReaderOptions options = FakeOptions();
  // 1 << 20 is 1048576, the number in the "flood" message.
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
  pid_t fork_server = 0;
  for (const Case& c : cases) {
    options.wall_milliseconds = c.wall_milliseconds;
    auto start = steady_clock::now();
    base::Result<Extraction> r = ExtractText({}, c.body, options);
    auto took = steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.body;
    if (c.prefix) {
      EXPECT_EQ(r.status().message().substr(0, c.message.size()), c.message) << c.body;
    } else {
      EXPECT_EQ(r.status().message(), c.message) << c.body;
    }
    EXPECT_EQ(r.status().kind(), c.kind) << c.body;
    // One second of grace over the wall limit: "hang" must return within 4 seconds, the others
    // within 21.
    EXPECT_LT(took, std::chrono::milliseconds(c.wall_milliseconds + 1000)) << c.body;
    // Same options, and so in forked mode the same service, as the call that just failed.
    EXPECT_EQ(PageOneOf(ExtractText({}, "after " + std::string(c.body), options)),
              "after " + std::string(c.body));
    if (forked()) {
      // The misbehaving child ended alone; its fork server serves on.
      if (fork_server == 0) fork_server = options.service->fork_server_pid();
      EXPECT_EQ(options.service->fork_server_pid(), fork_server) << c.body;
    }
  }
}

TEST_P(PdfReaderTest, AddressSpaceLimitStopsRunawayMemory) {
  ReaderOptions options = FakeOptions();
  options.address_space_bytes = int64_t{256} << 20;
  // Asks a reader process started with these same options whether the limit took hold, instead of
  // guessing from the build.
  if (Inspect(options).find(" as=unlimited") != std::string::npos) {
    GTEST_SKIP() << "address-space limits are off in sanitizer builds";
  }
  base::Result<Extraction> r = ExtractText({}, "memory", options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "PDF parser failed: reader crashed with signal SIGABRT");
}

TEST_P(PdfReaderTest, CancellationKillsTheReaderAtOnce) {
  ReaderOptions options = FakeOptions();
  // Far beyond the 5 seconds allowed below, so the deadline cannot be what ends the call.
  options.wall_milliseconds = 60000;
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  auto start = steady_clock::now();
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  auto took = steady_clock::now() - start;
  // Must come before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "PDF parser failed: context canceled");
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled));
  EXPECT_LT(took, std::chrono::seconds(5));

  // Already cancelled: no process at all.
  base::Result<Extraction> again = ExtractText(source.token(), "hello", options);
  EXPECT_TRUE(again.status().Is(base::ErrorKind::kCancelled));
}

TEST_P(PdfReaderTest, MissingReaderIsReported) {
  ReaderOptions options = Using(RealReader() + "-missing");
  // The service cannot supply this reader, so the one call below counts one fallback.
  expected_fallbacks_ = forked() ? 1 : 0;
  base::Result<Extraction> r = ExtractText({}, "x", options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "PDF parser failed: start quorvel-pdf-reader: no such file or directory");
}

TEST_P(PdfReaderTest, ConcurrentCallsStayApart) {
  ReaderOptions options = FakeOptions();
  std::vector<std::thread> threads;
  // Sized before the threads start; each writes only its own element, so no lock is needed.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Calls 0, 3 and 6 crash while the other five must still get their own text back.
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
  std::string pdf = testing::MakePdf({{"Alpha page"}, {}, {"Gamma (page) three"}});
  base::Result<Extraction> r = ExtractText({}, pdf, RealOptions());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->page_count, 3);
  EXPECT_FALSE(r->truncated);
  // The empty page may come as white space; trimming is the caller's.
  ASSERT_GE(r->pages.size(), 2u);
  EXPECT_EQ(r->pages.front().number, 1);
  EXPECT_NE(r->pages.front().text.find("Alpha page"), std::string::npos);
  EXPECT_EQ(r->pages.back().number, 3);
  EXPECT_NE(r->pages.back().text.find("Gamma (page) three"), std::string::npos);
  if (r->pages.size() == 3) {
    EXPECT_EQ(r->pages[1].text.find_first_not_of(" \n\f"), std::string::npos);
  }

  for (std::string_view junk : {std::string_view(""), std::string_view("<html>not a pdf</html>")}) {
    base::Result<Extraction> bad = ExtractText({}, junk, RealOptions());
    ASSERT_FALSE(bad.ok());
    // No "PDF parser failed: " prefix here: the document is at fault, not the reader.
    EXPECT_EQ(bad.status().message(), "not a PDF file or damaged document");
  }
}

TEST_P(PdfReaderTest, RealReaderBoundsItsOutput) {
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 20; ++p) {
    std::vector<std::string> lines;
    // "page 1" plus 80 x's is 86 characters, so 50 lines give 4300 per page before line ends, and
    // 4350 from page 10 on.
    for (int l = 0; l < 50; ++l) lines.push_back("page " + std::to_string(p + 1) + std::string(80, 'x'));
    pages.push_back(lines);
  }
  ReaderOptions options = RealOptions();
  options.max_output_bytes = kMinMaxOutputBytes;  // about 14 of the 20 pages
  base::Result<Extraction> r = ExtractText({}, testing::MakePdf(pages), options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->truncated);
  // The count covers the whole document, even though `pages` holds only those that fitted.
  EXPECT_EQ(r->page_count, 20);
  ASSERT_FALSE(r->pages.empty());
  EXPECT_LT(r->pages.size(), 20u);
  size_t total = 0;
  // Each page is charged its text plus a fixed record overhead, so the limit covers more than the
  // text alone.
  for (const PageText& p : r->pages) total += p.text.size() + kPageRecordOverhead;
  EXPECT_LE(total, kMinMaxOutputBytes);
}

}  // namespace
}  // namespace quorvel::pdf
