// SearXNG's JSON answer as the client reads it: the "results" list and the
// undecoded "unresponsive_engines" member; every other member is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "search/search.h"

namespace quorvel::search {

struct rawResult {
  std::string title;
  std::string url;
  std::string content;
  std::vector<std::string> engines;
  std::optional<double> score;
  std::string published_date;
  std::string category;  // read (and type-checked) but not used
};

struct rawResponse {
  std::vector<rawResult> results;
  // The "unresponsive_engines" value as undecoded JSON text; nullopt when
  // the member was absent.
  std::optional<std::string> unresponsive_engines;
};

// Decodes a SearXNG answer into these records: member names match exactly,
// else ignoring letter case (the long s and the Kelvin sign count as s and
// k); null leaves a text unchanged and resets a list or the score; a member
// of the wrong type makes the whole answer invalid; invalid UTF-8 and lone
// surrogate escapes inside strings read as U+FFFD; nesting deeper than 10000
// is an error. A top-level null is an empty answer.
base::Result<rawResponse> decodeRawResponse(std::string_view body);

// The engine failures SearXNG reported, from the raw JSON text: nullopt when
// it gave none (absent or null); one "unrecognized SearXNG diagnostic format"
// entry when the text does not decode as an array.
std::optional<std::vector<EngineDiagnostic>> parseUnresponsiveEngines(
    const std::optional<std::string>& raw);

}  // namespace quorvel::search
