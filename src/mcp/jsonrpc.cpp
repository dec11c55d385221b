#include "mcp/jsonrpc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "json/writer.h"
#include "unicode/unicode.h"

namespace quorvel::mcp {

using nlohmann::json;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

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

// ---- LineReader ----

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

base::Status LineReader::Fill(Event& event, bool& eof) {
  // Drop consumed bytes once they make up most of the buffer, so moving the
  // partial line stays amortised linear.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int nfds = wake_fd_ >= 0 ? 2 : 1;
    int n = ::poll(fds, nfds, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Status::Error("read input: " + base::ErrnoCause(errno));
    }
    if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      event = Event::kWoken;
      return {};
    }
    if (fds[0].revents & POLLNVAL) {
      return base::Status::Error("read input: " + base::ErrnoCause(EBADF));
    }
    if (fds[0].revents == 0) continue;
    size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    ssize_t got = ::read(fd_, buf_.data() + old, kReadChunk);
    int err = errno;
    buf_.resize(old + (got > 0 ? size_t(got) : 0));
    if (got < 0) {
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return base::Status::Error("read input: " + base::ErrnoCause(err));
    }
    if (got == 0) eof = true;
    return {};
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
    Event fill_event = Event::kLine;
    base::Status st = Fill(fill_event, eof_);
    if (!st.ok()) return st;
    if (fill_event == Event::kWoken) {
      event = Event::kWoken;
      return {};
    }
  }
}

// ---- decoding ----

namespace {

// Checks syntax and measures nesting without building a tree.
struct SyntaxCheck : nlohmann::json_sax<json> {
  int depth = 0;
  int max_depth = 0;
  size_t error_at = 0;
  bool failed = false;

  bool Open() {
    if (++depth > max_depth) max_depth = depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { --depth; return true; }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { --depth; return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    failed = true;
    error_at = position;
    return false;
  }
};

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// `i` is at an opening quote; returns the offset after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Returns the offset after the JSON value starting at `i`; iterative, so any
// nesting depth is fine.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && std::strchr(",}] \t\r\n", s[i]) == nullptr) ++i;
  return i;
}

// The text of the last top-level member `name` of the JSON object `s`
// (syntactically valid), or an empty view.
std::string_view FindRawMember(std::string_view s, std::string_view name) {
  std::string_view found;
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return found;
  i = SkipSpace(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    size_t key_end = SkipString(s, i);
    std::string_view token = s.substr(i, key_end - i);
    bool match;
    if (token.find('\\') == std::string_view::npos) {
      match = token.substr(1, token.size() - 2) == name;
    } else {
      json key = json::parse(token, nullptr, false);
      match = key.is_string() && key.get_ref<const std::string&>() == name;
    }
    i = SkipSpace(s, key_end);
    if (i < s.size() && s[i] == ':') i = SkipSpace(s, i + 1);
    size_t value_end = SkipValue(s, i);
    if (match) found = s.substr(i, value_end - i);
    i = SkipSpace(s, value_end);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  return found;
}

Message Invalid(std::string reason, std::string raw_id = "null") {
  Message m;
  m.kind = Message::Kind::kInvalid;
  m.invalid_reason = std::move(reason);
  m.raw_id = std::move(raw_id);
  return m;
}

bool UsableId(const json& id) { return id.is_string() || id.is_number(); }

Message Classify(json& doc, std::string_view text) {
  if (doc.is_array()) return Invalid("batch messages are not supported");
  if (!doc.is_object()) return Invalid("message is not a JSON object");
  Message m;
  auto id_it = doc.find("id");
  bool has_id = id_it != doc.end();
  bool id_ok = has_id && UsableId(*id_it);
  if (id_ok) {
    m.raw_id = std::string(FindRawMember(text, "id"));
    m.id_key = IdKey(*id_it);
  }
  auto version = doc.find("jsonrpc");
  if (version == doc.end() || !version->is_string() || *version != "2.0") {
    return Invalid("\"jsonrpc\" must be \"2.0\"", m.raw_id);
  }
  auto method = doc.find("method");
  if (method == doc.end()) {
    if (doc.contains("result") || doc.contains("error")) {
      m.kind = Message::Kind::kResponse;
      return m;
    }
    return Invalid("missing \"method\"", m.raw_id);
  }
  if (!method->is_string()) return Invalid("\"method\" must be a string", m.raw_id);
  if (has_id && !id_ok) return Invalid("\"id\" must be a string or a number");
  m.method = method->get<std::string>();
  auto params = doc.find("params");
  if (params != doc.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      return Invalid("\"params\" must be an object or an array", m.raw_id);
    }
    m.params = std::move(*params);
  }
  m.kind = has_id ? Message::Kind::kRequest : Message::Kind::kNotification;
  return m;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int h = HexValue(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Lone surrogate escapes ("\ud800" without its pair) are valid JSON syntax
// that the tree decoder refuses; they read as U+FFFD, as invalid UTF-8 does.
// Returns false when there is nothing to repair.
bool RepairLoneSurrogates(std::string_view text, std::string& out) {
  bool changed = false;
  bool in_string = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    int unit = EscapedUnit(text, i);
    if (unit < 0) {
      ++i;  // a two-character escape, e.g. a quote or a backslash
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a proper pair
        continue;
      }
    }
    if (high || low) {
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
      changed = true;
    }
    i += 5;
  }
  if (changed) out.append(text.substr(copied));
  return changed;
}

}  // namespace

base::Result<Message> DecodeMessage(std::string_view line) {
  std::string repaired;
  if (!unicode::IsValidUtf8(line)) {
    repaired = unicode::ToValidUtf8(line);
    line = repaired;
  }
  std::string without_lone_surrogates;
  if (line.find("\\u") != std::string_view::npos &&
      RepairLoneSurrogates(line, without_lone_surrogates)) {
    line = without_lone_surrogates;
  }
  SyntaxCheck check;
  try {
    json::sax_parse(line, &check);
  } catch (const std::exception&) {
    check.failed = true;
  }
  if (check.failed) {
    return base::Status::Error("invalid JSON at byte " + std::to_string(check.error_at));
  }
  if (check.max_depth > kMaxNestingDepth) {
    std::string_view raw_id = FindRawMember(line, "id");
    bool id_ok = !raw_id.empty() && (raw_id[0] == '"' || raw_id[0] == '-' ||
                                     (raw_id[0] >= '0' && raw_id[0] <= '9'));
    return Invalid("message nested deeper than " + std::to_string(kMaxNestingDepth) + " levels",
                   id_ok ? std::string(raw_id) : "null");
  }
  json doc = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::Status::Error("invalid JSON");
  return Classify(doc, line);
}

std::string IdKey(const json& id) {
  if (id.is_string()) return "s" + id.get<std::string>();
  if (id.is_number_unsigned()) return "n" + std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return "n" + std::to_string(id.get<int64_t>());
  if (id.is_number_float()) {
    double d = id.get<double>();
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return "n" + std::to_string(static_cast<int64_t>(d));
    }
    std::string out = "f";
    ::quorvel::json::AppendDouble(out, d);
    return out;
  }
  return {};
}

std::string EncodeResult(std::string_view raw_id, std::string_view result_json) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  w.Raw(raw_id);
  w.Key("result");
  w.Raw(result_json);
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

std::string EncodeError(std::string_view raw_id, int code, std::string_view message) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  w.Raw(raw_id);
  w.Key("error");
  w.BeginObject();
  w.Key("code");
  w.Int(code);
  w.Key("message");
  w.String(message);
  w.EndObject();
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

}  // namespace quorvel::mcp
