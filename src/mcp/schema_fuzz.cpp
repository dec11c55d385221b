// Fuzzes the argument validator: arbitrary bytes, when they are JSON, are
// checked against schemas shaped like the three tools'. Must never crash, and a
// value that passes must hold integer-typed integers and no nulls at the
// top level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/schema.h"
#include "mcp/testing/schemas.h"

namespace {

using quorvel::mcp::Schema;

const Schema* Schemas() {
  static const Schema* schemas = [] {
    static Schema s[] = {*Schema::Compile(quorvel::mcp::testing::SearchShapedSchema()),
                         *Schema::Compile(quorvel::mcp::testing::FetchShapedSchema()),
                         *Schema::Compile(quorvel::mcp::testing::ResearchShapedSchema())};
    return s;
  }();
  return schemas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 3; ++i) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    quorvel::base::Status st = Schemas()[i].Validate(value);
    if (st.ok()) {
      if (!value.is_object()) std::abort();
      for (const auto& [key, member] : value.items()) {
        if (member.is_null() || member.is_number_float()) std::abort();
      }
    } else if (st.message().empty() || st.message().find('\n') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
