/*
 * Turns one line of text into a classified message, and builds the reply lines. DecodeMessage
 * passes over the line twice: ReadFrame first records its shape, depth and raw texts without
 * building a tree, and only a line within the depth limit is then decoded into one. Classify needs
 * both results, the tree for types and values and the frame for texts that must be repeated as
 * sent. Text that is not JSON comes back as a failed status, while JSON that breaks the protocol
 * comes back as a kInvalid message.
 */
#include "mcp/jsonrpc.h"

#include <cmath>
#include <limits>

#include "json/reindent.h"
#include "json/scan.h"
#include "json/writer.h"
#include "unicode/unicode.h"

namespace quorvel::mcp {

using nlohmann::json;

namespace {

// Outlines a line for ReadFrame as the tokenizer walks it.
class FrameSink {
 public:
  FrameSink(std::string_view line, Frame& frame) : line_(line), frame_(frame) {}

  // A container opened at depth 1 is itself a top-level value, so its offset is kept until the
  // matching Close. In `[[1]]` the inner array opens at offset 1 and closes with end 4, which
  // gives the text `[1]`.
  void Open(char bracket, bool, size_t at) {
    if (depth_ == 0) frame_.shape = bracket == '{' ? Frame::Shape::kObject : Frame::Shape::kArray;
    if (depth_ == 1) value_start_ = at;
    if (++depth_ > frame_.depth) frame_.depth = depth_;
  }
  void Close(char, bool, size_t end) {
    if (--depth_ == 1) TopLevelValue(line_.substr(value_start_, end - value_start_));
  }
  void Comma() {}
  void Colon() {}
  void Key(std::string_view raw, bool plain) {
    // Names inside nested objects must not touch is_id_: it has to hold from the top-level "id"
    // until its value, perhaps a whole object, has closed.
    if (depth_ != 1) return;
    std::string_view key = raw.substr(1, raw.size() - 2);
    if (!plain) {
      ::quorvel::json::Unquote(raw, plain, key_);
      key = key_;
    }
    is_id_ = key == "id";
  }
  bool Scalar(::quorvel::json::ScalarKind, std::string_view raw, bool) {
    if (depth_ == 1) TopLevelValue(raw);
    return true;
  }

 private:
  // A member of the top-level object, or an element of the top-level array.
  void TopLevelValue(std::string_view raw) {
    if (frame_.shape == Frame::Shape::kArray) {
      frame_.elements.push_back(raw);
    } else if (is_id_) {
      frame_.raw_id = raw;  // a repeated name: the last one wins, as in the tree
    }
  }

  std::string_view line_;
  Frame& frame_;
  int depth_ = 0;
  size_t value_start_ = 0;
  bool is_id_ = false;
  std::string key_;
};

// The id as the reply echoes it: as sent, unless it is a string holding
// bytes that are not UTF-8 or a surrogate escape, which could be lone; such
// a string is written afresh from its repaired text, so every reply line
// is valid UTF-8.
std::string EchoedId(std::string_view raw) {
  if (raw.empty() || raw[0] != '"') return std::string(raw);
  bool surrogate_escape = false;
  for (size_t i = raw.find("\\u"); i != std::string_view::npos && !surrogate_escape; i = raw.find("\\u", i + 2)) {
    surrogate_escape = i + 2 < raw.size() && (raw[i + 2] == 'd' || raw[i + 2] == 'D');
  }
  if (!surrogate_escape && unicode::IsValidUtf8(raw)) return std::string(raw);
  std::string text, out;
  ::quorvel::json::Unquote(raw, false, text);
  ::quorvel::json::AppendString(out, text);
  return out;
}

Message Invalid(std::string reason, std::string raw_id = "null") {
  Message m;
  m.kind = Message::Kind::kInvalid;
  m.invalid_reason = std::move(reason);
  m.raw_id = std::move(raw_id);
  return m;
}

bool UsableId(const json& id) { return id.is_string() || id.is_number(); }

// The id is read before the other checks so that their errors can still echo it:
// `{"id":4,"method":"ping"}` is invalid but keeps raw_id "4". The order of the checks also decides
// which reason is reported when several apply.
Message Classify(json& doc, const Frame& frame) {
  if (doc.is_array()) {
    Message m;
    m.kind = Message::Kind::kBatch;
    // Copies the views into strings, so the message does not depend on the input line staying
    // alive.
    m.batch.assign(frame.elements.begin(), frame.elements.end());
    return m;
  }
  if (!doc.is_object()) return Invalid("message is not a JSON object");
  Message m;
  auto id_it = doc.find("id");
  bool has_id = id_it != doc.end();
  bool id_ok = has_id && UsableId(*id_it);
  if (id_ok) {
    m.raw_id = EchoedId(frame.raw_id);
    m.id_key = IdKey(*id_it);
  }
  auto version = doc.find("jsonrpc");
  if (version == doc.end() || !version->is_string() || *version != "2.0") {
    return Invalid("\"jsonrpc\" must be \"2.0\"", m.raw_id);
  }
  auto method = doc.find("method");
  if (method == doc.end()) {
    // This comes before the id check, so a reply with a null or absent id still counts as a
    // response.
    if (doc.contains("result") || doc.contains("error")) {
      m.kind = Message::Kind::kResponse;
      return m;
    }
    return Invalid("missing \"method\"", m.raw_id);
  }
  if (!method->is_string()) return Invalid("\"method\" must be a string", m.raw_id);
  // An "id" that is present but unusable, such as null, must stop here; has_id would otherwise
  // make it a request with an empty id_key.
  if (has_id && !id_ok) return Invalid("\"id\" must be a string or a number");
  m.method = method->get<std::string>();
  auto params = doc.find("params");
  if (params != doc.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      return Invalid("\"params\" must be an object or an array", m.raw_id);
    }
    // Moves the subtree out of `doc`, which must not be read for its params afterwards.
    m.params = std::move(*params);
  }
  m.kind = has_id ? Message::Kind::kRequest : Message::Kind::kNotification;
  return m;
}

}  // namespace

