#pragma once
// The file-transfer window: one tab per peer, each a file-transfer page with its own
// session; the first tab from the window's start parameters, more from window calls
// ("new_file_transfer", "onDestroy", "rebuild"), and the rules for closing tabs and the window.

#include "foundation/services/window_calls.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <memory>
#include <string>

class QWidget;

namespace zr {

class DesktopTabController;
class FileManagerPage;
class WindowRegistry;
class WindowScope;

class FileManagerTabPage : public QObject {
  Q_OBJECT
public:
  FileManagerTabPage(WindowScope& scope, const nlohmann::ordered_json& params);
  ~FileManagerTabPage() override;
  static FileManagerTabPage* of(WindowScope& scope);

  const std::shared_ptr<DesktopTabController>& tabController() const { return tabController_; }
  FileManagerPage* pageOf(const std::string& id) const;

  // Adds a tab for the parameters' peer; an existing tab of that peer is selected instead.
  void addTab(const nlohmann::ordered_json& params);
  QCoro::Task<> closeTab(std::string id);
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<Json> handleCall(std::string method, Json arg, int64_t fromWindowId);

private:
  int64_t windowId() const;

  WindowScope& scope_;
  nlohmann::ordered_json params_;
  std::shared_ptr<DesktopTabController> tabController_;
};

QWidget* buildDesktopFileTransferScreen(WindowScope& scope, const nlohmann::ordered_json& params);
// File-transfer windows show this screen and answer their calls from it.
void registerFileTransferWindow(WindowRegistry& registry);

}  // namespace zr
