#pragma once

#include <string>
#include <utility>

namespace zr::launcher {

// Success, or a failure with the fixed English text that describes it.
class [[nodiscard]] Status {
public:
  Status() = default;
  static Status failure(std::string text) { return Status(std::move(text)); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

private:
  explicit Status(std::string text) : ok_(false), error_(std::move(text)) {}
  bool ok_ = true;
  std::string error_;
};

}  // namespace zr::launcher
