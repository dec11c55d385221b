#include "search/raw.h"

#include <nlohmann/json.hpp>

#include "json/reindent.h"
#include "json/scan.h"
#include "unicode/unicode.h"

namespace quorvel::search {
namespace {

// Case-insensitive member match: ASCII letters compare without case, and
// four non-ASCII letters stand for an ASCII one: the long s (U+017F) for s,
// the Kelvin sign (U+212A) for k, and U+0130 and U+0131 (capital I with dot,
// dotless i) for i. Any other non-ASCII character never matches.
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

constexpr int kMaxDepth = json::kMaxDepth;  // the nesting limit of every JSON reader

using json::ScalarKind;

// A sink over the JSON tokenizer that fills a rawResponse by the rules of
// decodeRawResponse. Values the record does not take are
// checked by the scan and skipped here, so the depth of the coming token
// alone tells where it goes: 0 the answer, 1 a member of it, 2 an element of
// "results", 3 a member of a result, 4 an element of its "engines". The
// first type error is kept and the scan goes on, so a later syntax error
// still wins over it.
class AnswerSink {
 public:
  AnswerSink(std::string_view body, rawResponse* out) : body_(body), out_(out) {}

  void Open(char bracket, bool, size_t at) {
    if (skip_depth_ < 0 && !Enter(bracket == '{' ? '{' : '[')) {
      skip_depth_ = depth_;
      capture_start_ = at;
    }
    ++depth_;
  }

  void Close(char, bool, size_t end) {
    --depth_;
    if (depth_ != skip_depth_) return;
    skip_depth_ = -1;
    if (depth_ == 1 && root_field_ == kUnresponsive) Capture(body_.substr(capture_start_, end - capture_start_));
  }

  void Comma() {}
  void Colon() {}

  void Key(std::string_view raw, bool plain) {
    if (skip_depth_ >= 0) return;
    std::string_view key = raw.substr(1, raw.size() - 2);
    if (!plain) {
      json::Unquote(raw, plain, key_);
      key = key_;
    }
    if (depth_ == 1) root_field_ = static_cast<RootField>(MatchField(key, kRootNames));
    if (depth_ == 3) result_field_ = MatchField(key, kResultNames);
  }

  bool Scalar(ScalarKind kind, std::string_view raw, bool plain) {
    if (skip_depth_ >= 0) return true;
    if (depth_ == 1 && root_field_ == kUnresponsive) {
      Capture(raw);
      return true;
    }
    std::string* text = nullptr;
    if (kind == ScalarKind::kNull) {
      Null();
    } else if (kind == ScalarKind::kString && (text = StringTarget()) != nullptr) {
      json::Unquote(raw, plain, *text);
    } else if (kind == ScalarKind::kNumber && depth_ == 3 && result_field_ == kScore) {
      Score(raw);
    } else {
      Mistyped(kind == ScalarKind::kString ? "string" : kind == ScalarKind::kNumber ? "number" : "bool");
    }
    return true;
  }

  const std::string& type_error() const { return type_error_; }

 private:
  enum RootField { kResults = 0, kUnresponsive = 1, kOther = -1 };

  // A container at the current place: true when the record takes it.
  bool Enter(char bracket) {
    bool object = bracket == '{';
    switch (depth_) {
      case 0:
        if (object) return true;
        break;
      case 1:
        if (root_field_ != kResults) return false;  // captured or ignored
        if (!object) {
          out_->results.clear();
          return true;
        }
        break;
      case 2:
        if (object) {
          out_->results.emplace_back();
          return true;
        }
        break;
      case 3:
        if (result_field_ == kEngines && !object) {
          out_->results.back().engines.clear();
          return true;
        }
        break;
    }
    Mistyped(object ? "object" : "array");
    return false;
  }

  // A null at the current place: resets a list or the score, appends an
  // empty element, leaves a text as it is.
  void Null() {
    if (depth_ == 1 && root_field_ == kResults) out_->results.clear();
    if (depth_ == 2) out_->results.emplace_back();
    if (depth_ == 3 && result_field_ == kEngines) out_->results.back().engines.clear();
    if (depth_ == 3 && result_field_ == kScore) out_->results.back().score.reset();
    if (depth_ == 4) out_->results.back().engines.emplace_back();
  }

  // Where a string at the current place goes, or null.
  std::string* StringTarget() {
    if (depth_ == 4) return &out_->results.back().engines.emplace_back();
    if (depth_ != 3) return nullptr;
    rawResult& r = out_->results.back();
    switch (result_field_) {
      case kTitle: return &r.title;
      case kURL: return &r.url;
      case kContent: return &r.content;
      case kPublishedDate: return &r.published_date;
      case kCategory: return &r.category;
      default: return nullptr;
    }
  }

  void Score(std::string_view raw) {
    double value = 0;
    if (json::ParseNumber(raw, value)) {
      out_->results.back().score = value;
    } else {
      SetTypeError(json::TypeError("number " + std::string(raw), "results.score of type number"));
    }
  }

  void Capture(std::string_view raw) { out_->unresponsive_engines = std::string(raw); }

  // Records that a value of JSON type `kind` cannot go where it stands.
  void Mistyped(const char* kind) {
    std::string target;
    switch (depth_) {
      case 0: target = "the answer of type object"; break;
      case 1: target = "results of type array"; break;
      case 2: target = "a results element of type object"; break;
      case 3:
        if (result_field_ < 0) return;  // an unknown member: any value will do
        target = "results." + std::string(kResultNames[result_field_]) + " of type " +
                 (result_field_ == kEngines ? "array" : result_field_ == kScore ? "number" : "string");
        break;
      case 4: target = "a results.engines element of type string"; break;
    }
    if (depth_ == 1 && root_field_ != kResults) return;
    SetTypeError(json::TypeError(kind, target));
  }

  void SetTypeError(std::string message) {
    if (type_error_.empty()) type_error_ = std::move(message);
  }

  std::string_view body_;
  rawResponse* out_;
  int depth_ = 0;         // containers open around the coming token
  int skip_depth_ = -1;   // depth_ at which a skipped container began, or -1
  RootField root_field_ = kOther;
  int result_field_ = -1;  // kResultNames index of the member being read
  size_t capture_start_ = 0;
  std::string key_;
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
  AnswerSink sink(body, &out);
  json::ScanError error;
  if (!json::Scan(body, kMaxDepth, sink, &error)) return base::Status::Error(error.message);
  if (!sink.type_error().empty()) return base::Status::Error(sink.type_error());
  return out;
}

std::optional<std::vector<EngineDiagnostic>> parseUnresponsiveEngines(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view text = unicode::TrimSpace(*raw);
  if (text.size() == 4 && unicode::ToLower(text) == "null") return std::nullopt;
  const std::vector<EngineDiagnostic> unrecognized = {{"", "unrecognized SearXNG diagnostic format"}};
  base::Result<nlohmann::json> value = json::Decode(text);
  if (!value.ok() || !value->is_array()) return unrecognized;
  std::vector<EngineDiagnostic> out;
  for (const nlohmann::json& item : *value) {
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
