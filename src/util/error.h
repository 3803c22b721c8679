// Error: the one error value of the system, returned beside results (never thrown).
//
// An error's text is what reaches Ostrane or the log, byte for byte, so nothing decorates it on the
// way up. Two kinds matter to the error path of the SSO code: the invalid-response error, whose
// own text is "Authentication failed" and which carries the specific failure as its cause, and the
// bad-status error, whose text is the status code value of a refused SAML response.
//
// Errors are immutable values; copies share the cause. Safe to use from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace ostrane::util {

class Error {
 public:
  enum class Kind { kPlain, kInvalidResponse, kBadStatus };

  // A plain error with the given text.
  static Error plain(std::string text) { return Error(Kind::kPlain, std::move(text), nullptr); }

  // The SAML layer's generic refusal of a response; `cause` is the specific failure.
  static Error invalidResponse(Error cause) {
    return Error(Kind::kInvalidResponse, "Authentication failed",
                 std::make_shared<const Error>(std::move(cause)));
  }

  // A response whose top-level status is not Success; the text is the status value.
  static Error badStatus(std::string statusValue) {
    return Error(Kind::kBadStatus, std::move(statusValue), nullptr);
  }

  const std::string& text() const { return text_; }
  Kind kind() const { return kind_; }
  bool isInvalidResponse() const { return kind_ == Kind::kInvalidResponse; }
  bool isBadStatus() const { return kind_ == Kind::kBadStatus; }

  // The status value of a bad-status error.
  const std::string& statusValue() const { return text_; }

  // The cause of an invalid-response error; the error itself for the other kinds.
  const Error& cause() const { return cause_ ? *cause_ : *this; }

 private:
  Error(Kind kind, std::string text, std::shared_ptr<const Error> cause)
      : kind_(kind), text_(std::move(text)), cause_(std::move(cause)) {}

  Kind kind_;
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that returns nothing but may fail.
using Status = std::expected<void, Error>;

// Shorthand for `return std::unexpected(Error::plain(text));`.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::plain(std::move(text)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace ostrane::util
