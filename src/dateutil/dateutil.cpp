#include "dateutil/dateutil.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/status.h"
#include "dateutil/local_zone.h"
#include "unicode/unicode.h"

namespace quorvel::dateutil {

namespace {

// ---------------------------------------------------------------------------
// Calendar arithmetic on proleptic Gregorian dates, valid far beyond the
// years 0000-9999 that the layouts can produce.

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of a year and the month formula
  // needs no leap test; an era is 400 years, or 146097 days. For 1970-01-01, y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
  // era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, over the same March-based years and eras.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365, so that the last day of a leap
  // year does not spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `month` must be 1 to 12, since it indexes the table unchecked; ReadLayout rejects other months
// before it calls this.
int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// ---------------------------------------------------------------------------
// Layouts, written as the one example instant Mon Jan 2 15:04:05 2006 at
// -07:00 (each element is that instant's part, e.g. "01" the month, "15"
// the hour) and split once into literal runs and elements. Error messages
// quote a layout in this form.

enum class Elem {
  kNone,
  kYear4,      // 2006
  kYear2,      // 06
  kMonth,      // 01
  kMonthName,  // Jan
  kDay,        // 02
  kWeekday,    // Mon
  kHour,       // 15 (one or two digits)
  kMinute,     // 04
  kSecond,     // 05
  kFraction,   // .999999999 (optional)
  kZoneColon,  // Z07:00
  kZoneNum,    // -0700
  kZoneAbbr,   // MST
};

struct Chunk {
  std::string_view literal;  // text before the element
  Elem elem = Elem::kNone;   // kNone: literal tail only
  std::string_view elem_text;
};

struct Layout {
  std::string_view text;
  std::vector<Chunk> chunks;
};

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

// Takes an element wherever one starts; the text since the last element becomes its literal.
// "2006-01-02" gives ("", year), ("-", month), ("-", day). The result holds views into `layout`,
// whose characters must outlive it; the callers pass string literals.
Layout SplitLayout(std::string_view layout) {
  static constexpr std::array<std::pair<std::string_view, Elem>, 13> kElems = {{
      {"2006", Elem::kYear4}, {"-0700", Elem::kZoneNum}, {"Z07:00", Elem::kZoneColon},
      {".999999999", Elem::kFraction}, {"Jan", Elem::kMonthName}, {"Mon", Elem::kWeekday},
      {"MST", Elem::kZoneAbbr}, {"01", Elem::kMonth}, {"02", Elem::kDay},
      {"04", Elem::kMinute}, {"05", Elem::kSecond}, {"06", Elem::kYear2}, {"15", Elem::kHour},
  }};
  Layout out{layout, {}};
  size_t lit_start = 0;
  for (size_t i = 0; i < layout.size();) {
    bool matched = false;
    for (const auto& [text, elem] : kElems) {
      if (layout.substr(i, text.size()) == text) {
        out.chunks.push_back({layout.substr(lit_start, i - lit_start), elem, text});
        // Jumping over the whole element keeps the "06" inside "2006" from being read as a
        // two-digit year.
        i += text.size();
        lit_start = i;
        matched = true;
        break;
      }
    }
    if (!matched) ++i;
  }
  if (lit_start < layout.size()) out.chunks.push_back({layout.substr(lit_start), Elem::kNone, {}});
  return out;
}

// Parse returns the first match, so the order here is the order of preference. The static is
// initialised once, even when several threads call.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = [] {
    std::vector<Layout> v;
    for (std::string_view text : {
             "2006-01-02T15:04:05.999999999Z07:00",  // RFC 3339 with fraction
             "2006-01-02T15:04:05Z07:00",            // RFC 3339
             "2006-01-02",                           // date alone
             "2006-01-02 15:04:05Z07:00",
             "2006-01-02 15:04:05 -0700",
             "Mon, 02 Jan 2006 15:04:05 -0700",      // RFC 1123 numeric zone
             "Mon, 02 Jan 2006 15:04:05 MST",        // RFC 1123
             "02 Jan 06 15:04 -0700",                // RFC 822 numeric zone
             "02 Jan 06 15:04 MST",                  // RFC 822
         }) {
      v.push_back(SplitLayout(text));
    }
    return v;
  }();
  return layouts;
}

// Has no fraction element, so error texts quote the short form; a fraction in the input is still
// read, by the seconds element.
const Layout& RFC3339Layout() {
  static const Layout layout = SplitLayout(kRFC3339);
  return layout;
}

