#include "mcp/line_reader.h"

#include <string_view>

namespace quorvel::mcp {

namespace {

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

std::string TooLong(size_t max) {
  return "message exceeds " + std::to_string(max) + " bytes";
}

}  // namespace

bool LineReader::TakeLine(std::string& line) {
  size_t from = scan_ > start_ ? scan_ : start_;
  size_t nl = buf_.find('\n', from);
  if (nl == std::string::npos) {
    scan_ = buf_.size();
    return false;
  }
  size_t end = nl;
  if (end > start_ && buf_[end - 1] == '\r') --end;
  line.assign(buf_, start_, end - start_);
  start_ = scan_ = nl + 1;
  return true;
}

void LineReader::Compact() {
  // Drop consumed bytes once they make up most of the buffer, so moving the
  // partial line stays amortised linear.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
}

base::Status LineReader::Next(Event& event, std::string& line) {
  for (;;) {
    while (TakeLine(line)) {
      if (line.size() > max_line_) return base::Status::Error(TooLong(max_line_));
      if (!IsBlank(line)) {
        event = Event::kLine;
        return {};
      }
    }
    // Only a partial line is buffered. One byte of slack for a '\r' that
    // the coming '\n' will strip.
    if (buf_.size() - start_ > max_line_ + 1) return base::Status::Error(TooLong(max_line_));
    if (eof_) {
      if (start_ < buf_.size()) {
        line.assign(buf_, start_, std::string::npos);
        start_ = scan_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line_) return base::Status::Error(TooLong(max_line_));
        if (!IsBlank(line)) {
          event = Event::kLine;
          return {};
        }
      }
      event = Event::kEnd;
      return {};
    }
    Compact();
    Event fill_event = Event::kLine;
    base::Status st = Fill(fill_event, eof_);
    if (!st.ok()) return st;
    if (fill_event == Event::kWoken) {
      event = Event::kWoken;
      return {};
    }
  }
}

}  // namespace quorvel::mcp
