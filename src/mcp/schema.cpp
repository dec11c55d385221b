/*
 * Compiles a subset of JSON Schema into a tree of nodes and checks JSON values against it. Compile
 * walks the schema through CompileNode and refuses keywords it does not know, so a constraint is
 * not silently ignored. Validate walks the tree and the value together: the type first, then
 * length, range and enum, then the members or items. Both stop at the first problem and prefix it
 * with a path built up step by step, such as property "a" item 0. Validation can rewrite the
 * value, since whole floating-point numbers become integers where the schema wants an integer.
 */
#include "mcp/schema.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "unicode/unicode.h"

namespace quorvel::mcp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// kAny stands for a schema without a "type" keyword; it is not a name that a schema can use.
enum class Type { kAny, kObject, kString, kInteger, kNumber, kBoolean, kArray };

// Values quoted in messages are cut to this many code points.
constexpr size_t kMaxQuotedRunes = 64;

}  // namespace

// One level of a compiled schema. An empty optional means no constraint, which keeps 0 usable as a
// bound: maxItems 0 accepts only an empty array. Children are pointers to const, so they are
// finished before the parent takes them.
struct Schema::Node {
  Type type = Type::kAny;
  std::vector<std::pair<std::string, std::shared_ptr<const Node>>> properties;  // schema order
  std::vector<std::string> required;
  // JSON Schema's own default: unlisted properties are accepted, and their values go unchecked.
  bool additional_properties = true;
  std::optional<uint64_t> min_length, max_length, min_items, max_items;
  // Where long double has a 64-bit significand it holds each int64_t and uint64_t exactly; a
  // double would already round 2^53 + 1.
  std::optional<long double> minimum, maximum;
  std::string minimum_text, maximum_text;  // as written in messages
  // Kept as json, not ordered_json, so members compare directly with the values under validation
  // and the key order of an object member does not matter.
  std::optional<std::vector<json>> enum_values;
  std::shared_ptr<const Node> items;

  // Returns null for an unlisted name. The pointer is owned by this node and must not outlive it.
  const Node* Property(const std::string& name) const {
    for (const auto& [key, node] : properties) {
      if (key == name) return node.get();
    }
    return nullptr;
  }
};

namespace {

using Node = Schema::Node;

const char* TypeName(Type t) {
  switch (t) {
    case Type::kAny: return "any";
    case Type::kObject: return "object";
    case Type::kString: return "string";
    case Type::kInteger: return "integer";
    case Type::kNumber: return "number";
    case Type::kBoolean: return "boolean";
    case Type::kArray: return "array";
  }
  return "any";
}

// Integers and floats are both "number" here, since JSON has a single number type; only the wanted
// side of a message says "integer".
const char* ValueTypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

// nlohmann's is_number_integer is true for unsigned values too, so those are picked out first;
// read as int64_t, 2^63 would print as a negative number.
std::string NumberText(const json& v) {
  if (v.is_number_integer() && v.is_number_unsigned()) {
    return std::to_string(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  std::string out;
  if (!::quorvel::json::AppendDouble(out, v.get<double>())) out = "NaN";
  return out;
}

// Unsigned is tested first here as well, or a large value would turn negative before it is
// compared with a bound.
long double NumberValue(const json& v) {
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<int64_t>());
  return static_cast<long double>(v.get<double>());
}

// A short, one-line rendering of a scalar for messages.
std::string ShortValue(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (unicode::RuneCount(s) <= kMaxQuotedRunes) return base::Quote(s);
    // Each DecodeRune call moves `pos` past one code point, so after 64 calls it is the byte
    // offset of the cut and no multi-byte character is split. The string is known to be longer, so
    // the loop cannot run off its end. The dots go outside the quotes to keep them apart from the
    // text.
    size_t pos = 0;
    for (size_t i = 0; i < kMaxQuotedRunes; ++i) unicode::DecodeRune(s, pos);
    return base::Quote(std::string_view(s).substr(0, pos)) + "...";
  }
  if (v.is_number()) return NumberText(v);
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  // Objects and arrays are given by type alone, so a large or deeply nested value cannot swell the
  // message.
  return ValueTypeName(v);
}

// ---- compiling ----

base::Status CompileError(const std::string& path, const std::string& what) {
  return base::Status::Error(path.empty() ? what : path + ": " + what);
}

// These keywords are skipped without a look at their values. As "format" is one of them, a
// string's format is not enforced.
bool IsAnnotation(const std::string& key) {
  return key == "description" || key == "title" || key == "format" || key == "default" ||
         key == "examples" || key == "$schema";
}

// A negative count is refused before the conversion, which would turn -1 into 2^64 - 1. A count
// written as 3.0 is refused too, because it is stored as a float.
base::Status ReadCount(const ordered_json& v, const std::string& key, const std::string& path,
                       std::optional<uint64_t>& out) {
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) {
    return CompileError(path, base::Quote(key) + " must be a non-negative integer");
  }
  out = v.get<uint64_t>();
  return {};
}

