/*
 * Appends compact JSON to one output string as the caller issues calls in document order. Each
 * value first passes through BeforeValue, which decides on a comma from a stack holding one flag
 * per open container; Key places the comma for a member and leaves a mark so that its value adds
 * none. Begin and End calls must pair up, and inside an object each value needs a Key before it.
 * Strings and doubles are formatted by free functions that know nothing of this state.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "unicode/unicode.h"

namespace quorvel::json {

void AppendString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t pos = 0;
  size_t plain_start = 0;
  auto flush = [&](size_t end) { out.append(s.data() + plain_start, end - plain_start); };
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      const char* esc = nullptr;
      char buf[7];
      switch (b) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        // JSON allows these three bare; the escapes decode to the same characters and keep
        // sequences such as "</script>" out of the output.
        case '<': esc = "\\u003c"; break;
        case '>': esc = "\\u003e"; break;
        case '&': esc = "\\u0026"; break;
        default:
          if (b < 0x20) {
            buf[0] = '\\'; buf[1] = 'u'; buf[2] = '0'; buf[3] = '0';
            buf[4] = kHex[b >> 4]; buf[5] = kHex[b & 0xF]; buf[6] = 0;
            esc = buf;
          }
      }
      if (esc) {
        flush(pos);
        out += esc;
        plain_start = pos + 1;
      }
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t c = unicode::DecodeRune(s, pos);
    // A genuine U+FFFD in the input decodes to the same value but spans three bytes and is copied
    // as it is; a length of 1 singles out an invalid byte.
    if (c == unicode::kReplacement && pos - start == 1) {
      flush(start);
      out += "\\ufffd";
      plain_start = pos;
    } else if (c == 0x2028 || c == 0x2029) {
      // JSON permits both separators in strings, but older JavaScript treats them as line ends
      // inside a literal.
      flush(start);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      plain_start = pos;
    }
  }
  flush(pos);
  out += '"';
}

namespace {

// Writes the shortest digits of a finite double in plain decimal. Fixed
// format of std::to_chars would print every digit of the binary value
// (2^64 as 18446744073709551616); the shortest digits that read back are
// those of the scientific form (1.8446744073709552e+19), padded with zeros.
void AppendPlain(std::string& out, double value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  int exponent = 0;
  // std::from_chars rejects a leading plus sign, so it is stepped over; a minus sign is parsed.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  std::string_view mantissa = text.substr(0, e);
  if (mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;  // the significant digits, without the point
  digits += mantissa[0];
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));
  int point = exponent + 1;  // digits before the decimal point
  // 1.5e-03 has digits "15" and point -2, giving "0.", two zeros and "15": 0.0015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1.5e+03 has point 4 and two digits, so two zeros follow: 1500.
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // 1.25e+01 has point 2, which splits "125" into 12.5.
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace

// Appends nothing when it returns false, so the caller must supply a substitute.
bool AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  double magnitude = std::fabs(value);
  // Zero is named separately because it lies below the lower bound; 1e-6 is written as 0.000001,
  // and 1e21 goes to the exponent form.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    AppendPlain(out, value);
    return true;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
  size_t n = text.size();
  // Three-digit exponents such as e-100 do not match, and positive ones here start at 21, so they
  // have no leading zero.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return true;
  }
  out.append(text);
  return true;
}

// In an array the first value finds false and sets it, so the second gets a comma. At top level
// the stack is empty and nothing is written.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!need_comma_.empty()) {
    if (need_comma_.back()) out_ += ',';
    need_comma_.back() = true;
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  need_comma_.push_back(false);
}

// The enclosing container's flag was already set when this object began, so a following sibling
// gets its comma. Calling this with nothing open would pop an empty stack.
void Writer::EndObject() {
  out_ += '}';
  need_comma_.pop_back();
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  need_comma_.push_back(false);
}

void Writer::EndArray() {
  out_ += ']';
  need_comma_.pop_back();
}

// Needs an open object, because the flag on top of the stack is read unconditionally.
void Writer::Key(std::string_view name) {
  if (need_comma_.back()) out_ += ',';
  need_comma_.back() = true;
  AppendString(out_, name);
  out_ += ':';
  after_key_ = true;
}

void Writer::String(std::string_view value) {
  BeforeValue();
  AppendString(out_, value);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::Double(double value) {
  BeforeValue();
  if (!AppendDouble(out_, value)) {
    // Only the first bad value is recorded; null takes its place so the text stays well formed.
    if (error_.empty()) {
      error_ = std::string("json: unsupported value: ") +
               (std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
    }
    out_ += "null";
  }
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

// The text is neither checked nor escaped, so it must be one complete JSON value.
void Writer::Raw(std::string_view encoded) {
  BeforeValue();
  out_.append(encoded);
}

void WriteText(Writer& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.String(value);
}

// An empty value leaves out the whole member, name included.
void WriteOptionalText(Writer& w, std::string_view key, std::string_view value) {
  if (!value.empty()) WriteText(w, key, value);
}

void WriteInt(Writer& w, std::string_view key, int64_t value) {
  w.Key(key);
  w.Int(value);
}

void WriteBool(Writer& w, std::string_view key, bool value) {
  w.Key(key);
  w.Bool(value);
}

}  // namespace quorvel::json
