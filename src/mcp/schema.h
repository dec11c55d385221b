// Validation of tool arguments against a tool's input schema.
//
// Supports the JSON Schema keywords the tools use: type (object, string,
// integer, number, boolean, array), properties, required,
// additionalProperties (true or false), minLength/maxLength (code points),
// minimum/maximum, enum, items, minItems/maxItems. Annotations (description,
// title, format, default, examples, $schema) are accepted and not enforced;
// in particular "format": "date-time" is advertised only. Any other keyword
// is refused when the schema is compiled, so a schema never promises a check
// that does not happen.
//
// A JSON null is never accepted as a property value or array item. An
// integer is a number without a fractional part (5.0 counts, 5.5 does not)
// inside the signed 64-bit range.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quorvel::mcp {

class Schema {
 public:
  // Compiles `schema`; fails on an unsupported keyword or a malformed value.
  // Recursion follows the schema's own (trusted, shallow) depth.
  static base::Result<Schema> Compile(const nlohmann::ordered_json& schema);

  // Checks `value`. On success every number validated as an integer holds an
  // integer type (5.0 becomes 5), so readers can take it as int64_t. On
  // failure returns a one-line description of the first violation, such as
  // `property "max_results": 30 is greater than maximum 20`. Work is bounded
  // by the schema's depth, never by the value's.
  base::Status Validate(nlohmann::json& value) const;

  struct Node;

 private:
  explicit Schema(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;  // immutable; shared by copies
};

}  // namespace quorvel::mcp
