// The one JSON tokenizer: Scan walks a document once, checking it against
// RFC 8259, and hands each token to a sink. Every reader of JSON text (validity check, re-indenter, decoder into
// values, the SearXNG answer, JSON-RPC lines) is a sink over it, so they all
// accept the same documents and word each fault the same way.
//
// Rules:
// - white space is space, tab, line feed and carriage return only;
// - bytes inside strings are not checked for UTF-8 (Unquote reads each
//   invalid byte as U+FFFD);
// - \u escapes of lone surrogates are accepted (Unquote reads them as U+FFFD);
// - nesting deeper than the caller's limit stops the scan with "exceeded max
//   depth". The scan never recurses: open containers sit on a byte stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::json {

enum class ScalarKind { kString, kNumber, kTrue, kFalse, kNull };

// What a sink provides (all inline, so Scan compiles to one loop per sink):
//   void Open(char bracket, bool empty, size_t at);    '{' or '[' at offset `at`;
//                                                       `empty` when it closes at once
//   void Close(char bracket, bool empty, size_t end);  `end` is the offset after it
//   void Comma();  void Colon();
//   void Key(std::string_view raw, bool plain);        a member name, quotes included
//   bool Scalar(ScalarKind, std::string_view raw, bool plain);  false stops the scan
// `plain` marks a string with no escape and no byte above 0x7F: its text is
// the raw token without its quotes.

// The fault that ended a scan ("unexpected end of JSON input",
// "invalid character 'x' after object key", "exceeded max depth"), and the
// offset of the byte at fault.
struct ScanError {
  std::string message;
  size_t offset = 0;
};

// The fault of a value that does not fit its target:
// "cannot unmarshal <what> into <target>".
inline std::string TypeError(std::string_view what, std::string_view target) {
  return "cannot unmarshal " + std::string(what) + " into " + std::string(target);
}

// Value of a hexadecimal digit, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a string token (quotes included, as Scan passed it) with its
// escapes resolved; invalid UTF-8 bytes and lone surrogate escapes become
// U+FFFD. Replaces the contents of `out`.
void Unquote(std::string_view raw, bool plain, std::string& out);
// The number token as a double; false when it lies beyond the double range.
bool ParseNumber(std::string_view raw, double& out);

namespace scan_detail {

// Byte classes inside a string: 0 plain ASCII, 1 quote, 2 backslash,
// 3 control character, 4 byte above 0x7F.
struct StringClasses {
  uint8_t of[256];
  constexpr StringClasses() : of() {
    for (int c = 0; c < 0x20; ++c) of[c] = 3;
    of[static_cast<unsigned char>('"')] = 1;
    of[static_cast<unsigned char>('\\')] = 2;
    for (int c = 0x80; c < 0x100; ++c) of[c] = 4;
  }
};
inline constexpr StringClasses kStringClasses;

inline bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string QuoteChar(char c);

// What the scanner was looking for when it met a byte it could not take.
enum class Context {
  kBeginValue,
  kBeginKey,
  kAfterKey,
  kAfterMember,
  kAfterElement,
  kAfterTopLevel,
  kInString,
  kInEscape,
  kInHexEscape,
  kInNumber,
  kAfterDecimalPoint,
  kInExponent,
  kInLiteral,
  kTooDeep,
};
// `word` and `expecting`: the literal being read and the byte it needed.
ScanError MakeError(std::string_view data, size_t pos, Context context, std::string_view word,
                    char expecting);

template <typename Sink>
class Scanner {
 public:
  Scanner(std::string_view data, int max_depth, Sink& sink)
      : s_(data), max_depth_(max_depth), sink_(sink) {}

  // True when the data is exactly one value within the depth limit and the
  // sink took every token.
  bool Run() {
    // One byte per open container: '{' or '['.
    std::vector<char> open;
    SkipWhite();
    for (;;) {
      // Here a value must start.
      if (pos_ >= s_.size()) return Fail(Context::kBeginValue);
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (static_cast<int>(open.size()) >= max_depth_) return Fail(Context::kTooDeep);
        size_t at = pos_++;
        SkipWhite();
        char close = c == '{' ? '}' : ']';
        if (pos_ < s_.size() && s_[pos_] == close) {
          ++pos_;
          sink_.Open(c, true, at);
          sink_.Close(close, true, pos_);
        } else {
          sink_.Open(c, false, at);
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
        if (open.empty()) return pos_ == s_.size() || Fail(Context::kAfterTopLevel);
        bool object = open.back() == '{';
        if (pos_ >= s_.size()) return Fail(Context::kAfterMember);
        char next = s_[pos_];
        char close = object ? '}' : ']';
        if (next == close) {
          ++pos_;
          open.pop_back();
          sink_.Close(close, false, pos_);
          continue;
        }
        if (next != ',') return Fail(object ? Context::kAfterMember : Context::kAfterElement);
        ++pos_;
        sink_.Comma();
        SkipWhite();
        if (object && !Name()) return false;
        break;
      }
    }
  }

