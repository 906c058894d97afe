#pragma once
// The logging category of the administration pages, updates and host set-up.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcAdmin)
}  // namespace zr