// Fills `node` from one schema level and recurses for "properties" and "items", so the depth of
// recursion follows the schema's nesting. After an error `node` may be partly filled and must be
// discarded.
base::Status CompileNode(const ordered_json& schema, const std::string& path, Node& node) {
  if (!schema.is_object()) return CompileError(path, "schema must be an object");
  for (const auto& [key, v] : schema.items()) {
    if (IsAnnotation(key)) continue;
    base::Status st;
    if (key == "type") {
      static const std::pair<const char*, Type> kTypes[] = {
          {"object", Type::kObject},   {"string", Type::kString},
          {"integer", Type::kInteger}, {"number", Type::kNumber},
          {"boolean", Type::kBoolean}, {"array", Type::kArray}};
      // Stays false for anything but one of the six names, so a list of types such as ["string",
      // "null"] is refused as unsupported.
      bool found = false;
      for (const auto& [name, t] : kTypes) {
        if (v.is_string() && v.get_ref<const std::string&>() == name) {
          node.type = t;
          found = true;
        }
      }
      if (!found) return CompileError(path, "unsupported type " + v.dump());
    } else if (key == "properties") {
      if (!v.is_object()) return CompileError(path, "\"properties\" must be an object");
      for (const auto& [name, sub] : v.items()) {
        auto child = std::make_shared<Node>();
        // The space goes only between steps: a top-level child is property "a", and a child of
        // that is property "a" property "b".
        st = CompileNode(sub, path + (path.empty() ? "" : " ") + "property " + base::Quote(name),
                         *child);
        // Returned from inside the loop, because the next property would overwrite `st` and lose
        // the error.
        if (!st.ok()) return st;
        node.properties.emplace_back(name, std::move(child));
      }
    } else if (key == "required") {
      if (!v.is_array()) return CompileError(path, "\"required\" must be an array of strings");
      for (const auto& name : v) {
        if (!name.is_string()) {
          return CompileError(path, "\"required\" must be an array of strings");
        }
        node.required.push_back(name.get<std::string>());
      }
    } else if (key == "additionalProperties") {
      if (!v.is_boolean()) return CompileError(path, "\"additionalProperties\" must be a boolean");
      node.additional_properties = v.get<bool>();
    } else if (key == "minLength") {
      st = ReadCount(v, key, path, node.min_length);
    } else if (key == "maxLength") {
      st = ReadCount(v, key, path, node.max_length);
    } else if (key == "minItems") {
      st = ReadCount(v, key, path, node.min_items);
    } else if (key == "maxItems") {
      st = ReadCount(v, key, path, node.max_items);
    } else if (key == "minimum" || key == "maximum") {
      if (!v.is_number()) return CompileError(path, base::Quote(key) + " must be a number");
      // NumberValue and NumberText take json, so the ordered_json number is converted through its
      // text, which keeps 3 an integer and 3.0 a float.
      json n = json::parse(v.dump());
      (key == "minimum" ? node.minimum : node.maximum) = NumberValue(n);
      (key == "minimum" ? node.minimum_text : node.maximum_text) = NumberText(n);
    } else if (key == "enum") {
      if (!v.is_array() || v.empty()) {
        return CompileError(path, "\"enum\" must be a non-empty array");
      }
      std::vector<json> values;
      for (const auto& member : v) values.push_back(json::parse(member.dump()));
      node.enum_values = std::move(values);
    } else if (key == "items") {
      auto child = std::make_shared<Node>();
      st = CompileNode(v, path + (path.empty() ? "" : " ") + "items", *child);
      node.items = std::move(child);
    } else {
      return CompileError(path, "unsupported keyword " + base::Quote(key));
    }
    // Catches errors from the branches that only set `st`, the counts and "items".
    if (!st.ok()) return st;
  }
  // Done after the loop because "required" may come before "properties" in the schema. A name that
  // is neither listed nor allowed as an extra could not be satisfied: leaving it out and supplying
  // it would both be violations.
  for (const auto& name : node.required) {
    if (node.Property(name) == nullptr && !node.additional_properties) {
      return CompileError(path, "required property " + base::Quote(name) + " is not listed");
    }
  }
  return {};
}

