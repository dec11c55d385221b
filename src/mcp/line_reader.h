// Reading newline-delimited messages from a file descriptor, for the stdio
// transport. Splitting lines is common code (line_reader.cpp); waiting for and
// reading bytes is the platform's (line_reader_<platform>.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"
#include "mcp/jsonrpc.h"

namespace quorvel::mcp {

// Reads newline-terminated lines from `fd`. A line may end in "\n" or
// "\r\n"; blank lines are skipped; an unterminated last line counts.
// On POSIX it reads with read(2) and, while waiting, also watches `wake_fd`
// (may be -1), so another thread can interrupt a blocked read by making that
// descriptor readable. On Windows `fd` is a C runtime descriptor whose handle
// it reads with ReadFile, and `wake_fd` must be -1: a blocked read there ends
// by cancelling it (CancelSynchronousIo), which is a read failure.
class LineReader {
 public:
  enum class Event { kLine, kEnd, kWoken };

  LineReader(int fd, int wake_fd, size_t max_line = kMaxMessageBytes)
      : fd_(fd), wake_fd_(wake_fd), max_line_(max_line) {}

  // Sets `event`; for kLine stores the line in `line`. Errors: a read
  // failure, or a line longer than the limit.
  base::Status Next(Event& event, std::string& line);

 private:
  static constexpr size_t kReadChunk = 64 * 1024;  // bytes asked of one read

  bool TakeLine(std::string& line);  // a complete buffered line, if any
  void Compact();                    // drops consumed bytes when they are most of buf_
  // Appends the next bytes read to buf_, sets `eof` at end of input or
  // `event` to kWoken. The platform's part.
  base::Status Fill(Event& event, bool& eof);

  int fd_;
  int wake_fd_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;  // first unconsumed byte of buf_
  size_t scan_ = 0;   // bytes before this offset hold no '\n'
  bool eof_ = false;
};

}  // namespace quorvel::mcp
