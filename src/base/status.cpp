#include "base/status.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#include "unicode/unicode.h"

namespace quorvel::base {

Status Status::Error(std::string message, ErrorKind kind) {
  Status s;
  s.rep_ = std::make_shared<const Rep>(Rep{std::move(message), kind, nullptr});
  return s;
}

Status Status::Wrap(std::string context, const Status& cause) {
  if (cause.ok()) return Error(std::move(context));
  Status s;
  std::string message = std::move(context);
  message += ": ";
  message += cause.message();
  s.rep_ = std::make_shared<const Rep>(
      Rep{std::move(message), cause.kind(), std::make_shared<const Status>(cause)});
  return s;
}

Status ContextCanceled() { return Status::Error(kContextCanceled, ErrorKind::kCancelled); }

const std::string& Status::message() const {
  static const std::string kEmpty;
  return ok() ? kEmpty : rep_->message;
}

bool Status::Is(ErrorKind kind) const {
  for (const Status* s = this; s != nullptr && !s->ok(); s = s->cause()) {
    if (s->rep_->kind == kind) return true;
  }
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  char buf[16];
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = unicode::DecodeRune(text, pos);
    if (c == unicode::kReplacement && pos - start == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[start]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (unicode::IsPrintable(c)) {
      out.append(text.substr(start, pos - start));
    } else if (c < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string LowerCause(std::string text) {
  size_t word_end = text.find_first_of(" :/");
  if (word_end == std::string::npos) word_end = text.size();
  for (size_t i = 1; i < word_end; ++i) {
    if (std::isupper(static_cast<unsigned char>(text[i]))) return text;
  }
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ErrnoCause(int err) { return LowerCause(std::generic_category().message(err)); }

}  // namespace quorvel::base
