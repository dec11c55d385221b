#include "dateutil/local_zone.h"

namespace quorvel::dateutil {

// Windows names its zones in full ("Eastern Standard Time"), never by the
// abbreviations date text carries, so no abbreviation is the local zone's:
// each reads as one the local zone lacks. (Making abbreviations up from the
// full names would misread some: "Central Europe Standard Time" is not CEST.)
bool LookupLocalName(std::string_view name, int64_t wall, int& offset) { return false; }

}  // namespace quorvel::dateutil
