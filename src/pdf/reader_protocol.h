// The byte stream that the PDF reader process (quorvel-pdf-reader) writes on
// its standard output, and its decoder on the server side.
//
// The stream is a sequence of records. Every record starts with one tag
// byte; integers are unsigned 32-bit big-endian ("u32"):
//
//   'C' u32 count             page count; the first record of a document that
//                             opened
//   'P' u32 number u32 length bytes[length]
//                             UTF-8 text of page `number` (1-based). Pages
//                             whose object is missing or whose text is empty
//                             are not sent; numbers rise strictly and never
//                             exceed the count
//   'E' u32 length bytes      the document could not be opened; the bytes are
//                             the reader's message. Only as the first record
//   'X' u32 length bytes      the reader failed while working (a fault such as
//                             running out of memory); the bytes describe it
//   'Z' u8 truncated          every page was read; truncated is 1 when page
//                             text was cut to stay within the output bound
//                             (see below), else 0
//
// 'E', 'X' and 'Z' end the stream; nothing may follow them. The reader never
// writes more than the output bound it was given, records included: when the
// next page would not fit, it sends as much of that page's text as fits, cut
// at a character boundary, and ends with 'Z' 1. A stream without a final
// record (the reader crashed or was killed) is an error of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel::pdf {

inline constexpr char kTagCount = 'C';
inline constexpr char kTagPage = 'P';
inline constexpr char kTagOpenError = 'E';
inline constexpr char kTagFault = 'X';
inline constexpr char kTagEnd = 'Z';

// Longest message of an 'E' or 'X' record that a decoder accepts.
inline constexpr uint32_t kMaxMessageBytes = 4096;

struct PageText {
  int64_t number = 0;  // position in the document, from 1
  std::string text;    // as the reader produced it, valid UTF-8
};

// A document as read: its page count and the pages that have text.
struct Extraction {
  int64_t page_count = 0;
  std::vector<PageText> pages;  // in document order
  bool truncated = false;       // text was cut at the output bound
};

// Record writers, used by the reader process. Each appends to `out`.
void AppendCount(std::string& out, uint32_t count);
void AppendPage(std::string& out, uint32_t number, std::string_view text);
void AppendOpenError(std::string& out, std::string_view message);
void AppendFault(std::string& out, std::string_view message);
void AppendEnd(std::string& out, bool truncated);
// Bytes that AppendPage adds besides the text itself.
inline constexpr size_t kPageRecordOverhead = 9;

// Outcome of decoding a reader's complete output.
enum class DecodeOutcome {
  kDocument,   // a 'C' ... 'Z' stream: `extraction` is filled
  kOpenError,  // an 'E' record: `message` holds the reader's text
  kFault,      // an 'X' record: `message` holds the description
  kMalformed,  // anything else: `message` says what is wrong
};

struct Decoded {
  DecodeOutcome outcome = DecodeOutcome::kMalformed;
  Extraction extraction;
  std::string message;
};

// Decodes `output`, accepting at most `max_bytes` bytes of it. Never fails
// harder than kMalformed, whatever the bytes; page texts that are not valid
// UTF-8 are repaired (each bad byte becomes U+FFFD).
Decoded DecodeOutput(std::string_view output, size_t max_bytes);

}  // namespace quorvel::pdf
