/*
 * Copies the top-level widgets into guarded pointers before deleting, because each delete can
 * change the toolkit's list; a pointer whose widget already went reads null.
 */
#include "testing/top_level.h"

#include "testing/pump.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace zr::testing {

void deleteTopLevelWidgets() {
  std::vector<QPointer<QWidget>> widgets;
  for (QWidget* w : QApplication::topLevelWidgets()) widgets.emplace_back(w);
  for (const QPointer<QWidget>& w : widgets) delete w.data();
  flushDeletes();
}

}  // namespace zr::testing
