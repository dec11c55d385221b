#include "mime/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>


namespace quorvel::mime {

namespace {

// ---------------------------------------------------------------------------
// Media types: "type/subtype" as two tokens, then "; name=value"
// parameters with white space allowed around ';' and '=', the value a token
// or a quoted-string, names and the type lower-cased.

// RFC 2045 separators.
bool IsSeparator(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

// RFC 9110 tchar: printable ASCII other than space, separators, '{' and '}'.
bool IsTokenChar(char c) { return c > 0x20 && c < 0x7F && !IsSeparator(c) && c != '{' && c != '}'; }

// Optional white space around the parts of a header value.
bool IsHTTPSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsHTTPSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHTTPSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view ConsumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsHTTPSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A token, or a quoted-string without its quotes. A backslash escapes only
// a separator; before anything else it stays (MSIE writes unescaped paths).
// Control characters other than tab make a quoted-string malformed.
bool ConsumeValue(std::string_view& s, std::string& value) {
  if (s.empty()) return false;
  if (s[0] != '"') {
    value = std::string(ConsumeToken(s));
    return !value.empty();
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && IsSeparator(s[i + 1])) {
      value += s[++i];
      continue;
    }
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
    value += c;
  }
  return false;  // no closing quote
}

// "; name=value" at the start of `s` (after white space).
bool ConsumeParam(std::string_view& s, std::string& name, std::string& value) {
  std::string_view rest = TrimLeftSpace(s);
  if (rest.empty() || rest[0] != ';') return false;
  rest = TrimLeftSpace(rest.substr(1));
  name = AsciiLower(ConsumeToken(rest));
  if (name.empty()) return false;
  rest = TrimLeftSpace(rest);
  if (rest.empty() || rest[0] != '=') return false;
  rest = TrimLeftSpace(rest.substr(1));
  value.clear();
  if (!ConsumeValue(rest, value)) return false;
  s = rest;
  return true;
}

// ---------------------------------------------------------------------------
// Content sniffing: the WHATWG rules for an unknown type, tried in a fixed
// order (HTML and XML after leading white space, then the byte signatures,
// MP4, the late signatures, plain text) with the first match winning.

constexpr size_t kSniffLen = 512;
constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

bool IsSniffSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// "<TAG" in any letter case, then a space or '>'.
bool MatchHTML(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char b = sig[i], d = data[i];
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  char tt = data[sig.size()];
  return tt == ' ' || tt == '>';
}

// Pattern with a mask: "\xFF" compares a byte, "\x00" ignores it.
struct Masked {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool MatchMasked(std::string_view data, const Masked& m) {
  if (data.size() < m.pattern.size()) return false;
  for (size_t i = 0; i < m.pattern.size(); ++i) {
    if ((data[i] & m.mask[i]) != m.pattern[i]) return false;
  }
  return true;
}

bool MatchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t box = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the major brand's version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 17> kHTMLSigs = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};

// Signatures after the HTML ones and before the audio/video ones.
const std::array<Masked, 13> kEarlySigs = {{
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"sv},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"sv},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"sv},
}};

const std::array<Masked, 7> kAudioVideoSigs = {{
    {".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"sv},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"sv},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"sv},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"sv},
}};

// Signatures after video/mp4.
const std::array<Masked, 12> kLateSigs = {{
    {"\x1A\x45\xDF\xA3"sv, "\xFF\xFF\xFF\xFF"sv, "video/webm"sv},
    {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36),
     std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 36),
     "application/vnd.ms-fontobject"sv},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"sv},
    {"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, "font/otf"sv},
    {"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, "font/collection"sv},
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"sv},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"sv},
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "application/x-rar-compressed"sv},
    {"\x00\x61\x73\x6D"sv, "\xFF\xFF\xFF\xFF"sv, "application/wasm"sv},
}};

// True when no byte of `data` is a binary data byte.
bool LooksLikeText(std::string_view data) {
  for (unsigned char b : data) {
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::string* MediaType::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

base::Result<MediaType> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  std::string_view base = semi == std::string_view::npos ? value : value.substr(0, semi);
  std::string_view type_text = TrimSpace(base);

  std::string_view rest = type_text;
  if (ConsumeToken(rest).empty()) return base::Status::Error("mime: no media type");
  if (rest.empty() || rest[0] != '/') {
    return base::Status::Error("mime: expected slash after first token");
  }
  rest.remove_prefix(1);
  if (ConsumeToken(rest).empty()) return base::Status::Error("mime: expected token after slash");
  if (!rest.empty()) return base::Status::Error("mime: unexpected content after media subtype");

  MediaType out;
  out.type = AsciiLower(type_text);
  std::string_view params = value.substr(base.size());
  for (;;) {
    params = TrimLeftSpace(params);
    if (params.empty()) break;
    std::string name, param_value;
    if (!ConsumeParam(params, name, param_value)) {
      if (TrimSpace(params) == ";") break;  // a trailing ';' is fine
      return base::Status::Error("mime: invalid media parameter");
    }
    if (const std::string* seen = out.Param(name)) {
      // A repeat with the same value is harmless.
      if (*seen != param_value) return base::Status::Error("mime: duplicate parameter name");
      continue;
    }
    out.params.emplace_back(std::move(name), std::move(param_value));
  }
  return out;
}

std::string SniffContentType(std::string_view body) {
  std::string_view data = body.substr(0, std::min(body.size(), kSniffLen));
  size_t first = 0;
  while (first < data.size() && IsSniffSpace(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view trimmed = data.substr(first);

  for (std::string_view sig : kHTMLSigs) {
    if (MatchHTML(trimmed, sig)) return std::string(kHTML);
  }
  if (MatchMasked(trimmed, {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, {}})) {
    return "text/xml; charset=utf-8";
  }
  for (const Masked& m : kEarlySigs) {
    if (MatchMasked(data, m)) return std::string(m.type);
  }
  for (const Masked& m : kAudioVideoSigs) {
    if (MatchMasked(data, m)) return std::string(m.type);
  }
  if (MatchMP4(data)) return "video/mp4";
  for (const Masked& m : kLateSigs) {
    if (MatchMasked(data, m)) return std::string(m.type);
  }
  if (LooksLikeText(trimmed)) return std::string(kText);
  return "application/octet-stream";
}

}  // namespace quorvel::mime
