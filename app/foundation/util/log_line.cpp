/*
 * Writes the line through qCDebug without quotes, reading its bytes as UTF-8.
 */
#include "foundation/util/log_line.h"

#include <QDebug>
#include <QString>

namespace zr {

void logLine(QMessageLogger::CategoryFunction category, const std::string& line) {
  qCDebug(category).noquote() << QString::fromStdString(line);
}

}  // namespace zr