// ---- validating ----

base::Status Violation(const std::string& path, const std::string& what) {
  return base::Status::Error(path.empty() ? what : path + ": " + what);
}

std::string Join(const std::string& path, const std::string& step) {
  return path.empty() ? step : path + " " + step;
}

base::Status CheckType(const Node& node, json& value, const std::string& path) {
  auto mismatch = [&] {
    return Violation(path, std::string("got ") + ValueTypeName(value) + ", want " +
                               TypeName(node.type));
  };
  switch (node.type) {
    case Type::kAny: return {};
    case Type::kObject: return value.is_object() ? base::Status() : mismatch();
    case Type::kString: return value.is_string() ? base::Status() : mismatch();
    case Type::kBoolean: return value.is_boolean() ? base::Status() : mismatch();
    case Type::kArray: return value.is_array() ? base::Status() : mismatch();
    case Type::kNumber: return value.is_number() ? base::Status() : mismatch();
    case Type::kInteger: {
      if (!value.is_number()) return mismatch();
      // Must precede the is_number_integer test, which is also true for unsigned values and would
      // let one above INT64_MAX through.
      if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
          return Violation(path, NumberText(value) + " is outside the 64-bit integer range");
        }
        value = static_cast<int64_t>(value.get<uint64_t>());
        return {};
      }
      if (value.is_number_integer()) return {};
      double d = value.get<double>();
      // 3.0 equals its truncation and passes, 3.5 does not. Infinity equals its truncation as
      // well, so it needs the isfinite test.
      if (!std::isfinite(d) || std::trunc(d) != d) {
        return Violation(path, NumberText(value) + " is not an integer");
      }
      // 2^63 itself is exactly representable and out of range.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return Violation(path, NumberText(value) + " is outside the 64-bit integer range");
      }
      value = static_cast<int64_t>(d);
      return {};
    }
  }
  return {};
}

// Declared ahead because ValidateObject and ValidateArray call it for their children, and it calls
// them.
base::Status ValidateNode(const Node& node, json& value, const std::string& path);

base::Status ValidateObject(const Node& node, json& value, const std::string& path) {
  // Unknown and ill-typed properties first, in key order, so a misspelt key
  // is reported as what it is rather than as a missing property.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Node* child = node.Property(it.key());
    std::string where = Join(path, "property " + base::Quote(it.key()));
    if (child == nullptr) {
      // Reported at the object's own path, since the message already names the property.
      if (!node.additional_properties) {
        return Violation(path, "unexpected property " + base::Quote(it.key()));
      }
      continue;
    }
    // A listed property given as null is refused even if its schema names no type, so null is not
    // a way of leaving out an optional property. Unlisted ones were passed over above, null or
    // not.
    if (it->is_null()) {
      return Violation(where, child->type == Type::kAny
                                  ? std::string("null is not allowed")
                                  : std::string("got null, want ") + TypeName(child->type));
    }
    base::Status st = ValidateNode(*child, *it, where);
    if (!st.ok()) return st;
  }
  for (const auto& name : node.required) {
    if (!value.contains(name)) {
      return Violation(path, "missing required property " + base::Quote(name));
    }
  }
  return {};
}

