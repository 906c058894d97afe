#include "foundation/core/window_scope.h"

#include "foundation/core/redact.h"

#include <QLoggingCategory>
#include <QVariant>

namespace zr {

namespace {
constexpr const char* kScopeProperty = "zr.windowScope";
}  // namespace

WindowScope::WindowScope(int64_t windowId, std::unique_ptr<Clock> clock, QObject* parent)
    : Scope(std::move(clock), "window " + std::to_string(windowId), parent), windowId_(windowId) {}

WindowScope::~WindowScope() {
  close();
  // What goes may still look the window's objects up while it is destroyed: it finds none
  // instead of a registry half taken apart.
  ServiceLocator gone = std::move(locator_);
  locator_ = ServiceLocator();
  gone.clear();
}

void WindowScope::setRootWidget(QWidget* w) {
  root_ = w;
  if (w) w->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

WindowScope* WindowScope::of(const QWidget* widget) {
  if (!widget) return nullptr;
  const QWidget* top = widget->window();
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    auto v = w->property(kScopeProperty);
    if (v.isValid()) return qobject_cast<WindowScope*>(v.value<QObject*>());
    if (w == top) break;
  }
  return nullptr;
}

}  // namespace zr
