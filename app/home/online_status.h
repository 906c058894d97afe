#pragma once
// The status line of the local service: a coloured dot, what the service is doing,
// a link that starts a stopped service and, on the public servers, a tip about
// running one's own.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include <QLabel>

namespace zr {

class WindowScope;

// The home page's service-stopped flag, found under this tag.
inline constexpr const char* kStopServiceTag = "stop-service";
// The flag registered by the home page; a fresh one when there is none yet.
std::shared_ptr<Observable<bool>> findSvcStopped(WindowScope& scope);

inline constexpr QRgb kStatusOrange = 0xFFF5853B;
inline constexpr QRgb kStatusGreen = 0xFF32BEA6;
inline constexpr QRgb kStatusRed = 0xFFE04F5F;

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
public:
  explicit OnlineStatusWidget(WindowScope& scope, std::function<void()> onSvcStatusChanged = {},
                              QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;

  // One run of the poll: the core's connection status and whether it uses the public servers.
  QCoro::Task<> updateStatus();

  // What is shown, for tests.
  QColor dotColor() const;
  QString messageText() const;
  QWidget* startLink() const { return startLink_; }
  QWidget* setupTip() const { return setupTip_; }
  const Observable<bool>& usingPublicServer() const { return usingPublicServer_; }

private:
  void rebuild();

  WindowScope& scope_;
  std::function<void()> onSvcStatusChanged_;
  std::shared_ptr<Observable<bool>> svcStopped_;
  Observable<bool> usingPublicServer_{true};
  bool incomingOnly_ = false;
  QWidget* dot_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* startLink_ = nullptr;
  QWidget* setupTip_ = nullptr;
  TimerHandle updateTimer_;
  std::vector<Subscription> subs_;
  // The poll's flows and timers: closed first when the widget goes.
  OwnedScope flows_;
};

}  // namespace zr
