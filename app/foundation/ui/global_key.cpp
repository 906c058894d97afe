/*
 * Keeps a list of widgets above everything else in a host widget, and finds a window's root view
 * and overlay. An event filter on the host resizes the filling entries and raises them all when
 * another child is added.
 */
#include "foundation/ui/global_key.h"

#include "foundation/core/window_scope.h"
#include "foundation/theme/refresh_wrapper.h"

#include <QChildEvent>
#include <QEvent>

#include <algorithm>

namespace zr {

RootOverlay::RootOverlay(QWidget* host) : QObject(host), host_(host) { host_->installEventFilter(this); }

void RootOverlay::insert(QWidget* entry, bool fill) {
  if (!entry) return;
  // The host hears of the new child before it is in the list, so the older entries are raised
  // first; the raise at the end then puts this one on top.
  entry->setParent(host_);
  entries_.push_back({entry, fill});
  // Only the address is compared, as the entry is already being destroyed.
  connect(entry, &QObject::destroyed, this,
          [this, entry] { std::erase_if(entries_, [entry](const Entry& e) { return e.widget == entry; }); });
  if (fill) entry->setGeometry(host_->rect());
  entry->show();
  entry->raise();
}

std::vector<QWidget*> RootOverlay::entries() const {
  std::vector<QWidget*> out;
  for (const auto& e : entries_) out.push_back(e.widget);
  return out;
}

void RootOverlay::raiseEntries() {
  for (const auto& e : entries_) e.widget->raise();
}

bool RootOverlay::eventFilter(QObject* watched, QEvent* e) {
  if (watched == host_) {
    if (e->type() == QEvent::Resize) {
      for (const auto& entry : entries_)
        if (entry.fill) entry.widget->setGeometry(host_->rect());
    } else if (e->type() == QEvent::ChildAdded) {
      // A view added later (a rebuilt root, say) must not cover the entries.
      auto* child = static_cast<QChildEvent*>(e)->child();
      const bool isEntry =
          std::any_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.widget == child; });
      if (!isEntry && child->isWidgetType()) raiseEntries();
    }
  }
  return false;
}

QWidget* GlobalKey::currentContext() const {
  QWidget* top = scope_.rootWidget();
  if (!top) return nullptr;
  return top->findChild<RefreshWrapper*>(QString(), Qt::FindDirectChildrenOnly);
}

RootOverlay* GlobalKey::overlay() {
  // The pointer clears itself when the root widget deletes the overlay, so a later call makes a
  // new one.
  if (overlay_) return overlay_;
  if (!currentContext()) return nullptr;
  overlay_ = new RootOverlay(scope_.rootWidget());
  return overlay_;
}

GlobalKey& globalKey(WindowScope& scope) {
  if (auto key = scope.locator().tryFind<GlobalKey>()) return *key;
  return *scope.locator().put(std::make_shared<GlobalKey>(scope));
}

}  // namespace zr
