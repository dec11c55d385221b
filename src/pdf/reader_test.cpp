// ExtractText with a reader started for each document and with readers
// from the service, on every platform; what the reader process sees of its
// isolation is each platform's (reader_posix_test.cpp,
// reader_windows_test.cpp).
#include "pdf/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pdf/testing/pdf_builder.h"
#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using std::chrono::steady_clock;
using testing::Mode;
using testing::PageOneOf;
using testing::PdfReaderTest;

// Runs each TEST_P below once with one-shot readers and once with the service; the tests ask
// serviced() where the two differ.
INSTANTIATE_TEST_SUITE_P(Modes, PdfReaderTest, ::testing::Values(Mode::kOneShot, Mode::kService),
                         testing::ModeName);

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
  // 1048576 bytes, the number that the message for "flood" must name.
  options.max_output_bytes = 1 << 20;
  // The limits are set so that the intended one strikes first. "spin" uses up its CPU second long
  // before the default 20000 ms of wall time; "hang" gets 3000 ms, so the wall limit ends it
  // without a long wait.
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
  // Makes the service start its process, so that WaitReady in the loop has one to find.
  if (serviced()) {
    ASSERT_EQ(PageOneOf(ExtractText({}, "warm", options)), "warm");
  }
  for (const Case& c : cases) {
    // Noted anew before each case and compared after it; in one-shot mode the 0 is not used.
    uint64_t ready = serviced() ? testing::WaitReady(*options.service) : 0;
    // Stays set for the "after" document too, so the one after "hang" also has 3000 ms.
    options.wall_milliseconds = c.wall_milliseconds;
    auto start = steady_clock::now();
    base::Result<Extraction> r = ExtractText({}, c.body, options);
    auto took = steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.body;
    // Only "garbage" is compared by its beginning, as the detail that follows is not fixed here. A
    // message shorter than the expected text simply compares unequal.
    if (c.prefix) {
      EXPECT_EQ(r.status().message().substr(0, c.message.size()), c.message) << c.body;
    } else {
      EXPECT_EQ(r.status().message(), c.message) << c.body;
    }
    EXPECT_EQ(r.status().kind(), c.kind) << c.body;
    // Even a reader that has to be stopped must not hold the caller much beyond its limit: for
    // "hang", 3000 ms plus the allowance for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(c.wall_milliseconds) + testing::Lateness()) << c.body;
    // The body differs from case to case, so an answer left over from an earlier call could not
    // pass.
    EXPECT_EQ(PageOneOf(ExtractText({}, "after " + std::string(c.body), options)), "after " + std::string(c.body));
    // The misbehaving reader ended alone; the service serves on.
    if (serviced()) {
      EXPECT_TRUE(testing::BackToReady(*options.service, ready)) << c.body;
    }
  }
}

TEST_P(PdfReaderTest, MemoryLimitStopsRunawayMemory) {
  ReaderOptions options = FakeOptions();
  // 256 MiB, or 268435456 bytes; the shift is done in 64 bits.
  options.address_space_bytes = int64_t{256} << 20;
  options.cpu_seconds = 20;  // filling memory costs CPU time too, a lot on a busy machine
  // Checked before the document is read: with the limit off, "memory" would not meet the errors
  // expected below.
  if (!testing::MemoryLimitApplies(options)) GTEST_SKIP() << "memory limits are off in sanitizer builds";
  base::Result<Extraction> r = ExtractText({}, "memory", options);
  ASSERT_FALSE(r.ok());
  // Running out of memory can show up as more than one error, so any message in the list passes.
  std::vector<std::string> allowed = testing::MemoryLimitErrors();
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.status().message()), allowed.end())
      << r.status().message();
  EXPECT_EQ(PageOneOf(ExtractText({}, "after", options)), "after");
}

