#pragma once
// The log category of the remote-desktop window, its pages and painters.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcRemote)
}  // namespace zr
