#include "json/scan.h"

#include <cmath>
#include <cstdlib>

#include "base/status.h"
#include "unicode/unicode.h"

namespace quorvel::json {

namespace scan_detail {

// The byte in single quotes for a fault message: a single quote as '\'',
// a double quote bare, any other byte escaped as Quote escapes it ('\n',
// '\x01', and '\xff' for a byte above 0x7F).
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = base::Quote(std::string_view(&c, 1));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

ScanError MakeError(std::string_view data, size_t pos, Context context, std::string_view word,
                    char expecting) {
  if (context == Context::kTooDeep) return {"exceeded max depth", pos};
  if (pos >= data.size()) return {"unexpected end of JSON input", pos};
  const char* where = "";
  switch (context) {
    case Context::kBeginValue: where = "looking for beginning of value"; break;
    case Context::kBeginKey: where = "looking for beginning of object key string"; break;
    case Context::kAfterKey: where = "after object key"; break;
    case Context::kAfterMember: where = "after object key:value pair"; break;
    case Context::kAfterElement: where = "after array element"; break;
    case Context::kAfterTopLevel: where = "after top-level value"; break;
    case Context::kInString: where = "in string literal"; break;
    case Context::kInEscape: where = "in string escape code"; break;
    case Context::kInHexEscape: where = "in \\u hexadecimal character escape"; break;
    case Context::kInNumber: where = "in numeric literal"; break;
    case Context::kAfterDecimalPoint: where = "after decimal point in numeric literal"; break;
    case Context::kInExponent: where = "in exponent of numeric literal"; break;
    case Context::kInLiteral: {
      std::string message = "invalid character " + QuoteChar(data[pos]) + " in literal " +
                            std::string(word) + " (expecting " + QuoteChar(expecting) + ")";
      return {std::move(message), pos};
    }
    case Context::kTooDeep: break;
  }
  return {"invalid character " + QuoteChar(data[pos]) + " " + where, pos};
}

}  // namespace scan_detail

namespace {

// The code unit of a "\uXXXX" escape at `at`, or -1.
int EscapedUnit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The character of the "\u" escape at `i` (checked by the scanner), pairing
// a high surrogate with a low one that follows; a surrogate without its
// partner reads as U+FFFD. Moves `i` past what it read.
char32_t ReadUnicodeEscape(std::string_view s, size_t& i) {
  int unit = EscapedUnit(s, i);
  i += 6;
  if (unit < 0xD800 || unit > 0xDFFF) return static_cast<char32_t>(unit);
  if (unit <= 0xDBFF) {
    int low = EscapedUnit(s, i);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i += 6;
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    }
  }
  return unicode::kReplacement;
}

}  // namespace

void Unquote(std::string_view raw, bool plain, std::string& out) {
  std::string_view s = raw.substr(1, raw.size() - 2);
  if (plain) {
    out.assign(s);
    return;
  }
  out.clear();
  out.reserve(s.size());
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t next = i;
      char32_t r = unicode::DecodeRune(s, next);
      if (r == unicode::kReplacement && next == i + 1) {  // an invalid byte
        out.append(s, run, i - run);
        out.append("\xEF\xBF\xBD");
        run = next;
      }
      i = next;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    char e = s[i + 1];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': break;
      default: out += e; break;  // '"', '\\', '/'
    }
    if (e == 'u') {
      unicode::AppendRune(out, ReadUnicodeEscape(s, i));
    } else {
      i += 2;
    }
    run = i;
  }
  out.append(s, run, s.size() - run);
}

bool ParseNumber(std::string_view raw, double& out) {
  // strtod wants a terminated text; numbers are short, so most fit here.
  char small[64];
  std::string large;
  const char* text = small;
  if (raw.size() < sizeof small) {
    raw.copy(small, raw.size());
    small[raw.size()] = '\0';
  } else {
    large.assign(raw);
    text = large.c_str();
  }
  out = std::strtod(text, nullptr);
  return std::isfinite(out);
}

}  // namespace quorvel::json
