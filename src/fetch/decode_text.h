// Plain-text bodies as text: kept as they are when they are valid UTF-8 and
// declare no character set, decoded by the character-set reader otherwise.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvel::fetch {

// The reader's error is returned unchanged ("EOF" for an empty body that
// declares a character set).
base::Result<std::string> decodeText(std::string_view body, std::string_view content_type);

}  // namespace quorvel::fetch
