#include "mcp/line_reader_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::mcp {
namespace {

// All lines LineReader yields from `input`, written in `chunks` of the given
// size, and the final status.
struct ReadAll {
  std::vector<std::string> lines;
  base::Status status;
};

ReadAll ReadLines(const std::string& input, size_t max_line = kMaxMessageBytes,
                  size_t chunk = 7) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    for (size_t i = 0; i < input.size(); i += chunk) {
      size_t n = std::min(chunk, input.size() - i);
      EXPECT_EQ(::write(p[1], input.data() + i, n), ssize_t(n));
    }
    ::close(p[1]);
  });
  ReadAll out;
  LineReader reader(p[0], -1, max_line);
  for (;;) {
    LineReader::Event ev;
    std::string line;
    out.status = reader.Next(ev, line);
    if (!out.status.ok() || ev == LineReader::Event::kEnd) break;
    out.lines.push_back(line);
  }
  // Drain so the writer never blocks after an early error.
  char buf[4096];
  while (::read(p[0], buf, sizeof buf) > 0) {
  }
  writer.join();
  ::close(p[0]);
  return out;
}

TEST(LineReaderTest, SplitsLines) {
  struct {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n  \r\n\ta\n\t \n", {"\ta"}},
      {"a\nlast", {"a", "last"}},
      {"a\nlast\r", {"a", "last"}},
      {"", {}},
      {"one \"with\\n escapes\"\n", {"one \"with\\n escapes\""}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t(1), size_t(3), size_t(1 << 20)}) {
      ReadAll r = ReadLines(c.input, kMaxMessageBytes, chunk);
      EXPECT_TRUE(r.status.ok()) << r.status.message();
      EXPECT_EQ(r.lines, c.want) << testing::PrintToString(c.input) << " chunk " << chunk;
    }
  }
}

TEST(LineReaderTest, BoundsTheLineLength) {
  ReadAll ok = ReadLines("12345\r\n123\n", 5);
  EXPECT_TRUE(ok.status.ok()) << ok.status.message();
  EXPECT_EQ(ok.lines, (std::vector<std::string>{"12345", "123"}));

  for (std::string input : {"123456\n", "12\n123456", "123456789012345678"}) {
    ReadAll r = ReadLines(input, 5, 3);
    EXPECT_EQ(r.status.message(), "message exceeds 5 bytes") << input;
  }
}

TEST(LineReaderTest, LargeLinesArriveWhole) {
  std::string big(3 << 20, 'x');
  ReadAll r = ReadLines(big + "\n" + big + "\n", kMaxMessageBytes, 100000);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], big);
  EXPECT_EQ(r.lines[1], big);
}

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
