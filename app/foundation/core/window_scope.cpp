#include "foundation/core/window_scope.h"

#include "foundation/core/redact.h"

#include <QLoggingCategory>
#include <QVariant>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcScope, "zr.scope")

constexpr const char* kScopeProperty = "zr.windowScope";

QCoro::Task<> runFlow(QCoro::Task<> task, std::string what, FlowGuardPtr guard) {
  FlowGuard::FlowCount counted(std::move(guard));
  try {
    co_await task;
  } catch (const WindowClosed&) {
  } catch (const std::exception& e) {
    qCDebug(lcScope).noquote() << QString::fromStdString(what) << QString::fromStdString(exceptionText(e));
  } catch (...) {
    qCDebug(lcScope).noquote() << QString::fromStdString(what) << "failed";
  }
}
}  // namespace

void WindowScope::spawn(QCoro::Task<> task, std::string what) {
  // A task runs from its first line; this one outlives its handle and frees itself when done.
  runFlow(std::move(task), std::move(what), guard_);
}

void WindowScope::close() {
  if (guard_->isClosed()) return;
  guard_->close();
  clock_->stopAll();
  emit closing();
  if (guard_->liveFlows() != 0)
    qCWarning(lcScope) << "window" << windowId_ << "closed with" << guard_->liveFlows()
                       << "flows waiting on something outside the window";
}

WindowScope::WindowScope(int64_t windowId, std::unique_ptr<Clock> clock, QObject* parent)
    : QObject(parent), windowId_(windowId), clock_(clock ? std::move(clock) : std::make_unique<RealClock>(this)) {}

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
