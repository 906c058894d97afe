#pragma once

#include <corvidex/value.h>

#include <stdexcept>
#include <string>

namespace zr {

// The failure of a core operation.
class CoreCallError : public std::exception {
public:
  CoreCallError(std::string code, std::string message, cvx::Value details = {})
      : code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)),
        text_("CoreCallError(" + code_ + ", " + message_ + ", " + details_.toString() + ")") {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const cvx::Value& details() const { return details_; }
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& toString() const { return text_; }

private:
  std::string code_;
  std::string message_;
  cvx::Value details_;
  std::string text_;
};

// A failure that a future or a stream receives instead of a value.
class UnsupportedMessageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An argument that cannot be put on the wire.
class ArgumentError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// A value from the core that does not have the kind its decoder needs.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An export missing from the core library.
class SymbolLookupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace zr
