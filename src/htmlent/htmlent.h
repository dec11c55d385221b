// HTML character references outside a parser: named (the full HTML5 table,
// including the legacy forms without ';'), decimal and hexadecimal, decoded
// as an HTML5 parser decodes them in text content.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::htmlent {

std::string DecodeCharRefs(std::string_view text);

}  // namespace quorvel::htmlent
