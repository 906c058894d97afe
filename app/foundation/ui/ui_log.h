#pragma once
// The debug lines of the shared views.

#include <QLoggingCategory>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcUi)

}  // namespace zr
