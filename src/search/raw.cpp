#include "search/raw.h"

#include <cstring>

#include "unicode/unicode.h"

namespace quorvel::search {
namespace {

constexpr int kMaxDepth = 10000;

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
  int i = 0;
  for (std::string_view name : names) {
    if (key == name) return i;
    ++i;
  }
  i = 0;
  for (std::string_view name : names) {
    if (FoldEquals(key, name)) return i;
    ++i;
  }
  return -1;
}

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

// Where the next value goes.
enum class Slot {
  kRoot, kIgnore, kResults, kUnresponsive, kResult, kEngines, kEngine, kScore,
  kTitle, kURL, kContent, kPublishedDate, kCategory,
};

enum class Frame { kRootObject, kResultsArray, kResultObject, kEnginesArray };

constexpr std::string_view kRootNames[] = {"results", "unresponsive_engines"};
constexpr Slot kRootSlots[] = {Slot::kResults, Slot::kUnresponsive};
constexpr std::string_view kResultNames[] = {"title",         "url",        "content", "engines",
                                             "score",         "publishedDate", "category"};
constexpr Slot kResultSlots[] = {Slot::kTitle, Slot::kURL, Slot::kContent, Slot::kEngines,
                                 Slot::kScore, Slot::kPublishedDate, Slot::kCategory};

// SAX handler that fills a rawResponse while the parser reads the body.
class Decoder {
 public:
  using json = nlohmann::json;
  using DomParser = nlohmann::detail::json_sax_dom_parser<json>;

  explicit Decoder(rawResponse* out) : out_(out) {}

  const std::string& error() const { return error_; }
  const std::string& type_error() const { return type_error_; }

  bool null() {
    return Scalar(Kind::kNull, [&](Slot slot) { return Null(slot); }, [&] { return capture_->null(); });
  }
  bool boolean(bool v) {
    return Scalar(Kind::kBool, [](Slot) { return false; }, [&] { return capture_->boolean(v); });
  }
  bool number_integer(json::number_integer_t v) {
    return Number(static_cast<double>(v), [&] { return capture_->number_integer(v); });
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return Number(static_cast<double>(v), [&] { return capture_->number_unsigned(v); });
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return Number(v, [&] { return capture_->number_float(v, s); });
  }
  bool string(json::string_t& v) {
    return Scalar(Kind::kString, [&](Slot slot) { return String(slot, v); },
                  [&] { return capture_->string(v); });
  }
  bool binary(json::binary_t&) { return true; }  // never produced by the JSON reader

  bool start_object(std::size_t n) { return Open(Kind::kObject, n); }
  bool start_array(std::size_t n) { return Open(Kind::kArray, n); }
  bool end_object() { return Close(Kind::kObject); }
  bool end_array() { return Close(Kind::kArray); }

