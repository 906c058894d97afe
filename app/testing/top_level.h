#pragma once
// Ends a test's windows: deletes every top-level widget once, also when
// deleting one of them already took another with it.

#include "testing/pump.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace zr::testing {

inline void deleteTopLevelWidgets() {
  std::vector<QPointer<QWidget>> widgets;
  for (QWidget* w : QApplication::topLevelWidgets()) widgets.emplace_back(w);
  for (const QPointer<QWidget>& w : widgets) delete w.data();
  flushDeletes();
}

}  // namespace zr::testing