// ---------------------------------------------------------------------------
// Reading one layout.

// Why a layout failed: the layout element and the value text at fault,
// giving 'parsing time "V" as "L": cannot parse "V2" as "L2"', or a
// `message` that replaces everything after 'parsing time "V"'.
struct ParseFailure {
  std::string_view layout_elem;
  std::string_view value_elem;
  std::string message;  // ": month out of range", ": extra text: ..."; empty otherwise
};

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

std::string_view CutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches a literal run; a blank in it matches one or more blanks.
bool Skip(std::string_view& value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal[0] == ' ') {
      // A value that has run out passes here; the element after the blank then fails, so the
      // failure names that element and not the blank.
      if (!value.empty() && value[0] != ' ') return false;
      literal = CutSpace(literal);
      value = CutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != literal[0]) return false;
    literal.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Two digits, or (when !fixed) one digit not followed by another.
bool GetNum(std::string_view& value, bool fixed, int& out) {
  if (!IsDigit(value, 0)) return false;
  if (!IsDigit(value, 1)) {
    if (fixed) return false;
    out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

// A three-letter English name, any letter case.
bool LookupName(std::string_view& value, const std::array<std::string_view, 12>& names,
                size_t count, int& index) {
  if (value.size() < 3) return false;
  // `count` keeps the loop off the empty entries that pad kDayNames to twelve, where names[i][k]
  // would read past the text.
  for (size_t i = 0; i < count; ++i) {
    bool same = true;
    for (size_t k = 0; k < 3 && same; ++k) {
      char a = value[k], b = names[i][k];
      if (a == b) continue;
      a |= 0x20;
      b |= 0x20;
      same = a == b && a >= 'a' && a <= 'z';
    }
    if (same) {
      index = static_cast<int>(i);
      value.remove_prefix(3);
      return true;
    }
  }
  return false;
}

constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kDayNames = {
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "", "", "", "", ""};

// ".123" or ",123": nanoseconds from up to nine digits; further digits are
// read and ignored. `value` starts at the point or comma.
int32_t ReadFraction(std::string_view& value) {
  size_t n = 1;
  int32_t nanos = 0;
  int digits = 0;
  for (; IsDigit(value, n); ++n) {
    if (digits < 9) {
      nanos = nanos * 10 + (value[n] - '0');
      ++digits;
    }
  }
  // Scales a short fraction up to nanoseconds: ".25" reads 25, which is multiplied by ten seven
  // times to give 250000000.
  for (; digits < 9; ++digits) nanos *= 10;
  value.remove_prefix(n);
  return nanos;
}

// Asks for a digit after the point, so in "45.Z" the point stays unread and the zone element fails
// on it.
bool FractionAhead(std::string_view value) {
  return value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigit(value, 1);
}

// Sign, two-digit hours, optional colon, two-digit minutes. Hours up to 24
// and minutes up to 60 pass; `range` names a part beyond that.
bool ReadOffset(std::string_view& value, bool colon, int& offset, std::string& range) {
  size_t need = colon ? 6 : 5;
  if (value.size() < need || (colon && value[3] != ':')) return false;
  char sign = value[0];
  std::string_view hh = value.substr(1, 2), mm = value.substr(colon ? 4 : 3, 2);
  int h = 0, m = 0;
  if (!GetNum(hh, true, h) || !GetNum(mm, true, m)) return false;
  if (sign != '+' && sign != '-') return false;
  // A part beyond its range still returns true, with `range` set, so that ReadLayout reports "out
  // of range" and not "cannot parse".
  if (h > 24) range = "time zone offset hour";
  if (m > 60) range = "time zone offset minute";
  offset = (h * 60 + m) * 60;
  if (sign == '-') offset = -offset;
  value.remove_prefix(need);
  return true;
}

// Length of a signed hour offset ("+3", "-11") at the start of `s`, 0 when
// there is none or it exceeds 12 hours.
size_t SignedHourOffset(std::string_view s, int& hours) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  size_t n = 1;
  int64_t x = 0;
  for (; IsDigit(s, n); ++n) {
    x = x * 10 + (s[n] - '0');
    // Stopping as soon as the value passes 12 also keeps a long run of digits from overflowing x.
    if (x > 12) return 0;
  }
  if (n == 1) return 0;
  hours = static_cast<int>(s[0] == '-' ? -x : x);
  return n;
}

// A zone abbreviation: three capitals, four or five ending in T, or GMT with
// an optional signed hour offset. Returns its length, 0 when there is none.
size_t ZoneAbbrLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.substr(0, 3) == "GMT") {
    int hours = 0;
    // Without a valid offset after it, "GMT" counts alone: "GMT+13" gives 3, and ReadLayout then
    // refuses "+13" as extra text.
    return 3 + SignedHourOffset(value.substr(3), hours);
  }
  // Counts up to six, so that a run of six or more capitals reaches the default case instead of
  // passing as five.
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return value[3] == 'T' ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// What one layout has read. The defaults stand for parts the layout lacks, so a date alone means
// midnight UTC. `zone_name` is a view into the input, set only for abbreviations other than UTC.
struct Fields {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool has_offset = false;
  int offset = 0;
  std::string_view zone_name;
};

