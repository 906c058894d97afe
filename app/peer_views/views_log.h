#pragma once
// The logging category of the peer views.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcPeerViews)
}  // namespace zr
