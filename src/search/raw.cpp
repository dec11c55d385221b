#include "search/raw.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "json/reindent.h"
#include "unicode/unicode.h"

namespace quorvel::search {
namespace {

constexpr int kMaxDepth = json::kMaxDepth;  // the nesting limit of every JSON reader

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(std::string_view s) {  // four hex digits
  int v = 0;
  for (char c : s) v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

// Rewrites string contents the way Go's decoder reads them: each invalid
// UTF-8 byte becomes U+FFFD and a "\u" surrogate escape without its partner
// becomes "\ufffd". Bytes outside strings are left alone (the parser rejects
// them). Returns false when nothing needs rewriting.
bool SanitizeStrings(std::string_view in, std::string* out) {
  bool changed = false;
  bool in_string = false;
  size_t copied = 0;  // in[copied..] not yet appended to *out
  auto replace = [&](size_t from, size_t to, std::string_view with) {
    if (!changed) {
      out->clear();
      out->reserve(in.size() + 16);
      changed = true;
    }
    out->append(in.substr(copied, from - copied));
    out->append(with);
    copied = to;
  };
  auto surrogate_at = [&](size_t i, int lo, int hi) {  // "\uXXXX" at i within [lo, hi]
    if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return false;
    for (size_t k = i + 2; k < i + 6; ++k) {
      if (!IsHex(in[k])) return false;
    }
    int v = HexValue(in.substr(i + 2, 4));
    return v >= lo && v <= hi;
  };
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (!in_string) {
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      if (surrogate_at(i, 0xD800, 0xDBFF)) {
        if (surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
          i += 12;
        } else {
          replace(i, i + 6, "\\ufffd");
          i += 6;
        }
      } else if (surrogate_at(i, 0xDC00, 0xDFFF)) {
        replace(i, i + 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;  // any other escape; the parser checks it
      }
    } else if (c < 0x80) {
      ++i;
    } else {
      size_t pos = i;
      char32_t r = unicode::DecodeRune(in, pos);
      if (r == unicode::kReplacement && pos == i + 1) {
        replace(i, i + 1, "\xEF\xBF\xBD");
      }
      i = pos;
    }
  }
  if (changed) out->append(in.substr(copied));
  return changed;
}

// Go's case-insensitive member match: ASCII letters fold to upper case, and
// the non-ASCII runes whose upper(lower(r)) is an ASCII letter fold to it.
bool FoldEquals(std::string_view key, std::string_view name) {
  size_t pos = 0, j = 0;
  while (pos < key.size()) {
    if (j >= name.size()) return false;
    char32_t r = unicode::DecodeRune(key, pos);
    char32_t folded;
    if (r < 0x80) {
      folded = (r >= 'a' && r <= 'z') ? r - 32 : r;
    } else if (r == 0x017F) {  // long s
      folded = 'S';
    } else if (r == 0x212A) {  // Kelvin sign
      folded = 'K';
    } else if (r == 0x0130 || r == 0x0131) {  // dotted and dotless i
      folded = 'I';
    } else {
      return false;
    }
    char n = name[j++];
    if (n >= 'a' && n <= 'z') n = static_cast<char>(n - 32);
    if (folded != static_cast<char32_t>(n)) return false;
  }
  return j == name.size();
}

// Index of the member `key` among `names`: exact match first, else folded.
template <size_t N>
int MatchField(std::string_view key, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (FoldEquals(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kRootNames[] = {"results", "unresponsive_engines"};
constexpr std::string_view kResultNames[] = {"title", "url",           "content", "engines",
                                             "score", "publishedDate", "category"};
enum ResultField { kTitle, kURL, kContent, kEngines, kScore, kPublishedDate, kCategory };

// Reads the SearXNG answer in one pass, straight into a rawResponse, with
// the syntax and string rules of Go's encoding/json. Only the members the
// client uses are materialised; everything else is checked and skipped.
class Reader {
 public:
  Reader(std::string_view in, rawResponse* out) : in_(in), out_(out) {}

  // False on a syntax error (error()); a type error leaves type_error() set.
  bool Read() {
    SkipSpace();
    if (AtEnd()) return Fail("unexpected end of JSON input");
    if (Peek() == '{') {
      if (!RootObject()) return false;
    } else if (Peek() == 'n') {
      if (!Literal("null")) return false;
    } else if (!Mistyped("the answer of type object", 0)) {
      return false;
    }
    SkipSpace();
    if (!AtEnd()) return Fail("invalid character " + QuoteChar(Peek()) + " after top-level value");
    return true;
  }

  const std::string& error() const { return error_; }
  const std::string& type_error() const { return type_error_; }

 private:
  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek() const { return in_[pos_]; }
  void SkipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  static std::string QuoteChar(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string q = base::Quote(std::string_view(&c, 1));
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool Unexpected(const char* context) {
    if (AtEnd()) return Fail("unexpected end of JSON input");
    return Fail("invalid character " + QuoteChar(Peek()) + " " + context);
  }
  bool Expect(char c, const char* context) {
    SkipSpace();
    if (AtEnd() || Peek() != c) return Unexpected(context);
    ++pos_;
    return true;
  }

  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) {
      // Point at the first character that differs.
      size_t i = 0;
      while (pos_ + i < in_.size() && i < word.size() && in_[pos_ + i] == word[i]) ++i;
      pos_ += i;
      return Unexpected(("in literal " + std::string(word) + " (expecting '" + word[i] + "')").c_str());
    }
    pos_ += word.size();
    return true;
  }

  static const char* KindAt(char c) {
    switch (c) {
      case '{': return "object";
      case '[': return "array";
      case '"': return "string";
      case 't': case 'f': return "bool";
      case 'n': return "null";
      default: return "number";
    }
  }

  // Records a type error for the value at pos_ and skips it.
  bool Mistyped(const std::string& target, int depth) {
    SkipSpace();
    if (AtEnd()) return Fail("unexpected end of JSON input");
    std::string kind = KindAt(Peek());
    if (!SkipValue(depth)) return false;
    if (type_error_.empty()) type_error_ = "cannot unmarshal " + kind + " into " + target;
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits at `at`, or -1.
  int Hex4(size_t at) const {
    if (at + 4 > in_.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      int d = HexDigit(in_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string at pos_ (which holds '"'); decoded into *out unless null.
  bool String(std::string* out) {
    ++pos_;
    if (out) out->clear();
    size_t run = pos_;  // start of bytes not yet copied
    auto flush = [&](size_t end) {
      if (out) out->append(in_.data() + run, end - run);
    };
    while (true) {
      if (AtEnd()) return Fail("unexpected end of JSON input");
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        flush(pos_);
        ++pos_;
        return true;
      }
      if (c < 0x20) return Unexpected("in string literal");
      if (c < 0x80 && c != '\\') {
        ++pos_;
        continue;
      }
      if (c >= 0x80) {
        size_t next = pos_;
        char32_t r = unicode::DecodeRune(in_, next);
        if (r == unicode::kReplacement && next == pos_ + 1) {  // an invalid byte
          flush(pos_);
          if (out) out->append("\xEF\xBF\xBD");
          run = next;
        }
        pos_ = next;
        continue;
      }
      // An escape.
      flush(pos_);
      if (pos_ + 1 >= in_.size()) return Fail("unexpected end of JSON input");
      char e = in_[pos_ + 1];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: ++pos_; return Unexpected("in string escape code");
      }
      if (plain) {
        if (out) out->push_back(plain);
        pos_ += 2;
      } else {
        int v = Hex4(pos_ + 2);
        if (v < 0) {
          pos_ += 2;
          while (!AtEnd() && HexDigit(Peek()) >= 0) ++pos_;
          return Unexpected("in \\u hexadecimal character escape");
        }
        pos_ += 6;
        char32_t r = static_cast<char32_t>(v);
        if (v >= 0xD800 && v <= 0xDFFF) {
          int low = (v < 0xDC00 && pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u')
                        ? Hex4(pos_ + 2)
                        : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            pos_ += 6;
          } else {
            r = unicode::kReplacement;  // a lone surrogate
          }
        }
        if (out) unicode::AppendRune(*out, r);
      }
      run = pos_;
    }
  }

  // A number at pos_; its text in *text.
  bool Number(std::string_view* text) {
    size_t start = pos_;
    auto digit = [&] { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; };
    if (Peek() == '-') ++pos_;
    if (!digit()) return Unexpected("in numeric literal");
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!digit()) return Unexpected("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!digit()) return Unexpected("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    *text = in_.substr(start, pos_ - start);
    return true;
  }

  // One scalar at pos_ (after white space), checked and skipped.
  bool Scalar() {
    char c = Peek();
    if (c == '"') return String(nullptr);
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view text;
      return Number(&text);
    }
    return Unexpected("looking for beginning of value");
  }

  // Checks and skips one value of any shape, without recursion. `depth` is
  // the number of containers around it.
  bool SkipValue(int depth) {
    std::vector<char> open;  // '{' or '[' for each container entered here
    while (true) {
      // At the start of a value.
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      char c = Peek();
      bool closed_empty = false;
      if (c == '{' || c == '[') {
        if (depth + static_cast<int>(open.size()) + 1 > kMaxDepth) return Fail("exceeded max depth");
        ++pos_;
        open.push_back(c);
        SkipSpace();
        char close = c == '{' ? '}' : ']';
        if (!AtEnd() && Peek() == close) {
          ++pos_;
          open.pop_back();
          closed_empty = true;
        } else if (c == '{') {
          if (AtEnd() || Peek() != '"') return Unexpected("looking for beginning of object key string");
          if (!String(nullptr) || !Expect(':', "after object key")) return false;
          continue;
        } else {
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      (void)closed_empty;
      // After a value: close containers or move to the next element.
      while (true) {
        if (open.empty()) return true;
        SkipSpace();
        if (AtEnd()) return Fail("unexpected end of JSON input");
        char d = Peek();
        char close = open.back() == '{' ? '}' : ']';
        if (d == close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (d != ',') {
          return Unexpected(open.back() == '{' ? "after object key:value pair" : "after array element");
        }
        ++pos_;
        if (open.back() == '{') {
          SkipSpace();
          if (AtEnd() || Peek() != '"') return Unexpected("looking for beginning of object key string");
          if (!String(nullptr) || !Expect(':', "after object key")) return false;
        }
        break;
      }
    }
  }

  // Walks the members of an object at pos_ ('{'), calling member(key) with
  // pos_ at each value; member must consume the value.
  template <typename Member>
  bool Object(int depth, Member member) {
    if (depth > kMaxDepth) return Fail("exceeded max depth");
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return true;
    }
    std::string key;
    while (true) {
      SkipSpace();
      if (AtEnd() || Peek() != '"') return Unexpected("looking for beginning of object key string");
      if (!String(&key) || !Expect(':', "after object key")) return false;
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      if (!member(key)) return false;
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Unexpected("after object key:value pair");
      ++pos_;
    }
  }

  // Walks the elements of an array at pos_ ('['); element() consumes each.
  template <typename Element>
  bool Array(int depth, Element element) {
    if (depth > kMaxDepth) return Fail("exceeded max depth");
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      if (!element()) return false;
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Unexpected("after array element");
      ++pos_;
    }
  }

  bool RootObject() {
    return Object(1, [&](const std::string& key) {
      switch (MatchField(key, kRootNames)) {
        case 0: return Results();
        case 1: {
          size_t start = pos_;
          if (!SkipValue(1)) return false;
          out_->unresponsive_engines = std::string(in_.substr(start, pos_ - start));
          return true;
        }
        default: return SkipValue(1);
      }
    });
  }

  bool Results() {
    if (Peek() == 'n') {
      out_->results.clear();
      return Literal("null");
    }
    if (Peek() != '[') return Mistyped("results of type array", 1);
    out_->results.clear();
    return Array(2, [&] {
      if (Peek() == 'n') {
        out_->results.emplace_back();
        return Literal("null");
      }
      if (Peek() != '{') return Mistyped("a results element of type object", 2);
      out_->results.emplace_back();
      return Object(3, [&](const std::string& key) { return ResultMember(key, out_->results.back()); });
    });
  }

  bool TextField(const char* name, std::string* field) {
    if (Peek() == '"') return String(field);
    if (Peek() == 'n') return Literal("null");  // a text stays as it is
    return Mistyped(std::string("results.") + name + " of type string", 3);
  }

  bool ResultMember(const std::string& key, rawResult& r) {
    int field = MatchField(key, kResultNames);
    switch (field) {
      case kTitle: return TextField("title", &r.title);
      case kURL: return TextField("url", &r.url);
      case kContent: return TextField("content", &r.content);
      case kPublishedDate: return TextField("publishedDate", &r.published_date);
      case kCategory: return TextField("category", &r.category);
      case kEngines:
        if (Peek() == 'n') {
          r.engines.clear();
          return Literal("null");
        }
        if (Peek() != '[') return Mistyped("results.engines of type array", 3);
        r.engines.clear();
        return Array(4, [&] {
          if (Peek() == 'n') {
            r.engines.emplace_back();
            return Literal("null");
          }
          if (Peek() != '"') return Mistyped("a results.engines element of type string", 4);
          r.engines.emplace_back();
          return String(&r.engines.back());
        });
      case kScore: {
        if (Peek() == 'n') {
          r.score.reset();
          return Literal("null");
        }
        if (Peek() != '-' && (Peek() < '0' || Peek() > '9')) return Mistyped("results.score of type number", 3);
        std::string_view text;
        if (!Number(&text)) return false;
        double value = std::strtod(std::string(text).c_str(), nullptr);
        if (std::isinf(value)) {
          if (type_error_.empty()) {
            type_error_ = "cannot unmarshal number " + std::string(text) + " into results.score of type number";
          }
          return true;
        }
        r.score = value;
        return true;
      }
      default: return SkipValue(3);
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  rawResponse* out_;
  std::string error_;
  std::string type_error_;
};

std::string TextMember(const nlohmann::json& value, size_t index) {
  if (!value.is_array() || index >= value.size() || !value[index].is_string()) return "";
  return value[index].get<std::string>();
}

std::string TextMember(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return "";
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

base::Result<rawResponse> decodeRawResponse(std::string_view body) {
  rawResponse out;
  Reader reader(body, &out);
  if (!reader.Read()) return base::Status::Error(reader.error());
  if (!reader.type_error().empty()) return base::Status::Error(reader.type_error());
  return out;
}

std::optional<std::vector<EngineDiagnostic>> parseUnresponsiveEngines(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view text = unicode::TrimSpace(*raw);
  if (text.size() == 4 && unicode::ToLower(text) == "null") return std::nullopt;
  const std::vector<EngineDiagnostic> unrecognized = {{"", "unrecognized SearXNG diagnostic format"}};
  // The text passed the reader's syntax check; the library parser only
  // needs the string contents in the same repaired form.
  std::string sanitized;
  if (SanitizeStrings(text, &sanitized)) text = sanitized;
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return unrecognized;
  std::vector<EngineDiagnostic> out;
  for (const nlohmann::json& item : value) {
    std::string engine, error;
    if (item.is_array()) {
      engine = TextMember(item, size_t{0});
      error = TextMember(item, size_t{1});
    } else if (item.is_object()) {
      engine = TextMember(item, "engine");
      error = TextMember(item, "error");
    } else if (item.is_string()) {
      engine = item.get<std::string>();
    }
    std::string_view e = unicode::TrimSpace(engine), m = unicode::TrimSpace(error);
    if (e.empty() && m.empty()) continue;
    out.push_back({std::string(e), std::string(m)});
  }
  return out;
}

}  // namespace quorvel::search
