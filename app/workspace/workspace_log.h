#pragma once
// The technician workspace's log lines. Nothing secret goes into one: cookies, tokens,
// codes, passwords and launch addresses stay out of every line and every exception text.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)
}
