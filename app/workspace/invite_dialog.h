#pragma once
// Invitations: "Add Computer" makes a single-use link with which one more computer installs the
// Host and joins a group; "Invite Links" lists the account's links and revokes waiting ones.

#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QTimeZone>

#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace zr {

class ZantorRemoteApi;

// "YYYY-MM-DD HH:MM" in `zone` (local time unless given) of a number of milliseconds since the
// epoch, fraction cut towards zero; "—" for anything else, and for a number too large to be a date.
QString inviteDate(const nlohmann::ordered_json& value, const QTimeZone& zone = QTimeZone::systemTimeZone());

class ZantorRemoteInviteDialog : public WorkspaceDialogView {
public:
  ZantorRemoteInviteDialog(Scope& outer, ZantorRemoteApi& api, std::function<void(std::optional<bool>)> close);
  void cancel() override;
  // Enter: "Create link" while it is enabled, "OK" once the link is there.
  void submit() override;

private:
  void rebuild();
  QCoro::Task<> load();
  QCoro::Task<> create();
  void copy();

  ZantorRemoteApi& api_;
  std::function<void(std::optional<bool>)> close_;
  nlohmann::ordered_json groups_ = nlohmann::ordered_json::array();
  std::optional<std::string> groupId_;
  std::optional<nlohmann::ordered_json> invite_;
  bool loading_ = true;
  bool busy_ = false;
  bool copied_ = false;

  QProgressBar* progress_ = nullptr;
  QWidget* form_ = nullptr;
  QLabel* oneGroup_ = nullptr;
  QWidget* groupPanel_ = nullptr;
  QComboBox* groupChoice_ = nullptr;
  QLineEdit* days_ = nullptr;
  QWidget* created_ = nullptr;
  QLabel* createdGroup_ = nullptr;
  QLabel* expires_ = nullptr;
  QLabel* url_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* ok_ = nullptr;
};

class ZantorRemoteInviteHistory : public QWidget {
public:
  // `dialogs` shows the invitation dialog of "Create".
  ZantorRemoteInviteHistory(Scope& outer, ZantorRemoteApi& api, OverlayDialogManager& dialogs,
                            QWidget* parent = nullptr);
  ~ZantorRemoteInviteHistory() override;
  QString errorText() const;
  bool busy() const { return busy_; }
  const nlohmann::ordered_json& invites() const { return invites_; }

private:
  void rebuild();
  QCoro::Task<> load();
  QCoro::Task<> revoke(nlohmann::ordered_json invite);
  QCoro::Task<> createLink();
  void copy(const nlohmann::ordered_json& invite);
  void setError(const QString& message);

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  OverlayDialogManager& dialogs_;
  nlohmann::ordered_json invites_ = nlohmann::ordered_json::array();
  std::optional<std::string> copied_;
  bool busy_ = false;

  QPushButton* refresh_ = nullptr;
  QPushButton* create_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

CoreFuture<std::optional<bool>> showInviteDialog(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api);

}  // namespace zr
