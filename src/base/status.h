// Error values that travel up as return values, never as exceptions.
//
// A Status is either ok or carries a message. Wrapping adds a short context
// ("read website response") in front of the cause's message, separated by
// ": ", and keeps the cause reachable for callers that inspect it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::base {

// Kinds that callers may need to tell apart without parsing text.
// kProxy: the configured proxy failed; the message says so without naming
// the page, and callers pass it on unwrapped.
enum class ErrorKind { kGeneric, kCancelled, kTimeout, kProxy };

class Status {
 public:
  Status() = default;  // ok

  // A plain error with `message`.
  static Status Error(std::string message, ErrorKind kind = ErrorKind::kGeneric);
  // "context: cause" with the cause kept; the kind is inherited from the cause.
  static Status Wrap(std::string context, const Status& cause);

  bool ok() const { return rep_ == nullptr; }
  // The full message; empty when ok.
  const std::string& message() const;
  ErrorKind kind() const { return ok() ? ErrorKind::kGeneric : rep_->kind; }
  // The wrapped cause, or nullptr.
  const Status* cause() const { return ok() || !rep_->cause ? nullptr : rep_->cause.get(); }
  // True when this error or any cause in its chain has `kind`.
  bool Is(ErrorKind kind) const;

 private:
  struct Rep {
    std::string message;
    ErrorKind kind = ErrorKind::kGeneric;
    std::shared_ptr<const Status> cause;
  };
  std::shared_ptr<const Rep> rep_;
};

// What every cancelled operation says, alone or after its context ("PDF
// parser failed: context canceled").
inline constexpr char kContextCanceled[] = "context canceled";
// kContextCanceled alone, of kind kCancelled.
Status ContextCanceled();

// A value or an error; on error the value is empty and must not be used.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT
  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// The text in double quotes for a message: '"' and '\' escaped with a
// backslash, \a \b \f \n \r \t \v by name, other characters that are not
// printable (unicode::IsPrintable) as \xNN below 0x80, \uNNNN or \UNNNNNNNN
// above; each invalid UTF-8 byte prints as \xNN.
std::string Quote(std::string_view text);

// A library's error text as the cause part of a message ("read input: no such
// file or directory"): the first letter lower-cased, unless the first word
// is a name with capitals past its first letter ("SSL certificate problem",
// "OpenSSL/3.0.19: ...").
std::string LowerCause(std::string text);

// The system's text for errno value `err` as such a cause.
std::string ErrnoCause(int err);

}  // namespace quorvel::base
