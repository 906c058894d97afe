#pragma once
// The log category of the port-forward window and its tabs.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcPortForward)
}  // namespace zr
