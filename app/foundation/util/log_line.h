#pragma once
// A debug line of model code under its folder's logging category. The line is
// already fit to log: outside data in it went through the redacting formatter.

#include <QLoggingCategory>

#include <string>

namespace zr {

// The category as Q_LOGGING_CATEGORY defines it (`lcSession`, not `lcSession()`).
void logLine(QMessageLogger::CategoryFunction category, const std::string& line);

}  // namespace zr
