#pragma once
// Everything logged while it lives, to check that no secret is among it.

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <string>
#include <vector>

namespace zr::testing {

class LogCapture {
public:
  LogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().push_back(text.toStdString()); });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool mentions(const std::string& s) const {
    return std::any_of(lines().begin(), lines().end(),
                       [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }
  // The message handler is a plain function, so the lines live in one place of the test binary.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }

private:
  QtMessageHandler previous_;
};

}  // namespace zr::testing
