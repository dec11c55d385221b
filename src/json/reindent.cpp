// One iterative scanner serves Valid, Reindent and Decode. It follows RFC
// 8259 as Go's encoding/json scanner does:
// - white space is space, tab, line feed and carriage return only;
// - bytes inside strings are not checked for UTF-8 (Go accepts invalid UTF-8
//   there too); Decode turns each invalid byte into U+FFFD, as Go does;
// - \u escapes of lone surrogates are accepted; Decode makes them U+FFFD;
// - nesting deeper than the depth limit (kMaxDepth for Valid and Reindent,
//   like Go's 10000) makes the document invalid, so no caller ever holds a
//   value deeper than it asked for.
#include "json/reindent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "unicode/unicode.h"

namespace quorvel::json {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

enum class ScalarKind { kString, kNumber, kTrue, kFalse, kNull };

// Sink that only checks.
struct NoSink {
  void Open(char, bool) {}
  void Close(char, bool) {}
  void Comma() {}
  void Colon() {}
  void Key(std::string_view) {}
  bool Scalar(ScalarKind, std::string_view) { return true; }
};

// Sink that writes the indented form: Go's json.Indent with prefix "" and
// indent "  ". Writing stops once the output holds `max_bytes` bytes.
class IndentSink {
 public:
  IndentSink(std::string& out, size_t max_bytes) : out_(out), max_bytes_(max_bytes) {}
  void Open(char c, bool empty) {
    Append(std::string_view(&c, 1));
    if (empty) return;
    ++depth_;
    NewLine();
  }
  void Close(char c, bool empty) {
    if (!empty) {
      --depth_;
      NewLine();
    }
    Append(std::string_view(&c, 1));
  }
  void Comma() {
    Append(",");
    NewLine();
  }
  void Colon() { Append(": "); }
  void Key(std::string_view raw) { Append(raw); }
  bool Scalar(ScalarKind, std::string_view raw) {
    Append(raw);
    return true;
  }
  bool truncated() const { return truncated_; }

 private:
  void NewLine() {
    Append("\n");
    size_t spaces = static_cast<size_t>(depth_) * 2;
    if (truncated_) return;
    size_t room = max_bytes_ - out_.size();
    if (spaces > room) {
      spaces = room;
      truncated_ = true;
    }
    out_.append(spaces, ' ');
  }
  void Append(std::string_view text) {
    if (truncated_) return;
    size_t room = max_bytes_ - out_.size();
    if (text.size() > room) {
      text = text.substr(0, room);
      truncated_ = true;
    }
    out_.append(text);
  }
  std::string& out_;
  size_t max_bytes_;
  int depth_ = 0;
  bool truncated_ = false;
};

// Drops a UTF-8 sequence left incomplete at the end of `s` by a byte cut.
void DropPartialRune(std::string& s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) s.resize(n - back);
    return;
  }
}

// The text of a JSON string token (quotes included) with escapes resolved,
// lone surrogates and invalid UTF-8 bytes as U+FFFD.
std::string Unquote(std::string_view raw) {
  std::string_view s = raw.substr(1, raw.size() - 2);
  std::string out;
  out.reserve(s.size());
  auto hex4 = [&](size_t at) -> int32_t {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int32_t v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      char c = s[i];
      if (!IsHex(c)) return -1;
      v = v * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
        ++i;
      } else {
        unicode::AppendRune(out, unicode::DecodeRune(s, i));
      }
      continue;
    }
    char e = s[i + 1];  // the scanner guarantees a valid escape
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t r = static_cast<char32_t>(hex4(i));
        i += 6;
        if (r >= 0xD800 && r <= 0xDBFF) {
          int32_t low = hex4(i);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          } else {
            r = unicode::kReplacement;
          }
        } else if (r >= 0xDC00 && r <= 0xDFFF) {
          r = unicode::kReplacement;
        }
        unicode::AppendRune(out, r);
        continue;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
    i += 2;
  }
  return out;
}

// Sink that builds an nlohmann value without recursion: `stack_` holds the
// open containers, innermost last. Only the innermost one grows, so the
// pointers to its ancestors stay valid.
class BuildSink {
 public:
  void Open(char c, bool) {
    nlohmann::json fresh = c == '{' ? nlohmann::json::object() : nlohmann::json::array();
    stack_.push_back(Place(std::move(fresh)));
  }
  void Close(char, bool) { stack_.pop_back(); }
  void Comma() {}
  void Colon() {}
  void Key(std::string_view raw) { key_ = Unquote(raw); }
  bool Scalar(ScalarKind kind, std::string_view raw) {
    switch (kind) {
      case ScalarKind::kString: Place(Unquote(raw)); return true;
      case ScalarKind::kTrue: Place(true); return true;
      case ScalarKind::kFalse: Place(false); return true;
      case ScalarKind::kNull: Place(nullptr); return true;
      case ScalarKind::kNumber: return PlaceNumber(raw);
    }
    return false;
  }
  nlohmann::json Take() { return std::move(root_); }

 private:
  bool PlaceNumber(std::string_view raw) {
    const char* first = raw.data();
    const char* last = raw.data() + raw.size();
    if (raw.find_first_of(".eE") == std::string_view::npos) {
      if (raw[0] == '-') {
        int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          Place(v);
          return true;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          Place(v);
          return true;
        }
      }
    }
    // strtod needs a terminated copy; it reads the JSON grammar's subset.
    std::string copy(raw);
    double d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return false;  // 1e400: no such double
    Place(d);
    return true;
  }
  nlohmann::json* Place(nlohmann::json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    nlohmann::json& slot = parent[key_];  // a repeated name: the last one wins
    slot = std::move(value);
    return &slot;
  }
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

