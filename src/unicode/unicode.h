// UTF-8 decoding and the Unicode classes the system needs. Every byte that
// does not start a valid UTF-8 sequence decodes as one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it (by one byte for
// an invalid sequence, which yields kReplacement). Requires pos < s.size().
char32_t DecodeRune(std::string_view s, size_t& pos);
// Appends the UTF-8 form of `c` (invalid code points as U+FFFD).
void AppendRune(std::string& out, char32_t c);
std::vector<char32_t> ToRunes(std::string_view s);
std::string FromRunes(const char32_t* runes, size_t count);
inline std::string FromRunes(const std::vector<char32_t>& runes) {
  return FromRunes(runes.data(), runes.size());
}

// Number of code points, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
bool IsValidUtf8(std::string_view s);
// `s` with each invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// Unicode White_Space (tab, LF, VT, FF, CR, space, NEL, NBSP, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t c);
// General categories L* and N*.
bool IsLetter(char32_t c);
bool IsNumber(char32_t c);
inline bool IsLetterOrNumber(char32_t c) { return IsLetter(c) || IsNumber(c); }
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t c);
// Simple (one-to-one) lower-case mapping.
char32_t ToLower(char32_t c);

// True when `a` and `b` differ at most in the case of ASCII letters (header
// names, tag names, tokens).
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Lower-cases every code point; invalid bytes become U+FFFD unless the text
// is pure ASCII.
std::string ToLower(std::string_view s);
// `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);
// The pieces of `s` between runs of white space (no empty pieces).
std::vector<std::string_view> Fields(std::string_view s);
// The Fields joined by single blanks: collapses white space and trims.
std::string CollapseSpace(std::string_view s);

}  // namespace quorvel::unicode