bool ReadYear4(std::string_view& value, Fields& f) {
  if (!(value.size() >= 4 && IsDigit(value, 0) && IsDigit(value, 1) && IsDigit(value, 2) && IsDigit(value, 3))) {
    return false;
  }
  f.year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
  value.remove_prefix(4);
  return true;
}

// Two digits: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
bool ReadYear2(std::string_view& value, Fields& f) {
  if (!(IsDigit(value, 0) && IsDigit(value, 1))) return false;
  int y = (value[0] - '0') * 10 + (value[1] - '0');
  f.year = y >= 69 ? 1900 + y : 2000 + y;
  value.remove_prefix(2);
  return true;
}

// The seconds of chunk `ci`, and a fraction after them, which is welcome
// even when the layout has none; a layout that has one reads it itself.
bool ReadSecond(const Layout& layout, size_t ci, std::string_view& value, Fields& f, std::string& range) {
  if (!GetNum(value, true, f.second)) return false;
  if (f.second > 59) {
    range = "second";
    return true;
  }
  bool layout_fraction = ci + 1 < layout.chunks.size() && layout.chunks[ci + 1].literal.empty() &&
                         layout.chunks[ci + 1].elem == Elem::kFraction;
  if (!layout_fraction && FractionAhead(value)) f.nanos = ReadFraction(value);
  return true;
}

// A numeric offset, "-0700" or with a colon "-07:00", where the colon form
// also takes "Z".
bool ReadZoneOffset(std::string_view& value, bool colon, Fields& f, std::string& range) {
  if (colon && !value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    f.has_offset = true;
    f.offset = 0;
    return true;
  }
  f.has_offset = ReadOffset(value, colon, f.offset, range);
  return f.has_offset;
}

// "UTC", or a zone abbreviation kept by name.
bool ReadZoneAbbr(std::string_view& value, Fields& f) {
  if (value.substr(0, 3) == "UTC") {
    value.remove_prefix(3);
    f.has_offset = true;
    f.offset = 0;
    return true;
  }
  size_t n = ZoneAbbrLength(value);
  if (n == 0) return false;
  f.zone_name = value.substr(0, n);
  value.remove_prefix(n);
  return true;
}

// Reads the element of chunk `ci` at the front of `value` into `f`. False
// when its text is not there; a value that is there but out of range is
// read, with `range` naming its field.
bool ReadElement(const Layout& layout, size_t ci, std::string_view& value, Fields& f, std::string& range) {
  int index = 0;
  switch (layout.chunks[ci].elem) {
    case Elem::kNone:
      return true;
    case Elem::kYear4:
      return ReadYear4(value, f);
    case Elem::kYear2:
      return ReadYear2(value, f);
    case Elem::kMonth:
      if (!GetNum(value, true, f.month)) return false;
      if (f.month < 1 || f.month > 12) range = "month";
      return true;
    case Elem::kMonthName: {
      bool ok = LookupName(value, kMonthNames, 12, index);
      f.month = index + 1;
      return ok;
    }
    case Elem::kDay:
      return GetNum(value, true, f.day);
    case Elem::kWeekday:
      return LookupName(value, kDayNames, 7, index);
    case Elem::kHour:
      if (!GetNum(value, false, f.hour)) return false;
      if (f.hour > 23) range = "hour";
      return true;
    case Elem::kMinute:
      if (!GetNum(value, true, f.minute)) return false;
      if (f.minute > 59) range = "minute";
      return true;
    case Elem::kSecond:
      return ReadSecond(layout, ci, value, f, range);
    case Elem::kFraction:
      if (FractionAhead(value)) f.nanos = ReadFraction(value);
      return true;
    case Elem::kZoneColon:
    case Elem::kZoneNum:
      return ReadZoneOffset(value, layout.chunks[ci].elem == Elem::kZoneColon, f, range);
    case Elem::kZoneAbbr:
      return ReadZoneAbbr(value, f);
  }
  return true;
}

