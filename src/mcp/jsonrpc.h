// JSON-RPC 2.0 messages: classifying one line of input as a message, and
// encoding replies. Reading the lines is a transport's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quorvel::mcp {

// A single message may not exceed this many bytes (its line without the
// line break); a transport ends the connection at a longer one, so a client
// cannot make the server buffer without bound.
inline constexpr size_t kMaxMessageBytes = 16u << 20;
// Messages nested deeper than this are refused with an error reply before
// they are turned into a tree (protects memory and every later walk).
inline constexpr int kMaxNestingDepth = 64;

// The memory a message of `bytes` may take from its decoding until the calls
// it starts have returned: its text, a batch's element texts, and the
// decoded values, which take up to 28 bytes per byte of text for a message of
// nothing but empty objects.
inline constexpr uint64_t MessageCost(size_t bytes) { return 32 * uint64_t(bytes) + (uint64_t{64} << 10); }

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerBusy = -32000;
// MCP 2026-07-28: the request names a protocol revision this server lacks.
inline constexpr int kUnsupportedProtocolVersion = -32022;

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
