// Character-set detection and decoding to UTF-8, the one facility behind the
// HTML readers and the plain-text reader. Detection follows the WHATWG
// "determine the encoding" steps over the first 1024 bytes of a body; decoding
// follows the WHATWG decoders (single-byte encodings from the standard's own
// indexes, the multi-byte ones through ICU), replacing invalid input by U+FFFD.
//
// Everything here is a pure function over read-only tables: safe to call from
// any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvel::charset {

// One of the 40 encodings of the WHATWG Encoding Standard, by its index in
// the standard's table; Encoding{} is UTF-8.
struct Encoding {
  int id = 0;
  // The canonical name, e.g. "windows-1252", "UTF-8", "Shift_JIS".
  const char* Name() const;
  bool operator==(const Encoding&) const = default;
};

Encoding Utf8();
Encoding Windows1252();

// The encoding a label names (ASCII white space around it ignored, letters
// compared ignoring ASCII case), or false when it names none.
bool LookupLabel(std::string_view label, Encoding* out);

// How many leading bytes detection looks at.
inline constexpr size_t kPrescanBytes = 1024;

// The WHATWG prescan of `head` for a <meta charset> or http-equiv
// Content-Type declaration. A declared UTF-16 reads as UTF-8 and
// x-user-defined as windows-1252; an unknown label is passed over.
bool PrescanMeta(std::string_view head, Encoding* out);

// The encoding of `body` given its Content-Type value: a byte-order mark; the
// content type's "charset" parameter when it is a known label; a declaration
// in the first 1024 bytes; UTF-8 when those bytes hold non-ASCII bytes and are
// valid UTF-8 (a character cut at byte 1024 does not count); windows-1252
// otherwise. `bom_length` receives the length of the byte-order mark, if any.
Encoding Determine(std::string_view body, std::string_view content_type,
                   size_t* bom_length = nullptr);

// `bytes` converted from `encoding` to UTF-8; invalid or unmappable input
// becomes U+FFFD. Never fails.
std::string DecodeAs(std::string_view bytes, Encoding encoding);

struct Decoded {
  std::string text;   // valid UTF-8, without the byte-order mark
  Encoding encoding;  // the encoding that was chosen
};

// Determine + DecodeAs over the whole body. An empty body fails with "EOF":
// detection meets the end of the input before its first byte.
base::Result<Decoded> DecodeBody(std::string_view body, std::string_view content_type);
// DecodeBody of a body the caller hands over: a valid UTF-8 body becomes the
// text itself, without a copy (a large page is 10 MiB).
base::Result<Decoded> DecodeOwnedBody(std::string body, std::string_view content_type);

}  // namespace quorvel::charset
