// What a reader process sees of itself on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using testing::PdfReaderTest;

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
  uint64_t waiting = 0;
  if (serviced()) {
    ASSERT_EQ(testing::PageOneOf(ExtractText({}, "warm", options)), "warm");
    waiting = testing::WaitReady(*options.service);
  }
  std::string seen = testing::Inspect(options, std::to_string(reinterpret_cast<uintptr_t>(marker_read)));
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

}  // namespace
}  // namespace quorvel::pdf