// Reads `input` whole with `layout`; false with `failure` filled otherwise.
bool ReadLayout(const Layout& layout, std::string_view input, Fields& f, ParseFailure& failure) {
  std::string_view value = input;
  auto fail = [&](std::string_view elem, std::string_view at, std::string msg = {}) {
    failure = {elem, at, std::move(msg)};
    return false;
  };
  for (size_t ci = 0; ci < layout.chunks.size(); ++ci) {
    const Chunk& chunk = layout.chunks[ci];
    if (!Skip(value, chunk.literal)) return fail(chunk.literal, value);
    const std::string_view hold = value;
    std::string range;
    if (!ReadElement(layout, ci, value, f, range)) return fail(chunk.elem_text, hold);
    if (!range.empty()) return fail(chunk.elem_text, hold, ": " + range + " out of range");
  }
  if (!value.empty()) return fail({}, {}, ": extra text: " + base::Quote(value));
  if (f.day < 1 || f.day > DaysIn(f.month, f.year)) return fail({}, input, ": day out of range");
  return true;
}

// Counts the wall-clock fields as if they were UTC, then subtracts the offset: 12:30:45 at +02:00
// is 10:30:45 UTC. An offset already read (numeric, Z or UTC) wins over a zone name, and a name
// that is not known leaves it at 0.
Instant ToInstant(const Fields& f) {
  int64_t wall = DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 +
                 f.second;
  int64_t offset = 0;
  if (f.has_offset) {
    offset = f.offset;
  } else if (!f.zone_name.empty()) {
    // Plain GMT skips the lookup, so it means offset 0 whatever the local zone is; "GMT+3" gives
    // 10800.
    int local = 0;
    if (f.zone_name.size() > 3 && f.zone_name.substr(0, 3) == "GMT") {
      int hours = 0;
      SignedHourOffset(f.zone_name.substr(3), hours);
      offset = hours * 3600;
    } else if (f.zone_name != "GMT" && LookupLocalName(f.zone_name, wall, local)) {
      offset = local;
    }
  }
  return Instant{wall - offset, f.nanos};
}

std::string ParseErrorText(const Layout& layout, std::string_view value, const ParseFailure& e) {
  std::string out = "parsing time " + base::Quote(value);
  if (!e.message.empty()) return out + e.message;
  return out + " as " + base::Quote(layout.text) + ": cannot parse " + base::Quote(e.value_elem) +
         " as " + base::Quote(e.layout_elem);
}

// The sign is not counted in the width: -1 with width 4 gives "-0001".
void AppendPadded(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::optional<Instant> Parse(std::string_view text) {
  std::string_view trimmed = unicode::TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  for (const Layout& layout : Layouts()) {
    // Fresh for each layout, so that nothing a failed layout had read carries over into the next.
    Fields fields;
    ParseFailure failure;
    if (ReadLayout(layout, trimmed, fields, failure)) return ToInstant(fields);
  }
  return std::nullopt;
}

// Reads the text as given, without trimming. `error` may be null, and is left untouched on
// success.
std::optional<Instant> ParseRFC3339(std::string_view text, std::string* error) {
  Fields fields;
  ParseFailure failure;
  if (ReadLayout(RFC3339Layout(), text, fields, failure)) return ToInstant(fields);
  if (error != nullptr) *error = ParseErrorText(RFC3339Layout(), text, failure);
  return std::nullopt;
}

std::string Format(Instant instant) {
  int64_t days = instant.seconds / 86400;
  int64_t rem = instant.seconds % 86400;
  // Division truncates toward zero, so a negative remainder borrows a day: -1 second becomes day
  // -1 and 86399, which prints as 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  std::string out;
  out.reserve(20);
  AppendPadded(out, year, 4);
  out += '-';
  AppendPadded(out, month, 2);
  out += '-';
  AppendPadded(out, day, 2);
  out += 'T';
  AppendPadded(out, rem / 3600, 2);
  out += ':';
  AppendPadded(out, rem % 3600 / 60, 2);
  out += ':';
  AppendPadded(out, rem % 60, 2);
  out += 'Z';
  return out;
}

Instant Now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t seconds = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  // Borrows a second as Format borrows a day: -1 ns becomes second -1 and nanos 999999999.
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  return Instant{seconds, static_cast<int32_t>(nanos)};
}

}  // namespace quorvel::dateutil
