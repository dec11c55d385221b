// Splitting lines: common to the platforms.
#include "mcp/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/testing/pipes.h"

namespace quorvel::mcp {
namespace {

// All lines LineReader yields from `input`, written in `chunks` of the given
// size, and the final status.
struct ReadAll {
  std::vector<std::string> lines;
  base::Status status;
};

// Writes from a second thread while this one reads, because input larger than the pipe's buffer
// would block a writer that shared the reader's thread.
ReadAll ReadLines(const std::string& input, size_t max_line = kMaxMessageBytes,
                  size_t chunk = 7) {
  int p[2];
  EXPECT_TRUE(testing::MakePipe(p));
  std::thread writer([&] {
    for (size_t i = 0; i < input.size(); i += chunk) {
      size_t n = std::min(chunk, input.size() - i);
      EXPECT_TRUE(testing::WriteAll(p[1], std::string_view(input).substr(i, n)));
    }
    // Gives the reader its end of input; while the write end stays open, kEnd cannot come.
    testing::Close(p[1]);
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
  while (testing::ReadSome(p[0], buf, sizeof buf) > 0) {
  }
  // The lambda holds `input`, `p` and `chunk` by reference, so the thread must finish before this
  // function returns.
  writer.join();
  testing::Close(p[0]);
  return out;
}

// Whitespace-only lines count as blank, but leading whitespace of a real line is kept: the third
// case yields just "\ta".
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
    // A chunk of 1 puts "\r" and "\n" in separate writes; 1 << 20 sends each input in a single
    // write.
    for (size_t chunk : {size_t(1), size_t(3), size_t(1 << 20)}) {
      ReadAll r = ReadLines(c.input, kMaxMessageBytes, chunk);
      EXPECT_TRUE(r.status.ok()) << r.status.message();
      EXPECT_EQ(r.lines, c.want) << ::testing::PrintToString(c.input) << " chunk " << chunk;
    }
  }
}

// "12345\r\n" passes a limit of 5, so the line ending is not counted.
TEST(LineReaderTest, BoundsTheLineLength) {
  ReadAll ok = ReadLines("12345\r\n123\n", 5);
  EXPECT_TRUE(ok.status.ok()) << ok.status.message();
  EXPECT_EQ(ok.lines, (std::vector<std::string>{"12345", "123"}));

  // Too long in three ways: ended by a newline, unterminated after a good line, and 18 bytes with
  // no newline at all.
  for (std::string input : {"123456\n", "12\n123456", "123456789012345678"}) {
    ReadAll r = ReadLines(input, 5, 3);
    EXPECT_EQ(r.status.message(), "message exceeds 5 bytes") << input;
  }
}

// A line of 3 MiB is 48 times the 64 KiB read chunk, so it has to be assembled from many reads.
TEST(LineReaderTest, LargeLinesArriveWhole) {
  std::string big(3 << 20, 'x');
  ReadAll r = ReadLines(big + "\n" + big + "\n", kMaxMessageBytes, 100000);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], big);
  EXPECT_EQ(r.lines[1], big);
}

}  // namespace
}  // namespace quorvel::mcp