template <typename Sink>
class Scanner {
 public:
  Scanner(std::string_view data, int max_depth, Sink& sink)
      : s_(data), max_depth_(max_depth), sink_(sink) {}

  // Why Run failed, in the decoder's words.
  std::string Error() const {
    if (too_deep_) return "json nesting deeper than " + std::to_string(max_depth_) + " levels";
    if (pos_ >= s_.size()) return "unexpected end of json input";
    return "invalid character " + base::Quote(s_.substr(pos_, 1)) + " at offset " +
           std::to_string(pos_);
  }

  // True when the data is exactly one value within the depth limit.
  bool Run() {
    // What may come next inside each open container: for '{', a name
    // (after '{' or ','); for '[', a value.
    std::vector<char> open;
    SkipWhite();
    for (;;) {
      // Here a value must start.
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (static_cast<int>(open.size()) >= max_depth_) {
          too_deep_ = true;
          return false;
        }
        ++pos_;
        SkipWhite();
        char close = c == '{' ? '}' : ']';
        if (pos_ < s_.size() && s_[pos_] == close) {
          ++pos_;
          sink_.Open(c, true);
          sink_.Close(close, true);
        } else {
          sink_.Open(c, false);
          open.push_back(c);
          if (c == '{' && !Name()) return false;
          continue;
        }
      } else if (!ScalarValue()) {
        return false;
      }
      // A value ended: close containers until one wants more.
      for (;;) {
        SkipWhite();
        if (open.empty()) return pos_ == s_.size();
        if (pos_ >= s_.size()) return false;
        char next = s_[pos_];
        char close = open.back() == '{' ? '}' : ']';
        if (next == close) {
          ++pos_;
          open.pop_back();
          sink_.Close(close, false);
          continue;
        }
        if (next != ',') return false;
        ++pos_;
        sink_.Comma();
        SkipWhite();
        if (open.back() == '{' && !Name()) return false;
        break;
      }
    }
  }

 private:
  void SkipWhite() {
    while (pos_ < s_.size() && IsWhite(s_[pos_])) ++pos_;
  }

  // A member name and its colon; leaves pos_ at the value.
  bool Name() {
    size_t start = pos_;
    if (!String()) return false;
    sink_.Key(s_.substr(start, pos_ - start));
    SkipWhite();
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    sink_.Colon();
    SkipWhite();
    return true;
  }

  bool ScalarValue() {
    size_t start = pos_;
    char c = s_[pos_];
    ScalarKind kind;
    if (c == '"') {
      if (!String()) return false;
      kind = ScalarKind::kString;
    } else if (c == '-' || IsDigit(c)) {
      if (!Number()) return false;
      kind = ScalarKind::kNumber;
    } else if (Literal("true")) {
      kind = ScalarKind::kTrue;
    } else if (Literal("false")) {
      kind = ScalarKind::kFalse;
    } else if (Literal("null")) {
      kind = ScalarKind::kNull;
    } else {
      return false;
    }
    return sink_.Scalar(kind, s_.substr(start, pos_ - start));
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool String() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= s_.size()) return false;
      char e = s_[pos_ + 1];
      if (e == 'u') {
        if (pos_ + 6 > s_.size()) return false;
        for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
          if (!IsHex(s_[i])) return false;
        }
        pos_ += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                 e == 'r' || e == 't') {
        pos_ += 2;
      } else {
        return false;
      }
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      Digits();
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool too_deep_ = false;
  int max_depth_;
  Sink& sink_;
};

template <typename Sink>
bool Scan(std::string_view data, int max_depth, Sink& sink, std::string* error = nullptr) {
  Scanner<Sink> scanner(data, max_depth, sink);
  if (scanner.Run()) return true;
  if (error != nullptr) *error = scanner.Error();
  return false;
}

}  // namespace

bool Valid(std::string_view data) {
  NoSink sink;
  return Scan(data, kMaxDepth, sink);
}

base::Result<Reindented> ReindentLimited(std::string_view data, size_t max_bytes) {
  // Check first: an invalid document must not cost its indentation.
  NoSink check;
  std::string error;
  if (!Scan(data, kMaxDepth, check, &error)) return base::Status::Error(error);
  Reindented result;
  result.text.reserve(std::min(max_bytes, data.size() + data.size() / 4));
  IndentSink sink(result.text, max_bytes);
  Scan(data, kMaxDepth, sink);
  result.truncated = sink.truncated();
  if (result.truncated) DropPartialRune(result.text);
  return result;
}

base::Result<std::string> Reindent(std::string_view data) {
  auto got = ReindentLimited(data, std::string::npos);
  if (!got.ok()) return got.status();
  return std::move(got->text);
}

base::Result<nlohmann::json> Decode(std::string_view data, int max_depth) {
  // Check first, so a document that fails late never builds a large value.
  NoSink check;
  std::string error;
  if (!Scan(data, max_depth, check, &error)) return base::Status::Error(error);
  try {
    BuildSink build;
    if (!Scan(data, max_depth, build)) return base::Status::Error("json number out of range");
    return build.Take();
  } catch (const std::exception& e) {
    return base::Status::Error(std::string("decode json: ") + e.what());
  }
}

}  // namespace quorvel::json
