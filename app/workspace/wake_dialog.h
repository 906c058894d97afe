#pragma once
// "Wake PC": asks the management service to wake one sleeping Windows computer, either through
// another managed PC on its network (Method 1) or through the site's router (Method 2), and
// shows the service's wake report, polled every 3 s while the dialog is open.

#include "foundation/core/clock.h"
#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QFrame;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace zr {

class ZantorRemoteApi;
class WakeHelperChooser;

inline constexpr std::chrono::milliseconds kWakePoll{3'000};
inline constexpr int kWakeHelpersMax = 100;

// 7, 9, or 1024 to 65535.
bool wakePortValid(const QString& text);
// The label of a delivery's status ("Waiting for result" for anything unknown).
QString wakeDeliveryLabel(const nlohmann::ordered_json& status);

class ZantorRemoteWake : public WorkspaceDialogView {
public:
  ZantorRemoteWake(Scope& outer, ZantorRemoteApi& api, OverlayDialogManager& dialogs, nlohmann::ordered_json device,
                   std::function<void()> close);
  ~ZantorRemoteWake() override;
  void cancel() override { close_(); }
  int generation() const { return generation_; }

  // What the helper chooser reads.
  nlohmann::ordered_json manualCandidates() const;

protected:
  void resizeEvent(QResizeEvent* event) override;
  // The dialog's layer hides it when it closes: the poll ends then, before the layer goes.
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  using Json = nlohmann::ordered_json;
  QCoro::Task<> refresh();
  void received(Json report);
  QCoro::Task<> attempt(std::string method);
  QCoro::Task<> chooseHelpers();
  bool manualReady() const;
  void render();
  void renderHelper(QVBoxLayout* body);
  void renderRouterExtra(QVBoxLayout* body);
  void renderStatus(QVBoxLayout* body, const std::string& method);
  void renderCard(const std::string& method);
  const Json* info(const std::string& method) const;
  void raiseRevision();

  ZantorRemoteApi& api_;
  OverlayDialogManager& dialogs_;
  Json device_;
  std::function<void()> close_;
  std::string path_;
  std::optional<Json> data_;
  std::optional<QString> error_;
  std::optional<std::string> sending_;
  std::optional<QString> attemptError_;
  bool fetching_ = false;
  bool portEdited_ = false;
  int generation_ = 0;
  TimerHandle timer_;
  bool polling_ = false;
  std::optional<std::vector<std::string>> selectedHelpers_;
  QPointer<WakeHelperChooser> chooser_;

  QLabel* finding_ = nullptr;
  QLabel* online_ = nullptr;
  QLabel* wakeError_ = nullptr;
  QBoxLayout* cards_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLabel* portError_ = nullptr;
  QVBoxLayout* helperBody_ = nullptr;
  QVBoxLayout* routerExtra_ = nullptr;
  QPushButton* helperButton_ = nullptr;
  QPushButton* routerButton_ = nullptr;
};

// The manual helper choice: the ids in the order checked, an empty list for automatic matches.
class WakeHelperChooser : public WorkspaceDialogView {
public:
  WakeHelperChooser(Scope& outer, QPointer<ZantorRemoteWake> wake, std::vector<std::string> chosen,
                    std::function<void(std::optional<nlohmann::ordered_json>)> close);
  void cancel() override { close_(std::nullopt); }
  void redraw();

private:
  bool valid() const;
  QPointer<ZantorRemoteWake> wake_;
  std::vector<std::string> chosen_;
  QString search_;
  std::function<void(std::optional<nlohmann::ordered_json>)> close_;
  QVBoxLayout* rows_ = nullptr;
  QPushButton* save_ = nullptr;
};

CoreFuture<std::optional<bool>> showWake(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api,
                                         nlohmann::ordered_json device);

}  // namespace zr
