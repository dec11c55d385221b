// Valid, Reindent and Decode are sinks over the one tokenizer (scan.h).
// Decode turns each invalid UTF-8 byte and each lone surrogate escape into
// U+FFFD.
#include "json/reindent.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string>
#include <vector>

#include "json/scan.h"

namespace quorvel::json {

namespace {

// Sink that writes the indented form: each member and element on a line of
// its own, two spaces per level of nesting, ": " after a key, empty objects
// and arrays as "{}" and "[]", and scalars and keys copied byte for byte
// (a sink never sees the input's white space). Writing stops once the output holds `max_bytes` bytes, and
// so does the scan (the document was checked before).
class IndentSink {
 public:
  IndentSink(std::string& out, size_t max_bytes) : out_(out), max_bytes_(max_bytes) {}
  void Open(char c, bool empty, size_t) {
    Put(c);
    if (empty) return;
    ++depth_;
    NewLine();
  }
  void Close(char c, bool empty, size_t) {
    if (!empty) {
      --depth_;
      NewLine();
    }
    Put(c);
  }
  void Comma() {
    Put(',');
    NewLine();
  }
  void Colon() { Append(": "); }
  void Key(std::string_view raw, bool) { Append(raw); }
  bool Scalar(ScalarKind, std::string_view raw, bool) {
    Append(raw);
    return !truncated_;
  }
  bool truncated() const { return truncated_; }

 private:
  void NewLine() {
    Put('\n');
    size_t spaces = static_cast<size_t>(depth_) * 2;
    if (truncated_) return;
    size_t room = max_bytes_ - out_.size();
    if (spaces > room) {
      spaces = room;
      truncated_ = true;
    }
    out_.append(spaces, ' ');
  }
  void Put(char c) {
    if (truncated_) return;
    if (out_.size() == max_bytes_) {
      truncated_ = true;
      return;
    }
    out_.push_back(c);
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
    // erase, not resize: GCC 12 warns falsely (-Wrestrict) on a shrinking resize.
    if (need > back) s.erase(n - back);
    return;
  }
}

// Sink that builds an nlohmann value without recursion: `stack_` holds the
// open containers, innermost last. Only the innermost one grows, so the
// pointers to its ancestors stay valid.
class BuildSink {
 public:
  void Open(char c, bool, size_t) {
    nlohmann::json fresh = c == '{' ? nlohmann::json::object() : nlohmann::json::array();
    stack_.push_back(Place(std::move(fresh)));
  }
  void Close(char, bool, size_t) { stack_.pop_back(); }
  void Comma() {}
  void Colon() {}
  void Key(std::string_view raw, bool plain) { Unquote(raw, plain, key_); }
  bool Scalar(ScalarKind kind, std::string_view raw, bool plain) {
    switch (kind) {
      case ScalarKind::kString: {
        std::string text;
        Unquote(raw, plain, text);
        Place(std::move(text));
        return true;
      }
      case ScalarKind::kTrue: Place(true); return true;
      case ScalarKind::kFalse: Place(false); return true;
      case ScalarKind::kNull: Place(nullptr); return true;
      case ScalarKind::kNumber: return PlaceNumber(raw);
    }
    return false;
  }
  nlohmann::json Take() { return std::move(root_); }
  // The number that did not fit a double, once Scalar refused it.
  std::string_view out_of_range() const { return out_of_range_; }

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
    double d = 0;
    if (!ParseNumber(raw, d)) {  // 1e400: no such double
      out_of_range_ = raw;
      return false;
    }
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
  std::string_view out_of_range_;
};

}  // namespace

bool Valid(std::string_view data) {
  CheckSink sink;
  return Scan(data, kMaxDepth, sink);
}

base::Result<Reindented> ReindentLimited(std::string_view data, size_t max_bytes) {
  // Check first: an invalid document must not cost its indentation.
  CheckSink check;
  ScanError error;
  if (!Scan(data, kMaxDepth, check, &error)) return base::Status::Error(error.message);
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
  CheckSink check;
  ScanError error;
  if (!Scan(data, max_depth, check, &error)) return base::Status::Error(error.message);
  try {
    BuildSink build;
    if (!Scan(data, max_depth, build)) {
      return base::Status::Error(TypeError("number " + std::string(build.out_of_range()), "value of type number"));
    }
    return build.Take();
  } catch (const std::exception& e) {
    return base::Status::Error(std::string("decode json: ") + e.what());
  }
}

}  // namespace quorvel::json
