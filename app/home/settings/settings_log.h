#pragma once
// The logging category of the settings tabs.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcHomeSettings)
}  // namespace zr
