#pragma once
// Everything logged while it lives, to check that no secret is among it.

#include <QtGlobal>

#include <string>
#include <vector>

namespace zr::testing {

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool mentions(const std::string& s) const;
  // The message handler is a plain function, so the lines live in one place of the test binary.
  static std::vector<std::string>& lines();

private:
  QtMessageHandler previous_;
};

}  // namespace zr::testing
