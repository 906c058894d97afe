#pragma once
// The logging category of the setting controls.

#include <QLoggingCategory>

namespace zr {
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
}
