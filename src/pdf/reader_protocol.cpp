#include "pdf/reader_protocol.h"

#include "unicode/unicode.h"

namespace quorvel::pdf {

namespace {

void AppendU32(std::string& out, uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void AppendMessage(std::string& out, char tag, std::string_view message) {
  message = message.substr(0, kMaxMessageBytes);
  out += tag;
  AppendU32(out, static_cast<uint32_t>(message.size()));
  out.append(message);
}

// A cursor over the output that never reads past its end.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ == data_.size(); }
  bool Byte(char& value) {
    if (pos_ >= data_.size()) return false;
    value = data_[pos_++];
    return true;
  }
  bool U32(uint32_t& value) {
    if (data_.size() - pos_ < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pos_ += 4;
    return true;
  }
  bool Bytes(uint32_t length, std::string_view& value) {
    if (data_.size() - pos_ < length) return false;
    value = data_.substr(pos_, length);
    pos_ += length;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

Decoded Malformed(std::string message) {
  Decoded d;
  d.outcome = DecodeOutcome::kMalformed;
  d.message = std::move(message);
  return d;
}

// Messages end up inside a one-line error text: valid UTF-8, no line breaks.
std::string CleanMessage(std::string_view raw) {
  std::string text = unicode::ToValidUtf8(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return std::string(unicode::TrimSpace(text));
}

// Reads the body of an 'E' or 'X' record, which must end the stream.
Decoded MessageRecord(Reader& in, DecodeOutcome outcome) {
  uint32_t length = 0;
  std::string_view bytes;
  if (!in.U32(length) || length > kMaxMessageBytes || !in.Bytes(length, bytes)) {
    return Malformed("cut-off message record");
  }
  if (!in.done()) return Malformed("data after the final record");
  Decoded d;
  d.outcome = outcome;
  d.message = CleanMessage(bytes);
  if (d.message.empty()) d.message = "no description";
  return d;
}

}  // namespace

void AppendCount(std::string& out, uint32_t count) {
  out += kTagCount;
  AppendU32(out, count);
}

void AppendPage(std::string& out, uint32_t number, std::string_view text) {
  out += kTagPage;
  AppendU32(out, number);
  AppendU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

void AppendOpenError(std::string& out, std::string_view message) {
  AppendMessage(out, kTagOpenError, message);
}

void AppendFault(std::string& out, std::string_view message) {
  AppendMessage(out, kTagFault, message);
}

void AppendEnd(std::string& out, bool truncated) {
  out += kTagEnd;
  out += truncated ? '\1' : '\0';
}

Decoded DecodeOutput(std::string_view output, size_t max_bytes) {
  if (output.size() > max_bytes) return Malformed("output exceeds " + std::to_string(max_bytes) + " bytes");
  if (output.empty()) return Malformed("no output");
  Reader in(output);
  char tag = 0;
  in.Byte(tag);
  if (tag == kTagOpenError) return MessageRecord(in, DecodeOutcome::kOpenError);
  if (tag == kTagFault) return MessageRecord(in, DecodeOutcome::kFault);
  uint32_t count = 0;
  if (tag != kTagCount) return Malformed("unexpected first record");
  if (!in.U32(count)) return Malformed("cut-off page count");

  Extraction extraction;
  extraction.page_count = count;
  int64_t last = 0;
  while (true) {
    if (!in.Byte(tag)) return Malformed("output ends before the final record");
    if (tag == kTagFault) return MessageRecord(in, DecodeOutcome::kFault);
    if (tag == kTagEnd) {
      char flag = 0;
      if (!in.Byte(flag) || (flag != 0 && flag != 1)) return Malformed("bad end record");
      if (!in.done()) return Malformed("data after the final record");
      extraction.truncated = flag == 1;
      Decoded d;
      d.outcome = DecodeOutcome::kDocument;
      d.extraction = std::move(extraction);
      return d;
    }
    if (tag != kTagPage) return Malformed("unknown record");
    uint32_t number = 0;
    uint32_t length = 0;
    std::string_view text;
    if (!in.U32(number) || !in.U32(length) || !in.Bytes(length, text)) {
      return Malformed("cut-off page record");
    }
    if (number <= last || number > count) return Malformed("page number out of order");
    last = number;
    extraction.pages.push_back(
        {number, unicode::IsValidUtf8(text) ? std::string(text) : unicode::ToValidUtf8(text)});
  }
}

}  // namespace quorvel::pdf
