#pragma once
// The port-forward window: one tab per peer over the window's tab frame, each
// tab a port-forward page with its own session, and the window calls the
// window answers ("new_port_forward", "onDestroy", "rebuild").

#include "foundation/services/window_calls.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

class QWidget;

namespace zr {

class DesktopTabController;
class PortForwardPage;
class WindowRegistry;
class WindowScope;

// The window's tab state: made once per window, it outlives rebuilds of the view.
class PortForwardTabPage : public QObject {
  Q_OBJECT
public:
  PortForwardTabPage(WindowScope& scope, const nlohmann::ordered_json& params);
  ~PortForwardTabPage() override;
  static PortForwardTabPage* of(WindowScope& scope);

  const std::shared_ptr<DesktopTabController>& tabController() const { return tabController_; }
  bool isRDP() const { return isRDP_; }
  PortForwardPage* pageOf(const std::string& key) const;

  // Answers one window call; every answer is empty.
  QCoro::Task<Json> handleCall(std::string method, Json arg, int64_t fromWindowId);

private:
  void addTab(const nlohmann::ordered_json& params, bool isRDP);
  int64_t windowId() const;

  WindowScope& scope_;
  nlohmann::ordered_json params_;
  std::shared_ptr<DesktopTabController> tabController_;
  bool isRDP_ = false;
};

// The window's root: the tab frame over the window's tab state.
QWidget* buildDesktopPortForwardScreen(WindowScope& scope, const nlohmann::ordered_json& params);

// Port-forward windows show this screen (it answers their close request) and answer their calls from it.
void registerPortForwardWindow(WindowRegistry& registry);

}  // namespace zr
