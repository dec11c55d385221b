// The POSIX reader's waiting: the wake descriptor and read failures.
#include "mcp/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mcp {
namespace {

// The wake byte is written before Next runs, and the input pipe stays open and empty, so only the
// wake descriptor can end the wait.
TEST(LineReaderTest, WakesOnTheWakeDescriptor) {
  int in[2], wake[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  LineReader reader(in[0], wake[0]);
  LineReader::Event ev;
  std::string line;
  ASSERT_TRUE(reader.Next(ev, line).ok());
  EXPECT_EQ(ev, LineReader::Event::kWoken);
  for (int fd : {in[0], in[1], wake[0], wake[1]}) ::close(fd);
}

// Opening a directory read-only succeeds, yet read(2) on it fails with EISDIR, which exercises the
// error path with a real descriptor.
TEST(LineReaderTest, ReportsReadFailure) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd, -1);
  LineReader::Event ev;
  std::string line;
  base::Status st = reader.Next(ev, line);
  EXPECT_EQ(st.message(), "read input: is a directory");
  ::close(fd);
}

}  // namespace
}  // namespace quorvel::mcp