TEST_P(PdfReaderTest, CancellationKillsTheReaderAtOnce) {
  ReaderOptions options = FakeOptions();
  // Ten minutes, far above the bound on `took` below, so an early return can only come from the
  // cancellation.
  options.wall_milliseconds = 600000;
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  auto start = steady_clock::now();
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  auto took = steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "PDF parser failed: context canceled");
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled));
  // Covers the 200 ms before the cancel and the killing of the reader, with room to spare; waiting
  // out the wall limit would take 600 seconds.
  EXPECT_LT(took, std::chrono::seconds(4) + testing::Lateness());

  // Already cancelled: no process at all.
  base::Result<Extraction> again = ExtractText(source.token(), "hello", options);
  // A cancelled source stays cancelled, so the same token refuses "hello", a document that has
  // nothing wrong with it.
  EXPECT_TRUE(again.status().Is(base::ErrorKind::kCancelled));
}

TEST_P(PdfReaderTest, MissingReaderIsReported) {
  ReaderOptions options = Using(testing::MissingReader());
  // The service cannot start a missing program either, so the document falls back to a one-shot
  // reader, which counts once and then fails too. One-shot mode has nothing to fall back from.
  expected_fallbacks_ = serviced() ? 1 : 0;
  base::Result<Extraction> r = ExtractText({}, "x", options);
  ASSERT_FALSE(r.ok());
  // The same text in both modes: the caller cannot tell from the error whether a service was used.
  EXPECT_EQ(r.status().message(), "PDF parser failed: start quorvel-pdf-reader: no such file or directory");
}

TEST_P(PdfReaderTest, ConcurrentCallsStayApart) {
  ReaderOptions options = FakeOptions();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and nothing moves under the
  // others.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Calls 0, 3 and 6 crash while the other five return their own number, such as "text 4"; a
      // crash that spread or a swapped answer shows in the comparison below.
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
  // The middle page is empty. Parentheses delimit strings in PDF syntax, so the third page also
  // checks that they come through as plain text.
  std::string pdf = testing::MakePdf({{"Alpha page", "second line"}, {}, {"Gamma (page) three"}});
  base::Result<Extraction> r = ExtractText({}, pdf, RealOptions());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->page_count, 3);
  EXPECT_FALSE(r->truncated);
  // The empty page may come as white space; trimming is the caller's.
  ASSERT_GE(r->pages.size(), 2u);
  EXPECT_EQ(r->pages.front().number, 1);
  // Lines end in "\n" on every platform, not in the library's "\r\n" of
  // its Windows build.
  EXPECT_NE(r->pages.front().text.find("Alpha page\nsecond line\n"), std::string::npos) << r->pages.front().text;
  // Holds with two records as well as three: a page's number is its place in the document, not in
  // the list, so leaving out the empty page does not renumber the last.
  EXPECT_EQ(r->pages.back().number, 3);
  EXPECT_NE(r->pages.back().text.find("Gamma (page) three"), std::string::npos);
  if (r->pages.size() == 3) {
    // If the empty page has a record, it may hold nothing but spaces, line ends and form feeds.
    EXPECT_EQ(r->pages[1].text.find_first_not_of(" \n\f"), std::string::npos);
  }

  // No input at all and input of another format give the same message, without the "PDF parser
  // failed:" that the failures of the reader process carry.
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
    // A line of page 1 has 5 + 1 + 80 = 86 characters, so 50 of them make 4300. All 20 pages come
    // to 86550 without line ends, more than the limit below lets through.
    for (int l = 0; l < 50; ++l) lines.push_back("page " + std::to_string(p + 1) + std::string(80, 'x'));
    pages.push_back(lines);
  }
  ReaderOptions options = RealOptions();
  options.max_output_bytes = kMinMaxOutputBytes;  // about 14 of the 20 pages
  base::Result<Extraction> r = ExtractText({}, testing::MakePdf(pages), options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->truncated);
  // Still the whole document's count, though fewer pages are returned; with `truncated` it tells
  // the caller that text is missing.
  EXPECT_EQ(r->page_count, 20);
  ASSERT_FALSE(r->pages.empty());
  EXPECT_LT(r->pages.size(), 20u);
  size_t total = 0;
  // The limit covers each page's record overhead as well as its text; adding up the text alone
  // would let a reader that overruns the limit pass.
  for (const PageText& p : r->pages) total += p.text.size() + kPageRecordOverhead;
  EXPECT_LE(total, kMinMaxOutputBytes);
}

}  // namespace
}  // namespace quorvel::pdf