  bool key(json::string_t& k) {
    if (skip_) return true;
    if (capture_) return capture_->key(k);
    if (stack_.back() == Frame::kRootObject) {
      int i = MatchField(k, kRootNames);
      key_slot_ = i < 0 ? Slot::kIgnore : kRootSlots[i];
    } else {
      int i = MatchField(k, kResultNames);
      key_slot_ = i < 0 ? Slot::kIgnore : kResultSlots[i];
      if (i >= 0) key_name_ = kResultNames[i];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string message = ex.what();
    size_t end = message.find("] ");
    if (message.rfind("[json.exception.", 0) == 0 && end != std::string::npos) message.erase(0, end + 2);
    error_ = message;
    return false;
  }

 private:
  Slot NextSlot() const {
    if (stack_.empty()) return Slot::kRoot;
    switch (stack_.back()) {
      case Frame::kRootObject: return key_slot_;
      case Frame::kResultsArray: return Slot::kResult;
      case Frame::kResultObject: return key_slot_;
      case Frame::kEnginesArray: return Slot::kEngine;
    }
    return Slot::kIgnore;
  }

  template <typename Apply, typename Forward>
  bool Scalar(Kind kind, Apply apply, Forward forward) {
    if (skip_) return true;
    if (capture_) return forward() && (capture_depth_ > 0 || FinishCapture());
    Slot slot = NextSlot();
    if (slot == Slot::kUnresponsive) {
      BeginCapture();
      return forward() && FinishCapture();
    }
    if (slot == Slot::kIgnore) return true;
    if (!apply(slot)) TypeError(slot, kind);
    return true;
  }

  template <typename Forward>
  bool Number(double v, Forward forward) {
    return Scalar(
        Kind::kNumber,
        [&](Slot slot) {
          if (slot != Slot::kScore) return false;
          out_->results.back().score = v;
          return true;
        },
        forward);
  }

  bool Open(Kind kind, std::size_t n) {
    if (++depth_ > kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    if (skip_) return ++skip_, true;
    if (!capture_) {
      Slot slot = NextSlot();
      if (kind == Kind::kObject && slot == Slot::kRoot) {
        stack_.push_back(Frame::kRootObject);
        return true;
      }
      if (kind == Kind::kObject && slot == Slot::kResult) {
        out_->results.emplace_back();
        stack_.push_back(Frame::kResultObject);
        return true;
      }
      if (kind == Kind::kArray && slot == Slot::kResults) {
        out_->results.clear();
        stack_.push_back(Frame::kResultsArray);
        return true;
      }
      if (kind == Kind::kArray && slot == Slot::kEngines) {
        out_->results.back().engines.clear();
        stack_.push_back(Frame::kEnginesArray);
        return true;
      }
      if (slot != Slot::kUnresponsive) {
        if (slot != Slot::kIgnore) TypeError(slot, kind);
        skip_ = 1;
        return true;
      }
      BeginCapture();
    }
    ++capture_depth_;
    return kind == Kind::kObject ? capture_->start_object(n) : capture_->start_array(n);
  }

  bool Close(Kind kind) {
    --depth_;
    if (skip_) return --skip_, true;
    if (capture_) {
      bool ok = kind == Kind::kObject ? capture_->end_object() : capture_->end_array();
      return ok && (--capture_depth_ > 0 || FinishCapture());
    }
    stack_.pop_back();
    return true;
  }

  bool Null(Slot slot) {
    switch (slot) {
      case Slot::kResults: out_->results.clear(); return true;
      case Slot::kResult: out_->results.emplace_back(); return true;
      case Slot::kEngines: out_->results.back().engines.clear(); return true;
      case Slot::kScore: out_->results.back().score.reset(); return true;
      case Slot::kEngine: out_->results.back().engines.emplace_back(); return true;
      default: return true;  // the root and texts stay as they are
    }
  }

  bool String(Slot slot, json::string_t& v) {
    switch (slot) {
      case Slot::kTitle: out_->results.back().title = std::move(v); return true;
      case Slot::kURL: out_->results.back().url = std::move(v); return true;
      case Slot::kContent: out_->results.back().content = std::move(v); return true;
      case Slot::kPublishedDate: out_->results.back().published_date = std::move(v); return true;
      case Slot::kCategory: out_->results.back().category = std::move(v); return true;
      case Slot::kEngine: out_->results.back().engines.push_back(std::move(v)); return true;
      default: return false;
    }
  }

  void BeginCapture() {
    captured_ = json();
    capture_ = std::make_unique<DomParser>(captured_, false);
    capture_depth_ = 0;
  }
  bool FinishCapture() {
    out_->unresponsive_engines = std::move(captured_);
    capture_.reset();
    return true;
  }

  void TypeError(Slot slot, Kind kind) {
    if (!type_error_.empty()) return;  // the first one is reported
    std::string target;
    switch (slot) {
      case Slot::kRoot: target = "the answer of type object"; break;
      case Slot::kResults: target = "results of type array"; break;
      case Slot::kResult: target = "a results element of type object"; break;
      case Slot::kEngines: target = "results.engines of type array"; break;
      case Slot::kEngine: target = "a results.engines element of type string"; break;
      case Slot::kScore: target = "results.score of type number"; break;
      default: target = "results." + key_name_ + " of type string"; break;
    }
    type_error_ = std::string("cannot unmarshal ") + KindName(kind) + " into " + target;
  }

  rawResponse* out_;
  std::vector<Frame> stack_;  // open containers that are being decoded
  Slot key_slot_ = Slot::kIgnore;
  std::string key_name_;
  int depth_ = 0;
  int skip_ = 0;  // > 0 while inside an ignored (or mistyped) container
  json captured_;
  std::unique_ptr<DomParser> capture_;  // while reading "unresponsive_engines"
  int capture_depth_ = 0;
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
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    return base::Status::Error("invalid character 'ï' looking for beginning of value");
  }
  std::string sanitized;
  if (SanitizeStrings(body, &sanitized)) body = sanitized;
  rawResponse out;
  Decoder decoder(&out);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &decoder);
  } catch (const std::exception& e) {  // allocation failure and the like
    return base::Status::Error(e.what());
  }
  if (!ok) return base::Status::Error(decoder.error().empty() ? "malformed JSON" : decoder.error());
  if (!decoder.type_error().empty()) return base::Status::Error(decoder.type_error());
  return out;
}

std::optional<std::vector<EngineDiagnostic>> parseUnresponsiveEngines(
    const std::optional<nlohmann::json>& raw) {
  if (!raw || raw->is_null()) return std::nullopt;
  if (!raw->is_array()) {
    return std::vector<EngineDiagnostic>{{"", "unrecognized SearXNG diagnostic format"}};
  }
  std::vector<EngineDiagnostic> out;
  for (const nlohmann::json& item : *raw) {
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
