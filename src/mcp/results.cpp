/*
 * Encodes protocol results as JSON text by driving a Writer, so members appear in the order of the
 * calls. Each public encoder fills one object and takes its text, while the helpers write a
 * fragment at the point their caller has reached, either a whole value or members of an open
 * object. Results for the stateless era share one tail, which has to be written before the outer
 * object is closed. ProgressToken works in the other direction, taking a value out of a request
 * and encoding it again so that it can be echoed.
 */
#include "mcp/results.h"

#include <cstdint>
#include <iterator>

#include "json/writer.h"

namespace quorvel::mcp {

using nlohmann::json;
using nlohmann::ordered_json;
using Writer = ::quorvel::json::Writer;

namespace {

constexpr char kServerInfoKey[] = "io.modelcontextprotocol/serverInfo";

void WriteModernVersions(Writer& w) {
  w.BeginArray();
  for (const char* v : Server::kModernVersions) w.String(v);
  w.EndArray();
}

// Writes a schema (trusted and shallow, so recursion is fine) with the one
// JSON encoder.
void WriteSchemaValue(Writer& w, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::object:
      w.BeginObject();
      // ordered_json iterates in insertion order, so the members come out as the tool registered
      // them.
      for (const auto& [key, member] : v.items()) {
        w.Key(key);
        WriteSchemaValue(w, member);
      }
      w.EndObject();
      break;
    case ordered_json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteSchemaValue(w, item);
      w.EndArray();
      break;
    case ordered_json::value_t::string: w.String(v.get_ref<const std::string&>()); break;
    case ordered_json::value_t::boolean: w.Bool(v.get<bool>()); break;
    case ordered_json::value_t::number_integer: w.Int(v.get<int64_t>()); break;
    case ordered_json::value_t::number_unsigned:
      // Written as raw digits because a value above 2^63 - 1 forced into int64_t would come out
      // negative: 2^64 - 1 would read -1.
      w.Raw(std::to_string(v.get<uint64_t>()));
      break;
    case ordered_json::value_t::number_float: w.Double(v.get<double>()); break;
    default: w.Null(); break;
  }
}

// {"name", "version"} of the server.
void WriteServerInfo(Writer& w, const Implementation& server) {
  w.BeginObject();
  ::quorvel::json::WriteText(w, "name", server.name);
  ::quorvel::json::WriteText(w, "version", server.version);
  w.EndObject();
}

// The members every stateless-era result ends with: its type and, in _meta,
// the server's identity. `w` is inside the result object.
void WriteModernTail(Writer& w, const Implementation& server) {
  w.Key("resultType");
  w.String("complete");
  w.Key("_meta");
  w.BeginObject();
  w.Key(kServerInfoKey);
  WriteServerInfo(w, server);
  w.EndObject();
}

// A list's cache hints. `w` is inside the result object.
void WriteCacheHints(Writer& w) {
  w.Key("ttlMs");
  w.Int(Server::kListTtlMs);
  w.Key("cacheScope");
  w.String(Server::kListCacheScope);
}

// A false listChanged tells clients to expect no list-change notifications, which fits a tool set
// that is fixed once serving starts.
void WriteCapabilities(Writer& w) {
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Key("listChanged");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
}

// Writes false hints too, because an absent one takes the protocol's default: a missing
// destructiveHint, for instance, counts as true.
void WriteAnnotations(Writer& w, const ToolAnnotations& a) {
  w.BeginObject();
  w.Key("readOnlyHint");
  w.Bool(a.read_only);
  w.Key("destructiveHint");
  w.Bool(a.destructive);
  w.Key("idempotentHint");
  w.Bool(a.idempotent);
  w.Key("openWorldHint");
  w.Bool(a.open_world);
  w.EndObject();
}

}  // namespace

std::string EncodeInitializeResult(const Implementation& server, std::string_view version) {
  Writer w;
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(version);
  w.Key("capabilities");
  WriteCapabilities(w);
  w.Key("serverInfo");
  WriteServerInfo(w, server);
  // Optional in the protocol, so empty instructions are left out instead of being sent as an empty
  // string.
  if (!server.instructions.empty()) {
    w.Key("instructions");
    w.String(server.instructions);
  }
  w.EndObject();
  return w.Take();
}

// No version is negotiated here, so the supported ones are listed, and the server's identity goes
// into _meta by way of the tail, not into a serverInfo member.
std::string EncodeDiscoverResult(const Implementation& server) {
  Writer w;
  w.BeginObject();
  w.Key("supportedVersions");
  WriteModernVersions(w);
  w.Key("capabilities");
  WriteCapabilities(w);
  if (!server.instructions.empty()) {
    w.Key("instructions");
    w.String(server.instructions);
  }
  WriteCacheHints(w);
  WriteModernTail(w, server);
  w.EndObject();
  return w.Take();
}

// The order comes from the map's key, while the name written is the one inside the tool.
std::string EncodeToolsList(const std::map<std::string, RegisteredTool>& tools,
                            const Implementation* modern) {
  Writer w;
  w.BeginObject();
  w.Key("tools");
  w.BeginArray();
  for (const auto& [name, reg] : tools) {
    w.BeginObject();
    w.Key("name");
    w.String(reg.tool.name);
    if (!reg.tool.title.empty()) {
      w.Key("title");
      w.String(reg.tool.title);
    }
    w.Key("description");
    w.String(reg.tool.description);
    w.Key("inputSchema");
    // reg.schema is not consulted, so a tool whose schema failed to compile is listed as well.
    WriteSchemaValue(w, reg.tool.input_schema);
    if (reg.tool.annotations) {
      w.Key("annotations");
      WriteAnnotations(w, *reg.tool.annotations);
    }
    w.EndObject();
  }
  w.EndArray();
  if (modern != nullptr) {
    WriteCacheHints(w);
    WriteModernTail(w, *modern);
  }
  w.EndObject();
  return w.Take();
}

std::string EncodeToolResult(const ToolResult& r, const Implementation* modern) {
  Writer w;
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  w.BeginObject();
  w.Key("type");
  w.String("text");
  w.Key("text");
  w.String(r.text);
  w.EndObject();
  w.EndArray();
  // Written only for a failure; a client takes its absence as success.
  if (r.is_error) {
    w.Key("isError");
    w.Bool(true);
  }
  if (modern != nullptr) WriteModernTail(w, *modern);
  w.EndObject();
  return w.Take();
}

std::string EncodeUnsupportedVersionData(std::string_view requested) {
  Writer w;
  w.BeginObject();
  w.Key("supported");
  WriteModernVersions(w);
  w.Key("requested");
  w.String(requested);
  w.EndObject();
  return w.Take();
}

// Returning encoded JSON keeps the token's type for the echo: the string "42" comes back with its
// quotes and the number 42 without. An empty result cannot be confused with an empty string token,
// which encodes as two quote characters.
std::string ProgressToken(const json& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return "";
  auto token = meta->find("progressToken");
  if (token == meta->end()) return "";
  Writer w;
  if (token->is_string()) {
    w.String(token->get_ref<const std::string&>());
  } else if (token->is_number_integer()) {
    w.Int(token->get<int64_t>());
  } else if (token->is_number_unsigned()) {
    w.Raw(std::to_string(token->get<uint64_t>()));
  } else {
    return "";
  }
  return w.Take();
}

}  // namespace quorvel::mcp
