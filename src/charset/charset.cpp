#include "charset/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dynlib/dynlib.h"
#include "mime/mime.h"
#include "unicode/unicode.h"

namespace quorvel::charset {
namespace {

#include "charset/tables.inc"

constexpr int Id(EncodingId id) { return static_cast<int>(id); }

bool IsAsciiSpace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
bool IsAsciiAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view prefix) {
  if (s.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(static_cast<unsigned char>(s[pos + i])) != static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// ---- decoders -------------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t c) { unicode::AppendRune(out, static_cast<char32_t>(c)); }

// The WHATWG UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD.
std::string DecodeUtf8(std::string_view in) {
  if (unicode::IsValidUtf8(in)) return std::string(in);
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < in.size();) {
    unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1, cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2, cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3, cp = b & 0x07;
      } else {
        AppendUtf8(out, 0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      AppendUtf8(out, 0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      AppendUtf8(out, cp);
      cp = 0, needed = 0, seen = 0;
    }
  }
  if (needed != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string DecodeUtf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  uint32_t lead_surrogate = 0;
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    unsigned b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
    uint32_t unit = big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    if (lead_surrogate != 0) {
      uint32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      AppendUtf8(out, 0xFFFD);  // the unit is then read on its own
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  if (lead_surrogate != 0 || i < in.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string DecodeSingleByte(std::string_view in, const uint16_t* high) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      AppendUtf8(out, high[b - 0x80]);
    }
  }
  return out;
}

std::string DecodeXUserDefined(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      AppendUtf8(out, 0xF780 + b - 0x80);
    }
  }
  return out;
}

// ICU is opened on first use (see dynlib/dynlib.h). Its exported names carry
// the major version ("ucnv_open_72"), as does its file name.
#define QUORVEL_ICU_MAJOR(version) QUORVEL_ICU_STRING(version)
#define QUORVEL_ICU_STRING(version) #version

struct IcuApi {
  decltype(&ucnv_open) open;
  decltype(&ucnv_close) close;
  decltype(&ucnv_setToUCallBack) set_to_unicode_callback;
  decltype(&ucnv_toUnicode) to_unicode;
  decltype(&ucnv_cbToUWriteUChars) write_uchars;
};

struct LoadedIcu {
  IcuApi api{};
  bool ok = false;
};

// The converters of ICU's common library, or null when it cannot be opened
// (the caller then falls back as for a converter ICU lacks).
const IcuApi* Icu() {
  static const LoadedIcu loaded = [] {
    LoadedIcu l;
    l.ok = dynlib::Load("libicuuc.so." QUORVEL_ICU_MAJOR(U_ICU_VERSION_MAJOR_NUM),
                        {QUORVEL_DYNLIB_ENTRY(ucnv_open, l.api.open),
                         QUORVEL_DYNLIB_ENTRY(ucnv_close, l.api.close),
                         QUORVEL_DYNLIB_ENTRY(ucnv_setToUCallBack, l.api.set_to_unicode_callback),
                         QUORVEL_DYNLIB_ENTRY(ucnv_toUnicode, l.api.to_unicode),
                         QUORVEL_DYNLIB_ENTRY(ucnv_cbToUWriteUChars, l.api.write_uchars)})
               .ok();
    return l;
  }();
  return loaded.ok ? &loaded.api : nullptr;
}

// ICU reports a byte sequence it cannot decode here; we write one U+FFFD.
void ToUnicodeReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  static constexpr UChar kReplacement = 0xFFFD;
  Icu()->write_uchars(args, &kReplacement, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { Icu()->close(c); }
};

// ICU's converter closest to the WHATWG decoder of a multi-byte encoding.
const char* IcuName(int id) {
  switch (static_cast<EncodingId>(id)) {
    case EncodingId::kGbk:
    case EncodingId::kGb18030: return "gb18030";
    case EncodingId::kBig5: return "Big5-HKSCS";
    case EncodingId::kEuc_Jp: return "EUC-JP";
    case EncodingId::kIso_2022_Jp: return "ISO-2022-JP";
    case EncodingId::kShift_Jis: return "windows-31j";
    case EncodingId::kEuc_Kr: return "windows-949";
    default: return nullptr;
  }
}

std::string DecodeWithIcu(std::string_view in, const char* name) {
  const IcuApi* icu = Icu();
  if (!icu) return unicode::ToValidUtf8(in);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(icu->open(name, &err));
  if (U_FAILURE(err) || !conv) return unicode::ToValidUtf8(in);
  icu->set_to_unicode_callback(conv.get(), ToUnicodeReplace, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  std::vector<UChar> buffer(16384);
  const char* src = in.data();
  const char* src_end = in.data() + in.size();
  UChar32 pending_lead = 0;
  for (;;) {
    UChar* dst = buffer.data();
    err = U_ZERO_ERROR;
    icu->to_unicode(conv.get(), &dst, buffer.data() + buffer.size(), &src, src_end, nullptr,
                   /*flush=*/true, &err);
    for (UChar* p = buffer.data(); p < dst; ++p) {
      UChar u = *p;
      if (pending_lead != 0) {
        if (U16_IS_TRAIL(u)) {
          AppendUtf8(out, U16_GET_SUPPLEMENTARY(pending_lead, u));
          pending_lead = 0;
          continue;
        }
        AppendUtf8(out, 0xFFFD);
        pending_lead = 0;
      }
      if (U16_IS_LEAD(u)) {
        pending_lead = u;
      } else if (U16_IS_TRAIL(u)) {
        AppendUtf8(out, 0xFFFD);
      } else {
        AppendUtf8(out, u);
      }
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  if (pending_lead != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

// ---- the meta prescan -----------------------------------------------------

struct Attribute {
  std::string name;
  std::string value;
};

// The WHATWG "get an attribute" step. Returns false when there is no further
// attribute; `*ran_out` is set when the bytes ended first.
bool GetAttribute(std::string_view s, size_t& pos, Attribute* attr, bool* ran_out) {
  auto at_end = [&] {
    if (pos >= s.size()) {
      *ran_out = true;
      return true;
    }
    return false;
  };
  auto byte = [&] { return static_cast<unsigned char>(s[pos]); };
  attr->name.clear();
  attr->value.clear();
  while (!at_end() && (IsAsciiSpace(byte()) || byte() == '/')) ++pos;
  if (at_end() || byte() == '>') return false;
  // Name.
  for (;;) {
    if (at_end()) return false;
    unsigned char c = byte();
    if (c == '=' && !attr->name.empty()) {
      ++pos;
      goto value;
    }
    if (IsAsciiSpace(c)) break;
    if (c == '/' || c == '>') return true;
    attr->name.push_back(static_cast<char>(AsciiLower(c)));
    ++pos;
  }
  // Spaces before a possible '='.
  while (!at_end() && IsAsciiSpace(byte())) ++pos;
  if (at_end()) return false;
  if (byte() != '=') return true;
  ++pos;
value:
  while (!at_end() && IsAsciiSpace(byte())) ++pos;
  if (at_end()) return false;
  if (byte() == '"' || byte() == '\'') {
    unsigned char quote = byte();
    for (;;) {
      ++pos;
      if (at_end()) return false;
      if (byte() == quote) {
        ++pos;
        return true;
      }
      attr->value.push_back(static_cast<char>(AsciiLower(byte())));
    }
  }
  if (byte() == '>') return true;
  attr->value.push_back(static_cast<char>(AsciiLower(byte())));
  ++pos;
  for (;;) {
    if (at_end()) return false;
    if (IsAsciiSpace(byte()) || byte() == '>') return true;
    attr->value.push_back(static_cast<char>(AsciiLower(byte())));
    ++pos;
  }
}

// The WHATWG "extract a character encoding from a meta element" step over a
// content attribute value (already lower case).
bool CharsetFromContent(std::string_view content, Encoding* out) {
  size_t pos = 0;
  for (;;) {
    size_t found = content.find("charset", pos);
    if (found == std::string_view::npos) return false;
    pos = found + 7;
    while (pos < content.size() && IsAsciiSpace(static_cast<unsigned char>(content[pos]))) ++pos;
    if (pos >= content.size() || content[pos] != '=') continue;
    ++pos;
    while (pos < content.size() && IsAsciiSpace(static_cast<unsigned char>(content[pos]))) ++pos;
    if (pos >= content.size()) return false;
    char c = content[pos];
    if (c == '"' || c == '\'') {
      size_t close = content.find(c, pos + 1);
      if (close == std::string_view::npos) return false;
      return LookupLabel(content.substr(pos + 1, close - pos - 1), out);
    }
    size_t end = pos;
    while (end < content.size() && !IsAsciiSpace(static_cast<unsigned char>(content[end])) &&
           content[end] != ';') {
      ++end;
    }
    return LookupLabel(content.substr(pos, end - pos), out);
  }
}

// Moves `pos` to the next '>' (or the end).
void SkipToGreaterThan(std::string_view s, size_t& pos) {
  size_t gt = s.find('>', pos);
  pos = gt == std::string_view::npos ? s.size() : gt;
}

}  // namespace

const char* Encoding::Name() const {
  return id >= 0 && id < kEncodingCount ? kEncodingNames[id] : kEncodingNames[0];
}

Encoding Utf8() { return Encoding{Id(EncodingId::kUtf_8)}; }
Encoding Windows1252() { return Encoding{Id(EncodingId::kWindows_1252)}; }

bool LookupLabel(std::string_view label, Encoding* out) {
  while (!label.empty() && IsAsciiSpace(static_cast<unsigned char>(label.front()))) label.remove_prefix(1);
  while (!label.empty() && IsAsciiSpace(static_cast<unsigned char>(label.back()))) label.remove_suffix(1);
  if (label.empty() || label.size() > 32) return false;
  char lowered[32];
  for (size_t i = 0; i < label.size(); ++i) {
    lowered[i] = static_cast<char>(AsciiLower(static_cast<unsigned char>(label[i])));
  }
  std::string_view key(lowered, label.size());
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                             [](const LabelEntry& e, std::string_view k) { return e.label < k; });
  if (it == std::end(kLabels) || it->label != key) return false;
  out->id = Id(it->id);
  return true;
}

bool PrescanMeta(std::string_view head, Encoding* out) {
  const std::string_view s = head;
  size_t pos = 0;
  Attribute attr;
  bool ran_out = false;
  while (pos < s.size() && !ran_out) {
    if (s.compare(pos, 4, "<!--") == 0) {
      // The closing "-->" may share its dashes with the opening "<!--".
      size_t close = s.find("-->", pos + 2);
      if (close == std::string_view::npos) return false;
      pos = close + 2;
    } else if (StartsWithNoCase(s, pos, "<meta") && pos + 5 < s.size() &&
               (IsAsciiSpace(static_cast<unsigned char>(s[pos + 5])) || s[pos + 5] == '/')) {
      pos += 6;
      std::vector<std::string> seen;
      bool got_pragma = false;
      int need_pragma = -1;  // -1 null, 0 false, 1 true
      bool have_charset = false, charset_ok = false;
      Encoding charset;
      while (GetAttribute(s, pos, &attr, &ran_out)) {
        if (std::find(seen.begin(), seen.end(), attr.name) != seen.end()) continue;
        seen.push_back(attr.name);
        if (attr.name == "http-equiv") {
          if (attr.value == "content-type") got_pragma = true;
        } else if (attr.name == "content") {
          Encoding from_content;
          if (!have_charset && CharsetFromContent(attr.value, &from_content)) {
            have_charset = charset_ok = true;
            charset = from_content;
            need_pragma = 1;
          }
        } else if (attr.name == "charset") {
          have_charset = true;
          charset_ok = LookupLabel(attr.value, &charset);
          need_pragma = 0;
        }
      }
      if (ran_out) return false;
      if (need_pragma != -1 && !(need_pragma == 1 && !got_pragma) && charset_ok) {
        if (charset.id == Id(EncodingId::kUtf_16Be) || charset.id == Id(EncodingId::kUtf_16Le)) {
          charset = Utf8();
        } else if (charset.id == Id(EncodingId::kX_User_Defined)) {
          charset = Windows1252();
        }
        *out = charset;
        return true;
      }
    } else if (s[pos] == '<' && pos + 1 < s.size() &&
               (IsAsciiAlpha(static_cast<unsigned char>(s[pos + 1])) ||
                (s[pos + 1] == '/' && pos + 2 < s.size() &&
                 IsAsciiAlpha(static_cast<unsigned char>(s[pos + 2]))))) {
      while (pos < s.size() && !IsAsciiSpace(static_cast<unsigned char>(s[pos])) && s[pos] != '>') ++pos;
      while (GetAttribute(s, pos, &attr, &ran_out)) {
      }
      if (ran_out) return false;
    } else if (s.compare(pos, 2, "<!") == 0 || s.compare(pos, 2, "</") == 0 ||
               s.compare(pos, 2, "<?") == 0) {
      SkipToGreaterThan(s, pos);
    }
    ++pos;
  }
  return false;
}

Encoding Determine(std::string_view body, std::string_view content_type, size_t* bom_length) {
  if (bom_length) *bom_length = 0;
  auto bom = [&](std::string_view mark, EncodingId id) {
    if (body.substr(0, mark.size()) != mark) return false;
    if (bom_length) *bom_length = mark.size();
    return true;
  };
  if (bom("\xEF\xBB\xBF", EncodingId::kUtf_8)) return Utf8();
  if (bom("\xFE\xFF", EncodingId::kUtf_16Be)) return Encoding{Id(EncodingId::kUtf_16Be)};
  if (bom("\xFF\xFE", EncodingId::kUtf_16Le)) return Encoding{Id(EncodingId::kUtf_16Le)};

  Encoding found;
  if (!content_type.empty()) {
    auto media = mime::ParseMediaType(content_type);
    if (media.ok()) {
      const std::string* label = media->Param("charset");
      if (label != nullptr && LookupLabel(*label, &found)) return found;
    }
  }
  std::string_view head = body.substr(0, kPrescanBytes);
  if (PrescanMeta(head, &found)) return found;

  // A character cut off by the 1024-byte window does not count against UTF-8.
  for (size_t i = head.size(); i > 0 && i + 4 > head.size(); --i) {
    auto b = static_cast<unsigned char>(head[i - 1]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      head = head.substr(0, i - 1);
      break;
    }
  }
  bool high_bit = std::any_of(head.begin(), head.end(), [](char c) { return c & 0x80; });
  if (high_bit && unicode::IsValidUtf8(head)) return Utf8();
  return Windows1252();
}

std::string DecodeAs(std::string_view bytes, Encoding encoding) {
  const auto id = static_cast<EncodingId>(encoding.id);
  switch (id) {
    case EncodingId::kUtf_8: return DecodeUtf8(bytes);
    case EncodingId::kUtf_16Be: return DecodeUtf16(bytes, /*big_endian=*/true);
    case EncodingId::kUtf_16Le: return DecodeUtf16(bytes, /*big_endian=*/false);
    case EncodingId::kX_User_Defined: return DecodeXUserDefined(bytes);
    case EncodingId::kReplacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    default: break;
  }
  for (const SingleByteIndex& index : kSingleByteIndexes) {
    if (index.id == id) return DecodeSingleByte(bytes, index.high);
  }
  if (const char* name = IcuName(encoding.id)) return DecodeWithIcu(bytes, name);
  return DecodeUtf8(bytes);
}

base::Result<Decoded> DecodeBody(std::string_view body, std::string_view content_type) {
  if (body.empty()) return base::Status::Error("EOF");
  size_t bom_length = 0;
  Encoding encoding = Determine(body, content_type, &bom_length);
  return Decoded{DecodeAs(body.substr(bom_length), encoding), encoding};
}

base::Result<Decoded> DecodeOwnedBody(std::string body, std::string_view content_type) {
  if (body.empty()) return base::Status::Error("EOF");
  size_t bom_length = 0;
  Encoding encoding = Determine(body, content_type, &bom_length);
  if (encoding != Utf8() ||
      !unicode::IsValidUtf8(std::string_view(body).substr(bom_length))) {
    return Decoded{DecodeAs(std::string_view(body).substr(bom_length), encoding), encoding};
  }
  body.erase(0, bom_length);
  return Decoded{std::move(body), encoding};
}

}  // namespace quorvel::charset
