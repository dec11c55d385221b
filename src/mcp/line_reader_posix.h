// Reading newline-delimited messages from a POSIX file descriptor, for the
// stdio transport.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"
#include "mcp/jsonrpc.h"

namespace quorvel::mcp {

// Reads newline-terminated lines from `fd` with read(2). A line may end in
// "\n" or "\r\n"; blank lines are skipped; an unterminated last line counts.
// While waiting it also watches `wake_fd` (may be -1), so another thread can
// interrupt a blocked read by making that descriptor readable.
class LineReader {
 public:
  enum class Event { kLine, kEnd, kWoken };

  LineReader(int fd, int wake_fd, size_t max_line = kMaxMessageBytes)
      : fd_(fd), wake_fd_(wake_fd), max_line_(max_line) {}

  // Sets `event`; for kLine stores the line in `line`. Errors: a read
  // failure, or a line longer than the limit.
  base::Status Next(Event& event, std::string& line);

 private:
  bool TakeLine(std::string& line);  // a complete buffered line, if any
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
