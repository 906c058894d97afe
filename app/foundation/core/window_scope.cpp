#include "window_scope.h"

#include <QVariant>

namespace zr {

namespace {
constexpr const char* kScopeProperty = "zr.windowScope";
}

WindowScope::WindowScope(int64_t windowId, std::unique_ptr<Clock> clock, QObject* parent)
    : QObject(parent), windowId_(windowId),
      clock_(clock ? std::move(clock) : std::make_unique<RealClock>(this)) {}

WindowScope::~WindowScope() {
  emit closing();
  locator_.clear();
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
