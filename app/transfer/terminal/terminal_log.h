/*
 * Declares the logging category that terminal messages are written under.
 */
#pragma once
#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcTerminal)
}