base::Result<Frame> ReadFrame(std::string_view line) {
  Frame frame;
  FrameSink sink(line, frame);
  ::quorvel::json::ScanError error;
  // Any depth passes here; DecodeMessage answers a deep message itself.
  if (!::quorvel::json::Scan(line, std::numeric_limits<int>::max(), sink, &error)) {
    return base::Status::Error(error.message);
  }
  return frame;
}

base::Result<Message> DecodeMessage(std::string_view line) {
  base::Result<Frame> frame = ReadFrame(line);
  if (!frame.ok()) return frame.status();
  // Depth 64 still passes and 65 is refused. There is no tree at this point, so the id's type is
  // told from its first character, which is enough because the scan has already checked the
  // syntax.
  if (frame->depth > kMaxNestingDepth) {
    std::string_view raw_id = frame->raw_id;
    bool id_ok = !raw_id.empty() && (raw_id[0] == '"' || raw_id[0] == '-' ||
                                     (raw_id[0] >= '0' && raw_id[0] <= '9'));
    return Invalid("message nested deeper than " + std::to_string(kMaxNestingDepth) + " levels",
                   id_ok ? EchoedId(raw_id) : "null");
  }
  base::Result<json> doc = ::quorvel::json::Decode(line, kMaxNestingDepth);
  if (!doc.ok()) return doc.status();  // a number beyond the double range
  return Classify(*doc, *frame);
}

namespace {

// `tag` followed by `text`. Appended in place: GCC 12 warns falsely
// (-Wrestrict) on a one-character literal added to a string.
std::string Tagged(char tag, std::string_view text) {
  std::string out(1, tag);
  out += text;
  return out;
}

}  // namespace

// The tag keeps the string "1" (`s1`) apart from the number 1 (`n1`).
std::string IdKey(const json& id) {
  if (id.is_string()) return Tagged('s', id.get_ref<const std::string&>());
  // Tested first because is_number_integer is also true for unsigned values, and those above the
  // int64_t maximum would not survive that conversion.
  if (id.is_number_unsigned()) return Tagged('n', std::to_string(id.get<uint64_t>()));
  if (id.is_number_integer()) return Tagged('n', std::to_string(id.get<int64_t>()));
  if (id.is_number_float()) {
    double d = id.get<double>();
    // The upper bound is exclusive: 2^63 is a double but not an int64_t, and casting it would be
    // undefined. So 1e0 gives `n1`, while 1.5 and 1e20 go on to the `f` form.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return Tagged('n', std::to_string(static_cast<int64_t>(d)));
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
  // Raw keeps the id's spelling, such as 1.50, so `raw_id` must already be valid JSON.
  w.Raw(raw_id);
  w.Key("result");
  w.Raw(result_json);
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

std::string EncodeError(std::string_view raw_id, int code, std::string_view message) {
  return EncodeError(raw_id, code, message, {});
}

std::string EncodeError(std::string_view raw_id, int code, std::string_view message,
                        std::string_view data_json) {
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
  // Empty text leaves the member out; the text `null` would write `"data":null`.
  if (!data_json.empty()) {
    w.Key("data");
    w.Raw(data_json);
  }
  w.EndObject();
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

}  // namespace quorvel::mcp