  const ScanError& error() const { return error_; }

 private:
  // Kept out of line: the hot loops stay small.
  [[gnu::cold, gnu::noinline]] bool Fail(Context context, std::string_view word = {}, char expecting = 0) {
    error_ = MakeError(s_, pos_, context, word, expecting);
    return false;
  }

  void SkipWhite() {
    while (pos_ < s_.size() && IsWhite(s_[pos_])) ++pos_;
  }

  // A member name and its colon; leaves pos_ at the value.
  bool Name() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return Fail(Context::kBeginKey);
    size_t start = pos_;
    bool plain = false;
    if (!String(plain)) return false;
    sink_.Key(s_.substr(start, pos_ - start), plain);
    SkipWhite();
    if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(Context::kAfterKey);
    ++pos_;
    sink_.Colon();
    SkipWhite();
    return true;
  }

  bool ScalarValue() {
    size_t start = pos_;
    char c = s_[pos_];
    ScalarKind kind;
    bool plain = false;
    if (c == '"') {
      if (!String(plain)) return false;
      kind = ScalarKind::kString;
    } else if (c == '-' || IsDigit(c)) {
      if (!Number()) return false;
      kind = ScalarKind::kNumber;
    } else if (c == 't') {
      if (!Literal("true")) return false;
      kind = ScalarKind::kTrue;
    } else if (c == 'f') {
      if (!Literal("false")) return false;
      kind = ScalarKind::kFalse;
    } else if (c == 'n') {
      if (!Literal("null")) return false;
      kind = ScalarKind::kNull;
    } else {
      return Fail(Context::kBeginValue);
    }
    return sink_.Scalar(kind, s_.substr(start, pos_ - start), plain);
  }

  bool Literal(std::string_view word) {
    size_t i = 0;
    while (i < word.size() && pos_ < s_.size() && s_[pos_] == word[i]) {
      ++pos_;
      ++i;
    }
    if (i == word.size()) return true;
    return Fail(Context::kInLiteral, word, word[i]);
  }

  // A string token at pos_ (a quote).
  bool String(bool& plain) {
    ++pos_;
    uint8_t seen = 0;  // the classes met, or-ed together
    for (;;) {
      // Plain ASCII is the bulk of every document: skip it in a tight loop.
      while (pos_ < s_.size() && kStringClasses.of[static_cast<unsigned char>(s_[pos_])] == 0) ++pos_;
      if (pos_ >= s_.size()) return Fail(Context::kInString);
      uint8_t cls = kStringClasses.of[static_cast<unsigned char>(s_[pos_])];
      if (cls == 1) {
        ++pos_;
        plain = seen == 0;
        return true;
      }
      seen |= cls;
      if (cls == 3) return Fail(Context::kInString);
      if (cls == 4) {
        ++pos_;
        continue;
      }
      if (!Escape()) return false;
    }
  }

  // An escape at pos_ (a backslash).
  bool Escape() {
    ++pos_;
    if (pos_ >= s_.size()) return Fail(Context::kInEscape);
    char e = s_[pos_];
    if (e == 'u') {
      ++pos_;
      for (int i = 0; i < 4; ++i, ++pos_) {
        if (pos_ >= s_.size() || HexDigit(s_[pos_]) < 0) return Fail(Context::kInHexEscape);
      }
      return true;
    }
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      ++pos_;
      return true;
    }
    return Fail(Context::kInEscape);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail(Context::kInNumber);
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      Digits();
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return Fail(Context::kAfterDecimalPoint);
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return Fail(Context::kInExponent);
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
  int max_depth_;
  Sink& sink_;
  ScanError error_;
};

}  // namespace scan_detail

// Scans `data` as exactly one JSON value (surrounding white space allowed)
// nested at most `max_depth` containers deep, feeding `sink`. False on the
// first fault, described in *error when given; also false, with an empty
// message, when the sink stopped the scan.
template <typename Sink>
bool Scan(std::string_view data, int max_depth, Sink& sink, ScanError* error = nullptr) {
  scan_detail::Scanner<Sink> scanner(data, max_depth, sink);
  if (scanner.Run()) return true;
  if (error != nullptr) *error = scanner.error();
  return false;
}

// A sink that takes every token and keeps nothing: Scan with it only checks.
struct CheckSink {
  void Open(char, bool, size_t) {}
  void Close(char, bool, size_t) {}
  void Comma() {}
  void Colon() {}
  void Key(std::string_view, bool) {}
  bool Scalar(ScalarKind, std::string_view, bool) { return true; }
};

}  // namespace quorvel::json
