#include "htmlent/htmlent.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "unicode/unicode.h"

namespace quorvel::htmlent {

namespace {

struct Entity {
  std::string_view name;   // without '&'; ends in ';' unless a legacy form
  std::string_view value;  // UTF-8
};

constexpr Entity kEntities[] = {
#include "htmlent/entities.inc"
};

static_assert(std::is_sorted(std::begin(kEntities), std::end(kEntities),
                             [](const Entity& a, const Entity& b) { return a.name < b.name; }),
              "entities.inc must be in byte order for the binary search");

// The longest legacy name that may appear without ';' ("middot", "curren").
constexpr size_t kMaxLegacyName = 6;
// The longest name of the table, ';' included.
constexpr size_t kMaxName = 32;

const Entity* Find(std::string_view name) {
  const Entity* end = std::end(kEntities);
  const Entity* it = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the HTML5 tokenizer makes of a numeric reference's number.
char32_t NumericValue(uint32_t n) {
  // windows-1252 for the C1 range; 0x81, 0x8D, 0x8F, 0x90 and 0x9D stay.
  static constexpr std::array<char32_t, 32> kC1 = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return unicode::kReplacement;
  if (n >= 0x80 && n <= 0x9F) return kC1[n - 0x80];
  return n;
}

// Decodes "&#..." at text[pos] (pos at '&'). Returns the bytes consumed, 0
// when it is no reference ("&#" or "&#x" without a digit).
size_t DecodeNumeric(std::string_view text, size_t pos, std::string& out) {
  size_t i = pos + 2;
  bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const int base = hex ? 16 : 10;
  uint32_t n = 0;
  size_t digits_start = i;
  for (; i < text.size(); ++i) {
    int d = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    // Saturate: anything past 0x10FFFF is replaced the same way.
    n = n > 0x10FFFF ? n : n * base + static_cast<uint32_t>(d);
  }
  if (i == digits_start) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  unicode::AppendRune(out, NumericValue(n));
  return i - pos;
}

// Decodes "&name" at text[pos] (pos at '&') by the longest table name that
// the text starts with. Returns the bytes consumed, 0 when none matches.
size_t DecodeNamed(std::string_view text, size_t pos, std::string& out) {
  size_t start = pos + 1;
  size_t run = 0;
  while (start + run < text.size() && run < kMaxName && IsAlnum(text[start + run])) ++run;
  if (run == 0) return 0;
  // A name ending in ';' can only match the whole alphanumeric run.
  if (start + run < text.size() && text[start + run] == ';') {
    if (const Entity* e = Find(text.substr(start, run + 1))) {
      out += e->value;
      return run + 2;
    }
  }
  for (size_t k = std::min(run, kMaxLegacyName); k >= 2; --k) {
    if (const Entity* e = Find(text.substr(start, k))) {
      out += e->value;
      return k + 1;
    }
  }
  return 0;
}

}  // namespace

std::string DecodeCharRefs(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  for (size_t pos = amp; pos < text.size();) {
    if (text[pos] != '&') {
      size_t next = text.find('&', pos);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(pos, next - pos));
      pos = next;
      continue;
    }
    size_t used = 0;
    if (pos + 1 < text.size() && text[pos + 1] == '#') {
      used = DecodeNumeric(text, pos, out);
    } else {
      used = DecodeNamed(text, pos, out);
    }
    if (used == 0) {
      out += '&';
      used = 1;
    }
    pos += used;
  }
  return out;
}

}  // namespace quorvel::htmlent
