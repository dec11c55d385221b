// The Windows reader service and its readers started in advance: what the
// one-shot reader has no counterpart of (the POSIX form, with its fork
// server, is reader_service_test.cpp). The behaviours both modes share are
// in reader_windows_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/helper_windows.h"
#include "pdf/process_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_service.h"

namespace quorvel::pdf {
namespace {

// Puts the fake's name in the directory of the default reader: "C:\b\r.exe" keeps "C:\b\". Without
// a separator, npos + 1 wraps to 0 and the name stands alone.
std::string FakeReader() {
  std::string reader = DefaultReaderPath();
  return reader.substr(0, reader.find_last_of("\\/") + 1) + QUORVEL_PDF_READER_FAKE;
}

// Errors become text too, so a failed comparison shows the reason.
std::string PageOneOf(const base::Result<Extraction>& r) {
  if (!r.ok()) return "error: " + r.status().message();
  if (r->pages.empty() || r->pages[0].number != 1) return "no page 1";
  return r->pages[0].text;
}

ReaderOptions Options(const std::shared_ptr<ReaderService>& service) {
  ReaderOptions o;
  o.service = service;
  o.cpu_seconds = 1;
  o.wall_milliseconds = 20000;
  return o;
}

// The pid that the fake's "inspect" reports: the reader that read it.
std::string ReaderOf(const base::Result<Extraction>& r) {
  std::string page = PageOneOf(r);
  size_t at = page.find("pid=");
  // In "x pid=42 y" the match is at 2 and the next space at 8, so 8 - 2 - 4 = 2 characters give
  // "42". Without "pid=" the whole page is returned, which keeps an error message visible.
  return at == std::string::npos ? page : page.substr(at + 4, page.find(' ', at) - at - 4);
}

// Waits until the service has a reader waiting and returns its process
// id; 0 when none comes within a minute, which fails the caller's checks.
DWORD WaitingReader(const ReaderService& service) {
  // Polls 6000 times at 10 ms, since the service starts its readers on another thread.
  for (int i = 0; i < 6000 && service.waiting_pid() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return service.waiting_pid();
}

// True when process `pid` ends within `ms` (or has ended already).
bool EndsWithin(DWORD pid, DWORD ms) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  bool ended = ::WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Counts handles of the whole process, so two counts compare only when the service is in the same
// state at both.
DWORD OpenHandles() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

TEST(ReaderServiceTest, EachDocumentTakesTheReaderStartedBeforeIt) {
  auto service = std::make_shared<ReaderService>(FakeReader());
  EXPECT_EQ(service->waiting_pid(), 0u);  // nothing is started before the first document
  // Finds no reader waiting and gets one started for it; its limits also set the keeper thread to
  // work.
  ASSERT_EQ(PageOneOf(ExtractText({}, "first", Options(service))), "first");
  std::vector<DWORD> readers;
  for (int i = 0; i < 3; ++i) {
    // No other thread takes readers here, so the one seen waiting must be the one that reads the
    // next document.
    DWORD waiting = WaitingReader(*service);
    EXPECT_EQ(ReaderOf(ExtractText({}, "inspect", Options(service))), std::to_string(waiting));
    readers.push_back(waiting);
  }
  // A fresh reader for every document; each has ended with its document.
  EXPECT_NE(readers[0], readers[1]);
  // The first and third are not compared: Windows may reuse a process id once its process is gone.
  EXPECT_NE(readers[1], readers[2]);
  for (DWORD pid : readers) EXPECT_TRUE(EndsWithin(pid, 5000)) << pid;
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, DeadWaitingReaderIsReplacedForTheNextDocument) {
  auto service = std::make_shared<ReaderService>(FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", Options(service))), "one");
  DWORD waiting = WaitingReader(*service);
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, waiting);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(::TerminateProcess(process, 9));
  // TerminateProcess only begins the end of the process. After this wait the service is sure to
  // find its reader no longer running.
  ASSERT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  ::CloseHandle(process);

  std::string seen = ReaderOf(ExtractText({}, "inspect", Options(service)));
  EXPECT_NE(seen, std::to_string(waiting));
  // An error message would also differ from the old process id; digits alone show that a reader
  // really answered.
  EXPECT_EQ(seen.find_first_not_of("0123456789"), std::string::npos) << seen;
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, ManyConcurrentDocumentsEachGetTheirOwnReader) {
  auto service = std::make_shared<ReaderService>(FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", Options(service))), "warm");
  // The waiting reader's handles belong to the baseline, so one must be waiting at both counts.
  WaitingReader(*service);
  DWORD handles = OpenHandles();
  constexpr int kThreads = 16;
  constexpr int kRounds = 5;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The sum picks the crashes: thread 2 crashes in round 2, while its round 0 sends "text
        // 2.0". Documents that find no reader waiting have one started for them.
        std::string body = (t + round) % 4 == 0 ? "crash" : "text " + std::to_string(t) + "." +
                                                                 std::to_string(round);
        results[t].push_back(PageOneOf(ExtractText({}, body, Options(service))));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      // The text names SIGSEGV on Windows as well: callers see the same message as on POSIX
      // systems.
      std::string want = (t + round) % 4 == 0
                             ? "error: PDF parser failed: reader crashed with signal SIGSEGV"
                             : "text " + std::to_string(t) + "." + std::to_string(round);
      EXPECT_EQ(results[t][round], want) << t << "/" << round;
    }
  }
  EXPECT_EQ(service->fallbacks(), 0u);
  WaitingReader(*service);
  EXPECT_EQ(OpenHandles(), handles);  // no process, job or pipe handle left behind
}

TEST(ReaderServiceTest, CancellationKillsTheReaderAtOnce) {
  auto service = std::make_shared<ReaderService>(FakeReader());
  ReaderOptions options = Options(service);
  // Ten minutes, so the wall limit plays no part in ending the hanging document.
  options.wall_milliseconds = 600000;
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", options)), "warm");
  // The reader that the hanging document will take, noted so that its end can be checked
  // afterwards.
  DWORD reader = WaitingReader(*service);
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  canceller.join();
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled)) << r.status().message();
  EXPECT_TRUE(EndsWithin(reader, 5000));
  EXPECT_EQ(PageOneOf(ExtractText({}, "next", options)), "next");
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, DestroyingTheServiceEndsTheWaitingReader) {
  auto service = std::make_shared<ReaderService>(FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", Options(service))), "one");
  DWORD waiting = WaitingReader(*service);
  // Opened before the service goes, because an open handle keeps referring to this process after
  // it has ended.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, waiting);
  ASSERT_NE(process, nullptr);
  // Drops the last reference: the destructor joins the keeper thread first, then the waiting
  // reader is destroyed.
  service.reset();
  EXPECT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  ::CloseHandle(process);
}

TEST(HelperTest, HandOverMessageRoundTripsAndRejectsStrangers) {
  // Three different values reveal swapped fields, and 3 << 40 does not fit in 32 bits, so a
  // shortened field would show.
  HelperLimits limits{7, uint64_t{3} << 40, 123456789};
  std::string message = EncodeHandOver(limits);
  ASSERT_EQ(message.size(), kHandOverBytes);
  HelperLimits back;
  ASSERT_TRUE(DecodeHandOver(message, back));
  EXPECT_EQ(back.cpu_seconds, 7u);
  EXPECT_EQ(back.address_space_bytes, uint64_t{3} << 40);
  EXPECT_EQ(back.max_output_bytes, 123456789u);

  std::string wrong_magic = message;
  wrong_magic[0] ^= 1;
  // One altered byte at the right length, one byte too few, one too many, and nothing at all.
  for (const std::string& bad : {wrong_magic, message.substr(1), message + "x", std::string()}) {
    EXPECT_FALSE(DecodeHandOver(bad, back)) << bad.size();
  }
}

TEST(HelperTest, ReaderLetGoBeforeItsDocumentEndsQuietly) {
  // The service's end: the input closes without a hand-over, or a stranger
  // writes to it. Either way the waiting reader exits with status 2 and
  // writes nothing.
  struct Case {
    const char* name;
    std::string input;
  };
  // The second input has the exact length of a hand-over, so it must be refused for its content.
  const Case cases[] = {{"closed", ""}, {"not a hand-over", std::string(kHandOverBytes, 'x')}};
  for (const Case& c : cases) {
    base::Result<HelperProcess> reader = StartHelper(FakeReader(), kServeFlag, HelperLimits{});
    ASSERT_TRUE(reader.ok()) << reader.status().message();
    DWORD written = 0;
    if (!c.input.empty()) {
      ASSERT_TRUE(::WriteFile(reader->input(), c.input.data(), static_cast<DWORD>(c.input.size()),
                              &written, nullptr));
    }
    // Ends the reader's input; in the first case this is all it ever sees.
    reader->CloseInput();
    char byte;
    DWORD n = 0;
    // The read blocks until the reader writes or its end of the pipe closes. A failed read or zero
    // bytes both mean that nothing was written.
    EXPECT_FALSE(::ReadFile(reader->output(), &byte, 1, &n, nullptr) && n > 0) << c.name;
    std::optional<DWORD> status = reader->Wait(10000);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(*status, 2u) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::pdf
