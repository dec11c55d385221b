// What a reader process sees of itself on POSIX systems.
#include <gtest/gtest.h>

#include <string>

#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using testing::PdfReaderTest;

TEST_P(PdfReaderTest, ReaderRunsIsolatedAndLimited) {
  std::string seen = testing::Inspect(FakeOptions());
  EXPECT_NE(seen.find("stderr=/dev/null "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" open= "), std::string::npos) << seen;  // nothing beyond 0, 1, 2
  EXPECT_NE(seen.find(" cpu=1 "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" core=0"), std::string::npos) << seen;
  if (serviced()) {
    // A child of the fork server, not of this process.
    uint64_t fork_server = services_.begin()->second->ready_pid();
    EXPECT_NE(fork_server, 0u);
    EXPECT_NE(seen.find(" ppid=" + std::to_string(fork_server) + " "), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace quorvel::pdf
