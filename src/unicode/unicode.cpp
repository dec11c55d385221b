/*
 * Converts between UTF-8 bytes and code points and builds counting, validation, case mapping,
 * trimming and splitting on top. DecodeRune advances by at least one byte whatever it meets, which
 * is what ends the loops that run to the end of the text. A bad byte and a genuine U+FFFD yield
 * the same value and differ only in length, one byte against three. ASCII is mostly settled by
 * plain comparisons, and utf8proc is asked about the rest. No state is kept between calls;
 * TrimSpace and Fields return views into the caller's text, which must outlive them.
 */
#include "unicode/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace quorvel::unicode {

// The lead byte fixes the length, and the payload bits are then joined: E2 82 AC gives 0x2000 |
// 0x80 | 0x2C = U+20AC. A sequence that fails a check falls through to the end, where only its
// first byte is consumed and the next one is decoded afresh.
char32_t DecodeRune(std::string_view s, size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t avail = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The index is checked before the byte is read, so a sequence cut off by the end of the text is
  // not read past it.
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only spell values below 0x80, which belong in one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) {
      pos += 2;
      return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t c = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      // Rejects surrogates and values that fit into fewer bytes: E0 80 AF would otherwise decode
      // as 0x2F, a slash.
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        pos += 3;
        return c;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t c = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
      // The upper bound is needed because lead byte F4 reaches too far: F4 90 80 80 would give
      // 0x110000.
      if (c >= 0x10000 && c <= 0x10FFFF) {
        pos += 4;
        return c;
      }
    }
  }
  ++pos;
  return kReplacement;
}

void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // A surrogate has no UTF-8 form. Its replacement also takes three bytes, so the lines below
    // fit it.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Recurses only once, since U+FFFD falls into the three-byte branch.
    AppendRune(out, kReplacement);
  }
}

std::vector<char32_t> ToRunes(std::string_view s) {
  std::vector<char32_t> runes;
  // A code point takes at least one byte, so this is always enough room.
  runes.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) runes.push_back(DecodeRune(s, pos));
  return runes;
}

std::string FromRunes(const char32_t* runes, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) AppendRune(out, runes[i]);
  return out;
}

namespace {

// The length of the ASCII run that starts at `pos`, read eight bytes at a
// time: most text of the web is ASCII between its other characters.
size_t AsciiRun(std::string_view s, size_t pos) {
  const size_t start = pos;
  while (s.size() - pos >= 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    // The mask picks the top bit of each byte, so byte order does not matter. ASCII bytes before
    // the offending one are left to the loop below.
    if (word & 0x8080808080808080ull) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos - start;
}

// Where the code point that ends at `end` starts: the position from which
// DecodeRune reads exactly up to `end`, or end - 1 for a byte that ends no
// valid sequence (which DecodeRune reads alone, as U+FFFD). Forward decoding
// meets the same boundary: a valid sequence's first byte never continues
// another.
size_t RuneStartBefore(std::string_view s, size_t end) {
  // Requires end > 0.
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) return end - 1;
  for (size_t length = 2; length <= 4 && length <= end; ++length) {
    size_t start = end - length, pos = start;
    unsigned char lead = static_cast<unsigned char>(s[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    DecodeRune(s, pos);
    // In "A" followed by 82, the A decodes to position 1 and not to 2, so the 82 stands alone.
    return pos == end ? start : end - 1;
  }
  return end - 1;
}

}  // namespace

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size();) {
    size_t ascii = AsciiRun(s, pos);
    n += ascii;
    pos += ascii;
    // The run stopped either at the end or at a byte of 0x80 or more, which needs one real decode.
    if (pos < s.size()) {
      DecodeRune(s, pos);
      ++n;
    }
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    pos += AsciiRun(s, pos);
    if (pos == s.size()) break;
    size_t start = pos;
    if (DecodeRune(s, pos) == kReplacement && pos - start == 1) return false;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows from one to three, so the 8 spare bytes cover four of them before the
  // string has to grow.
  out.reserve(s.size() + 8);
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    char32_t c = DecodeRune(s, pos);
    if (c == kReplacement && pos - start == 1) {
      AppendRune(out, kReplacement);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

static utf8proc_category_t Category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool IsLetter(char32_t c) {
  // Setting bit 0x20 maps A-Z onto a-z, while the neighbours '@' and '[' become 0x60 and 0x7B,
  // just outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (Category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsNumber(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (Category(c)) {
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c == kReplacement) return true;
  // Spaces beyond ASCII, such as U+00A0, are not printable here, although the ASCII space is.
  switch (Category(c)) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Checked before the cast, which could turn the largest values negative.
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding ASCII letters keeps the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  bool ascii = true;
  for (unsigned char b : s) {
    if (b >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  out.reserve(s.size());
  if (ascii) {
    for (char b : s) out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
    return out;
  }
  for (size_t pos = 0; pos < s.size();) AppendRune(out, ToLower(DecodeRune(s, pos)));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // Only the ends are decoded: the first code point that is not white space
  // from the front, and from the back.
  size_t start = 0;
  while (start < s.size()) {
    size_t pos = start;
    if (!IsSpace(DecodeRune(s, pos))) break;
    start = pos;
  }
  // The backward loop below has no bound of its own and relies on a character that is not white
  // space being left.
  if (start == s.size()) return s.substr(0, 0);
  size_t end = s.size();
  for (;;) {
    size_t begin = RuneStartBefore(s, end), pos = begin;
    if (!IsSpace(DecodeRune(s, pos))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  // npos means that no field is open.
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < s.size();) {
    // DecodeRune moves pos, so the start of the code point is kept to end a field before the white
    // space.
    size_t at = pos;
    bool space = IsSpace(DecodeRune(s, pos));
    if (space) {
      if (start != std::string_view::npos) fields.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
  return fields;
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;  // white space since the last piece
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        gap = true;
        ++pos;
        continue;
      }
      // The whole run of other ASCII characters goes in at once.
      for (++pos; pos < s.size(); ++pos) {
        b = static_cast<unsigned char>(s[pos]);
        if (b >= 0x80 || b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      }
    } else if (IsSpace(DecodeRune(s, pos))) {
      gap = true;
      continue;
    }
    // The blank is written only once another piece follows, and not before the first, which trims
    // both ends: "  a \t b " gives "a b".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    // Copies the original bytes, so invalid ones stay as they are.
    out.append(s.data() + start, pos - start);
  }
  return out;
}

}  // namespace quorvel::unicode
