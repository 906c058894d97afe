#include "home/settings/scroll_keeper.h"

#include "dialogs/settings/setting_controls.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace zr {

namespace {

// What names a row across rebuilds: its option key, else its object name.
QString idOf(const QWidget* w) {
  if (auto* box = qobject_cast<const OptionCheckBox*>(w)) return "option:" + QString::fromStdString(box->key());
  const QString name = w->objectName();
  return name.isEmpty() || name.startsWith("qt_") ? QString() : name;
}

}  // namespace

ScrollKeeper::ScrollKeeper(QScrollArea* area) : QObject(area), area_(area) {
  QScrollBar* bar = area->verticalScrollBar();
  // The column grows as its cards fill in: the place is held through that.
  connect(bar, &QScrollBar::rangeChanged, this, [this] { later(); });
  // The user's own scrolling drops the anchor until the next rebuild.
  connect(bar, &QScrollBar::valueChanged, this, [this] {
    if (!rebuilding_ && !placing_) anchor_.clear();
  });
}

// The one shown row of that name; none when it is missing or not one.
QWidget* ScrollKeeper::find(const QString& id) const {
  QWidget* column = area_->widget();
  if (!column || id.isEmpty()) return nullptr;
  QWidget* found = nullptr;
  for (auto* w : column->findChildren<QWidget*>())
    if (!w->isHidden() && idOf(w) == id) {
      if (found) return nullptr;
      found = w;
    }
  return found;
}

void ScrollKeeper::beforeRebuild() {
  rebuilding_ = true;
  QWidget* column = area_->widget();
  if (!built_ || !column) return;
  before_.clear();
  QSet<QString> repeated;
  for (auto* w : column->findChildren<QWidget*>()) {
    const QString id = idOf(w);
    if (id.isEmpty()) continue;
    if (before_.contains(id)) repeated.insert(id);
    before_.insert(id);
  }
  QWidget* first = nullptr;
  int firstTop = 0;
  for (auto* w : column->findChildren<QWidget*>()) {
    const QString id = idOf(w);
    if (id.isEmpty() || repeated.contains(id) || !w->isVisibleTo(column)) continue;
    const int top = w->mapTo(area_->viewport(), QPoint(0, 0)).y();
    if (top >= 0 && top < area_->viewport()->height() && (!first || top < firstTop)) {
      first = w;
      firstTop = top;
    }
  }
  // The row of what was just clicked, when it is in view, else the first row in view.
  for (QWidget* w = column->window()->focusWidget(); w && w != column; w = w->parentWidget()) {
    const QString id = idOf(w);
    if (id.isEmpty() || repeated.contains(id) || !column->isAncestorOf(w)) continue;
    const int top = w->mapTo(area_->viewport(), QPoint(0, 0)).y();
    if (top >= 0 && top < area_->viewport()->height()) {
      first = w;
      firstTop = top;
    }
    break;
  }
  if (first && area_->verticalScrollBar()->value() > 0) {
    anchor_ = idOf(first);
    anchorOffset_ = firstTop;
  } else {
    anchor_.clear();
  }
}

void ScrollKeeper::afterRebuild() {
  QWidget* column = area_->widget();
  appeared_.clear();
  if (built_ && column)
    for (auto* w : column->findChildren<QWidget*>()) {
      const QString id = idOf(w);
      if (!id.isEmpty() && !w->isHidden() && !before_.contains(id)) {
        appeared_ = w;
        break;
      }
    }
  built_ = true;
  rebuilding_ = false;
  later();
}

// After the column's layout has placed its rows.
void ScrollKeeper::later() {
  if (rebuilding_ || pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        pending_ = false;
        place();
      },
      Qt::QueuedConnection);
}

void ScrollKeeper::place() {
  QWidget* column = area_->widget();
  if (!column) return;
  placing_ = true;
  if (QWidget* anchor = find(anchor_)) {
    const int y = anchor->mapTo(column, QPoint(0, 0)).y();
    area_->verticalScrollBar()->setValue(y - anchorOffset_);
  }
  // Again after each growth of the column: the row stays in view while cards above fill in.
  if (QWidget* row = appeared_; row && column->isAncestorOf(row) && row->isVisibleTo(column))
    area_->ensureWidgetVisible(row, 0, 20);
  placing_ = false;
}

}  // namespace zr
