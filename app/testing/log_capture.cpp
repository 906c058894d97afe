/*
 * Diverts Qt's messages into one static list while an instance lives, without passing them on. The
 * constructor empties the list and the destructor restores the previous handler, so captured lines
 * stay readable until the next capture.
 */
#include "testing/log_capture.h"

#include <QString>

#include <algorithm>

namespace zr::testing {

LogCapture::LogCapture() {
  lines().clear();
  previous_ = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().push_back(text.toStdString()); });
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

bool LogCapture::mentions(const std::string& s) const {
  return std::any_of(lines().begin(), lines().end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
}

std::vector<std::string>& LogCapture::lines() {
  static std::vector<std::string> l;
  return l;
}

}  // namespace zr::testing
