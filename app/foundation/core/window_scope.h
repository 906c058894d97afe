#pragma once
// One window instance of the module: owns everything that is global to it.

#include "foundation/core/clock.h"
#include "bridge/flow_guard.h"
#include "foundation/core/service_locator.h"
#include "foundation/core/window_kinds.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace zr {

class WindowScope : public QObject {
  Q_OBJECT
public:
  // `clock` defaults to the real clock of this window's loop.
  explicit WindowScope(int64_t windowId = 0, std::unique_ptr<Clock> clock = nullptr, QObject* parent = nullptr);
  // Closes the window first when that has not happened yet.
  ~WindowScope() override;

  int64_t windowId() const { return windowId_; }

  // What start-up learns of the window's role.
  std::vector<std::string> bootArgs;
  std::optional<int64_t> kWindowId;
  std::optional<WindowType> kWindowType;
  std::optional<DesktopType> desktopType;
  Clock& clock() { return *clock_; }
  ServiceLocator& locator() { return locator_; }
  // A window-wide object registered without a tag; it must exist.
  template <class T>
  T& get() {
    return *locator_.find<T>();
  }

  // Every awaitable of this window resumes through this guard.
  const FlowGuardPtr& guard() const { return guard_; }
  bool isClosed() const { return guard_->isClosed(); }

  // Runs a flow that nobody awaits, owned by this window: a failure becomes a
  // debug line, and the window closing ends it quietly.
  void spawn(QCoro::Task<> task, std::string what = {});
  template <class T>
  void spawn(QCoro::Task<T> task, std::string what = {}) {
    spawn(discardResult(std::move(task)), std::move(what));
  }

  // Ends the window: every suspended flow unwinds with WindowClosed, timers stop,
  // and `closing` is emitted, all while the window's objects still exist. The
  // objects go with the scope itself.
  void close();

  // The top-level widget of this window; widgets find their scope through it.
  void setRootWidget(QWidget* w);
  QWidget* rootWidget() const { return root_; }
  static WindowScope* of(const QWidget* widget);

signals:
  void closing();

private:
  template <class T>
  static QCoro::Task<> discardResult(QCoro::Task<T> task) {
    co_await task;
  }

  int64_t windowId_;
  FlowGuardPtr guard_ = FlowGuard::create();
  std::unique_ptr<Clock> clock_;
  ServiceLocator locator_;
  QPointer<QWidget> root_;
};

}  // namespace zr
