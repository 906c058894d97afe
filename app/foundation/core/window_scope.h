#pragma once
// One window instance of the module: owns everything that is global to it. It is
// the root scope of the window; the window's sessions are scopes inside it.

#include "foundation/core/clock.h"
#include "bridge/flow_guard.h"
#include "foundation/core/scope.h"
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

class WindowScope : public Scope {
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
  ServiceLocator& locator() { return locator_; }
  // A window-wide object registered without a tag; it must exist.
  template <class T>
  T& get() {
    return *locator_.find<T>();
  }

  // The top-level widget of this window; widgets find their scope through it.
  void setRootWidget(QWidget* w);
  QWidget* rootWidget() const { return root_; }
  static WindowScope* of(const QWidget* widget);

private:
  int64_t windowId_;
  ServiceLocator locator_;
  QPointer<QWidget> root_;
};

}  // namespace zr
