#pragma once
// What the technician page offers a signed-in account besides its computer list: "Activity
// and access" and "Manage Users" for an account that may manage users, "Settings", and the
// Host update of the chosen computer. The dialogs behind them sit in a layer above this one
// and register their `TechnicianAdministration` in the window's locator; without one the
// buttons stay hidden.

#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;

namespace zr {

class Scope;
class WindowScope;

class TechnicianAdministration {
public:
  virtual ~TechnicianAdministration() = default;
  // The page's client (none when the page goes) and whether the signed-in account may manage users.
  virtual void configure(ZantorRemoteApi* api, bool allowed) = 0;
  // The administration page for role "admin", the group activity page otherwise.
  virtual void openActivity(ZantorRemoteApi& api, const std::string& role) = 0;
  // Opens or brings forward the Manage Users window; fails with a ZantorRemoteError.
  virtual QCoro::Task<> openManageUsers() = 0;
  // The technician settings dialog; `isAdmin` adds its Admin section.
  virtual void openSettings(ZantorRemoteApi& api, bool isAdmin);
  // The Host update dialog of one computer: true when an update was approved.
  virtual QCoro::Task<bool> openHostUpdate(ZantorRemoteApi& api, nlohmann::ordered_json device);
};

// The invitation link history as a panel, put in the window's locator by the workspace's
// invitation dialogs; the settings dialog shows `InviteLinkList` while there is none.
struct InviteHistoryPanel {
  std::function<QWidget*(WindowScope& window, ZantorRemoteApi& api)> create;
};

// The links the signed-in account created, with when they were made and expire, loaded when
// the panel is made.
class InviteLinkList : public QWidget {
public:
  InviteLinkList(WindowScope& window, ZantorRemoteApi& api, QWidget* parent = nullptr);
  ~InviteLinkList() override;
  int rows() const;
  QString errorText() const;

private:
  QCoro::Task<> load();

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  QListWidget* list_ = nullptr;
  QLabel* error_ = nullptr;
};

// The two buttons of the page's header.
class TechnicianAdminButtons : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  // `run` runs an action under the page's busy flag (refused while another runs).
  using Run = std::function<void(std::function<QCoro::Task<>()>)>;
  TechnicianAdminButtons(WindowScope& window, Run run, ZantorRemoteApi& api,
                         std::function<void(const QString&)> showError, QWidget* parent = nullptr);
  ~TechnicianAdminButtons() override;
  // The signed-in account (none when signed out): shows the buttons and tells the pages.
  void account(const std::optional<Json>& me, bool configure);
  // A foreground action of the page runs: neither button starts anything.
  void setBusy(bool busy);
  // The page goes: the pages let go of its client.
  void detach();

private:
  QCoro::Task<> openManageUsers();

  Run run_;
  ZantorRemoteApi& api_;
  std::function<void(const QString&)> showError_;
  std::shared_ptr<TechnicianAdministration> admin_;
  std::string role_;
  QPushButton* activity_ = nullptr;
  QPushButton* manageUsers_ = nullptr;
};

// Whether the account's capabilities grant `name` ("updateHost", ...).
bool accountCan(const std::optional<nlohmann::ordered_json>& me, const char* name);

// Whether the account may manage users: the capability, and the role "admin" or the user level
// "end_user_admin".
bool mayManageUsers(const std::optional<nlohmann::ordered_json>& me);

}  // namespace zr
