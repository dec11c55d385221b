// The one JSON encoder of every tool result and protocol message.
//
// Output rules: compact; strings escape " \ and control characters (\b \f \n
// \r \t, others as \u00xx), also < > & U+2028 U+2029 as \u escapes, and each
// invalid UTF-8 byte as \ufffd; all other characters are written as they are.
// Floats use the shortest form that reads back to the same value, plain
// decimal for magnitudes in [1e-6, 1e21) and zero, else exponent form (1e-7,
// 1e+21). NaN and infinities cannot be encoded and set an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::json {

// Appends `s` as a JSON string literal.
void AppendString(std::string& out, std::string_view s);
// Appends a finite double; returns false (appending nothing) for NaN or Inf.
bool AppendDouble(std::string& out, double value);

// Streaming writer that places commas and colons itself.
//   Writer w; w.BeginObject(); w.Key("a"); w.Int(1); w.EndObject();
class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Writes a member name; the next call writes its value.
  void Key(std::string_view name);
  void String(std::string_view value);
  void Int(int64_t value);
  void Double(double value);
  void Bool(bool value);
  void Null();
  // Writes already-encoded JSON as one value.
  void Raw(std::string_view encoded);

  // Empty when every value could be encoded.
  const std::string& error() const { return error_; }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  std::string out_;
  std::vector<bool> need_comma_;  // one entry per open object or array
  bool after_key_ = false;
  std::string error_;
};

// One object member: the key, then its value. WriteOptionalText leaves the
// member out when the text is empty.
void WriteText(Writer& w, std::string_view key, std::string_view value);
void WriteOptionalText(Writer& w, std::string_view key, std::string_view value);
void WriteInt(Writer& w, std::string_view key, int64_t value);
void WriteBool(Writer& w, std::string_view key, bool value);

// List items that are plain values; records bring their own WriteJson.
inline void WriteJson(Writer& w, std::string_view text) { w.String(text); }
inline void WriteJson(Writer& w, int64_t value) { w.Int(value); }

// The one list writer of every document: `key`, then `items` as an array,
// each item through the WriteJson of its type.
template <typename T>
void WriteList(Writer& w, std::string_view key, const std::vector<T>& items) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) WriteJson(w, item);
  w.EndArray();
}

// As WriteList; a list that is absent is written as null.
template <typename T>
void WriteNullableList(Writer& w, std::string_view key, const std::optional<std::vector<T>>& items) {
  if (items) {
    WriteList(w, key, *items);
  } else {
    w.Key(key);
    w.Null();
  }
}

}  // namespace quorvel::json
