#pragma once
// The home page of the host edition: whether this computer is enrolled with the
// management service and ready for support, the phone enrolment while it is not,
// and a manual update check once it is. The host agent reports the state.

#include "admin/zantorremote_updates.h"
#include "foundation/core/scope.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace zr {

class OverlayDialogManager;
class WindowScope;

inline constexpr const char* kHostServiceUnavailable =
    "Host service is unavailable. Wait a moment after installation, then try again.";

class ZantorRemoteHostPage : public QWidget {
public:
  ZantorRemoteHostPage(WindowScope& window, OverlayDialogManager& dialogs, QWidget* parent = nullptr);
  ~ZantorRemoteHostPage() override;

  void refresh();
  void setup();

  const nlohmann::ordered_json& status() const { return status_; }
  const QString& message() const { return message_; }
  bool refreshing() const { return refreshing_; }
  bool settingUp() const { return settingUp_; }
  bool updateChecked() const { return updateChecked_; }
  ZantorRemoteUpdates& updates() { return *updates_; }

private:
  QCoro::Task<> refreshFlow();
  QCoro::Task<> setupFlow();
  bool enrolled() const;
  void render();

  WindowScope& window_;
  OverlayDialogManager& dialogs_;
  Scope scope_;
  std::unique_ptr<ZantorRemoteUpdates> updates_;
  nlohmann::ordered_json status_ = nlohmann::ordered_json::object();
  TimerHandle timer_;
  bool refreshing_ = false;
  bool settingUp_ = false;
  bool updateChecked_ = false;
  QString message_;

  QLabel* statusLine_ = nullptr;
  QLabel* names_ = nullptr;
  QLabel* messageLine_ = nullptr;
  QPushButton* setupButton_ = nullptr;
  QPushButton* updateButton_ = nullptr;
};

// The page as the main window's home shows it, over the window's own dialog manager.
QWidget* buildZantorRemoteHostPage(WindowScope& window);

}  // namespace zr
