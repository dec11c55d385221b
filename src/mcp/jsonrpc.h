// Newline-delimited JSON-RPC 2.0 framing: reading lines from a descriptor,
// classifying each line as a message, and encoding replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quorvel::mcp {

// A single message may not exceed this many bytes (its line without the
// line break); a longer one ends the connection, so a client cannot make the
// server buffer without bound.
inline constexpr size_t kMaxMessageBytes = 16u << 20;
// Messages nested deeper than this are refused with an error reply before
// they are turned into a tree (protects memory and every later walk).
inline constexpr int kMaxNestingDepth = 64;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerBusy = -32000;
// MCP 2026-07-28: the request names a protocol revision this server lacks.
inline constexpr int kUnsupportedProtocolVersion = -32022;

// Reads newline-terminated lines from `fd` with read(2). A line may end in
// "\n" or "\r\n"; blank lines are skipped; an unterminated last line counts.
// While waiting it also watches `wake_fd` (may be -1), so another thread can
// interrupt a blocked read by making that descriptor readable.
class LineReader {
 public:
  enum class Event { kLine, kEnd, kWoken };

  LineReader(int fd, int wake_fd, size_t max_line = kMaxMessageBytes)
      : fd_(fd), wake_fd_(wake_fd), max_line_(max_line) {}

  // Sets `event`; for kLine stores the line in `line`. Errors: a read
  // failure, or a line longer than the limit.
  base::Status Next(Event& event, std::string& line);

 private:
  bool TakeLine(std::string& line);  // a complete buffered line, if any
  base::Status Fill(Event& event, bool& eof);

  int fd_;
  int wake_fd_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;  // first unconsumed byte of buf_
  size_t scan_ = 0;   // bytes before this offset hold no '\n'
  bool eof_ = false;
};

// One decoded line.
struct Message {
  enum class Kind {
    kRequest,       // method and id
    kNotification,  // method, no id
    kResponse,      // a reply from the client; the server sends no requests
    kBatch,         // a JSON array: the raw texts of its elements in `batch`
    kInvalid,       // valid JSON that is not a JSON-RPC 2.0 message
  };
  Kind kind = Kind::kInvalid;
  // The id exactly as sent ("null" when the message has none or an unusable
  // one), to be echoed in the reply.
  std::string raw_id = "null";
  // Canonical form of the id for matching cancellation notices.
  std::string id_key;
  std::string method;
  nlohmann::json params;        // null when absent
  std::string invalid_reason;  // for kInvalid
  std::vector<std::string> batch;  // for kBatch, each element as sent
};

// One line checked as JSON but not decoded: its shape, its deepest nesting,
// and the undecoded texts a reply or a batch needs.
struct Frame {
  enum class Shape { kObject, kArray, kOther };
  Shape shape = Shape::kOther;
  int depth = 0;  // containers open at the deepest point
  // kObject: the text of its top-level "id" member (the last one), or empty.
  std::string_view raw_id;
  // kArray: the text of each element, in order (a batch's messages).
  std::vector<std::string_view> elements;
};

// Reads `line` as exactly one JSON value of any depth. Fails with the
// tokenizer's message when it is not JSON. The views point into `line`.
base::Result<Frame> ReadFrame(std::string_view line);

// Decodes one line. Fails only when the line is not JSON at all; every other
// defect yields a kInvalid message (answered with -32600). A JSON array yields
// a kBatch message whose elements each decode with this function again. Bytes
// that are not valid UTF-8 inside strings are read as U+FFFD.
base::Result<Message> DecodeMessage(std::string_view line);

// The canonical form of a request id (string or number; a number with no
// fraction matches its integer form); empty for anything else.
std::string IdKey(const nlohmann::json& id);

// Reply lines, each ending in "\n". `result_json` is already-encoded JSON.
std::string EncodeResult(std::string_view raw_id, std::string_view result_json);
std::string EncodeError(std::string_view raw_id, int code, std::string_view message);
// An error reply with a "data" member; `data_json` is already-encoded JSON.
std::string EncodeError(std::string_view raw_id, int code, std::string_view message,
                        std::string_view data_json);

}  // namespace quorvel::mcp
