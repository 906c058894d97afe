#pragma once
// The logging category of the main window's home pages.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcHome)
}  // namespace zr
