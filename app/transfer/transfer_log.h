#pragma once
// The log category of file transfer: listings, reads, jobs and the two browser sides.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
}  // namespace zr