base::Status ValidateArray(const Node& node, json& value, const std::string& path) {
  size_t n = value.size();
  if (node.min_items && n < *node.min_items) {
    return Violation(path, std::to_string(n) + " items is fewer than minItems " +
                               std::to_string(*node.min_items));
  }
  if (node.max_items && n > *node.max_items) {
    return Violation(path, std::to_string(n) + " items is more than maxItems " +
                               std::to_string(*node.max_items));
  }
  // Without "items" only the number of elements is checked, and nulls among them pass.
  if (!node.items) return {};
  for (size_t i = 0; i < n; ++i) {
    std::string where = Join(path, "item " + std::to_string(i));
    json& item = value[i];
    if (item.is_null()) {
      return Violation(where, node.items->type == Type::kAny
                                  ? std::string("null is not allowed")
                                  : std::string("got null, want ") + TypeName(node.items->type));
    }
    base::Status st = ValidateNode(*node.items, item, where);
    if (!st.ok()) return st;
  }
  return {};
}

// The type check comes first because later steps use its result: a whole float is already an
// integer when the bounds and enum are tested. A keyword that does not fit the value's kind has no
// effect, so minLength on an untyped node ignores a number.
base::Status ValidateNode(const Node& node, json& value, const std::string& path) {
  base::Status st = CheckType(node, value, path);
  if (!st.ok()) return st;
  if (value.is_string() && (node.min_length || node.max_length)) {
    // Counted in code points, not bytes: "é" as a single code point has length 1 but takes two
    // bytes in UTF-8.
    size_t runes = unicode::RuneCount(value.get_ref<const std::string&>());
    if (node.min_length && runes < *node.min_length) {
      return Violation(path, "length " + std::to_string(runes) + " is less than minLength " +
                                 std::to_string(*node.min_length));
    }
    if (node.max_length && runes > *node.max_length) {
      return Violation(path, "length " + std::to_string(runes) + " is greater than maxLength " +
                                 std::to_string(*node.max_length));
    }
  }
  if (value.is_number()) {
    long double n = NumberValue(value);
    // Both bounds are inclusive, so a minimum of 1 accepts 1.
    if (node.minimum && n < *node.minimum) {
      return Violation(path, NumberText(value) + " is less than minimum " + node.minimum_text);
    }
    if (node.maximum && n > *node.maximum) {
      return Violation(path, NumberText(value) + " is greater than maximum " + node.maximum_text);
    }
  }
  if (node.enum_values) {
    bool found = false;
    for (const json& member : *node.enum_values) {
      // Types differ for every deep input against a scalar member, so the
      // comparison stops at once.
      if (member.type() == value.type() || (member.is_number() && value.is_number())) {
        // Numbers of different kinds compare by value, so an input of 2 matches an enum member
        // written 2.0.
        if (member == value) {
          found = true;
          break;
        }
      }
    }
    if (!found) {
      std::string list;
      for (const json& member : *node.enum_values) {
        if (!list.empty()) list += ", ";
        list += ShortValue(member);
      }
      return Violation(path, ShortValue(value) + " is not one of " + list);
    }
  }
  // Containers come last, so an enum mismatch of the whole value is reported before a fault in one
  // of its members.
  if (value.is_object()) return ValidateObject(node, value, path);
  if (value.is_array()) return ValidateArray(node, value, path);
  return {};
}

}  // namespace

base::Result<Schema> Schema::Compile(const ordered_json& schema) {
  auto root = std::make_shared<Node>();
  base::Status st;
  // nlohmann's dump and parse can throw, for example on a string that is not valid UTF-8; the
  // exception becomes an error status for the caller.
  try {
    st = CompileNode(schema, "", *root);
  } catch (const std::exception& e) {
    st = base::Status::Error(std::string("compiling schema: ") + e.what());
  }
  if (!st.ok()) return st;
  return Schema(std::move(root));
}

// An error does not undo conversions already made: if the first property was turned from 5.0 into
// 5 and the second fails, the first stays 5.
base::Status Schema::Validate(json& value) const {
  // A Schema without a tree reports an error instead of accepting the value.
  if (!root_) return base::Status::Error("no schema");
  return ValidateNode(*root_, value, "");
}

}  // namespace quorvel::mcp
