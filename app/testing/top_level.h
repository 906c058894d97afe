#pragma once
// Ends a test's windows: deletes every top-level widget once, also when
// deleting one of them already took another with it.

#include "testing/pump.h"
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <vector>
namespace zr::testing {

void deleteTopLevelWidgets();

}  // namespace zr::testing
