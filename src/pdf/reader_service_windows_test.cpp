// The reader service on Windows and its readers started in advance; what
// every platform's service does is in reader_service_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/handover_windows.h"
#include "pdf/process_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_service.h"
#include "pdf/serve.h"
#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using testing::PageOneOf;
using testing::ServiceOptions;

// The pid that the fake's "inspect" reports: the reader that read it.
std::string ReaderOf(const base::Result<Extraction>& r) {
  std::string page = PageOneOf(r);
  size_t at = page.find("pid=");
  // In "x pid=42 y" the match is at 2 and the next space at 8, so 8 - 2 - 4 = 2 characters give
  // "42". Without "pid=" the whole page is returned, which keeps an error message visible.
  return at == std::string::npos ? page : page.substr(at + 4, page.find(' ', at) - at - 4);
}

TEST(ReaderServiceTest, EachDocumentTakesTheReaderStartedBeforeIt) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  EXPECT_EQ(service->ready_pid(), 0u);  // nothing is started before the first document
  ASSERT_EQ(PageOneOf(ExtractText({}, "first", ServiceOptions(service))), "first");
  std::vector<uint64_t> readers;
  for (int i = 0; i < 3; ++i) {
    uint64_t waiting = testing::WaitReady(*service);
    EXPECT_EQ(ReaderOf(ExtractText({}, "inspect", ServiceOptions(service))), std::to_string(waiting));
    readers.push_back(waiting);
  }
  // A fresh reader for every document; each has ended with its document.
  EXPECT_NE(readers[0], readers[1]);
  EXPECT_NE(readers[1], readers[2]);
  for (uint64_t pid : readers) EXPECT_TRUE(testing::Watch(pid).EndsWithin(std::chrono::seconds(5))) << pid;
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, DestroyingTheServiceEndsTheWaitingReader) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", ServiceOptions(service))), "one");
  uint64_t waiting = testing::WaitReady(*service);
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(waiting));
  ASSERT_NE(process, nullptr);
  service.reset();
  EXPECT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  ::CloseHandle(process);
}

TEST(HelperTest, HandOverMessageRoundTripsAndRejectsStrangers) {
  ReaderLimits limits{7, uint64_t{3} << 40, 123456789};
  std::string message = EncodeHandOver(limits);
  ASSERT_EQ(message.size(), kHandOverBytes);
  ReaderLimits back;
  ASSERT_TRUE(DecodeHandOver(message, back));
  EXPECT_EQ(back.cpu_seconds, 7u);
  EXPECT_EQ(back.address_space_bytes, uint64_t{3} << 40);
  EXPECT_EQ(back.max_output_bytes, 123456789u);

  std::string wrong_magic = message;
  wrong_magic[0] ^= 1;
  for (const std::string& bad : {wrong_magic, message.substr(1), message + "x", std::string()}) {
    EXPECT_FALSE(DecodeHandOver(bad, back)) << bad.size();
  }
}

TEST(HelperTest, ReaderLetGoBeforeItsDocumentEndsQuietly) {
  // The service's end: the input closes without a hand-over, or a stranger
  // writes to it. Either way the waiting reader exits with kLetGoExit and
  // writes nothing.
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {{"closed", ""}, {"not a hand-over", std::string(kHandOverBytes, 'x')}};
  for (const Case& c : cases) {
    base::Result<HelperProcess> reader = StartHelper(testing::FakeReader(), kServeFlag, ReaderLimits{});
    ASSERT_TRUE(reader.ok()) << reader.status().message();
    DWORD written = 0;
    if (!c.input.empty()) {
      ASSERT_TRUE(::WriteFile(reader->input(), c.input.data(), static_cast<DWORD>(c.input.size()),
                              &written, nullptr));
    }
    reader->CloseInput();
    char byte;
    DWORD n = 0;
    EXPECT_FALSE(::ReadFile(reader->output(), &byte, 1, &n, nullptr) && n > 0) << c.name;
    std::optional<DWORD> status = reader->Wait(10000);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(*status, static_cast<DWORD>(kLetGoExit)) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::pdf
