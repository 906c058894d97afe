#pragma once
// The technician edition's home: sign-in to the management service (password with the
// six-digit code, browser hand-off, e-mail link), then the computers the account may reach
// with their presence, refreshed in the background, and a double click to connect.

#include "workspace/presence.h"
#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace zr {

class OverlayDialogManager;
class Scope;
class TechnicianAdminButtons;
class WindowScope;
class ZantorRemoteComputerList;
class ZantorRemoteSignInCallback;

inline constexpr std::chrono::milliseconds kFleetRefreshInterval{5'000};
inline constexpr std::chrono::milliseconds kMetadataInterval{30'000};
inline constexpr std::chrono::milliseconds kPresenceRedraw{1'000};
inline constexpr const char* kOwnComputerConnectText = "This is your computer. Connect from a different computer.";

// What the page needs of the world outside the service, so tests can stand in for it.
struct TechnicianPageHooks {
  // Opens a checked launch address (the deep-link handler in the product); false when it could not.
  std::function<bool(const std::string& launchAddress)> openLaunchAddress;
  // Opens a page in the browser; false when it could not.
  std::function<bool(const QString& url)> openBrowser;
  // Reads the local Host's identity (ZantorRemoteLocalHost in the product).
  std::function<QCoro::Task<nlohmann::ordered_json>(Scope&)> localIdentity;
  // Reads and writes local options (the core in the product); none in tests.
  std::function<std::string(const std::string& key)> getLocalOption;
  std::function<void(const std::string& key, const std::string& value)> setLocalOption;
  std::function<void(const std::string& peer, const std::string& key, const std::string& value)> setPeerOption;
  std::function<std::string(const std::string& peer, const std::string& key)> getPeerOption;
  // The fleet view's page buttons; each is offered only when its dialog is there to open.
  std::function<void()> openInvite;        // "Add Computer"
  std::function<void()> openReadyAssist;   // "ReadyAssist": the page's own dialog unless this is set
  // Brings forward a remote-desktop window that holds a session to this engine id; false when none does.
  std::function<QCoro::Task<bool>(std::string corvidexId, std::string rendezvousHost)> activateDesktop;
  // The computer menu's dialogs of other parts; each entry shows only when its dialog is there.
  // "Get WAN IP": the page's own dialog unless this is set.
  std::function<QCoro::Task<>(ZantorRemoteApi& api, nlohmann::ordered_json device)> openWanIp;
  // "Wake PC": the page's own dialog unless this is set.
  std::function<QCoro::Task<>(ZantorRemoteApi& api, nlohmann::ordered_json device)> openWake;
  // "Update Host": true when an update was approved.
  std::function<QCoro::Task<bool>(ZantorRemoteApi& api, nlohmann::ordered_json device)> openHostUpdate;
  // The header's "Settings"; without it the page shows its own "Invite Links" panel there.
  std::function<void()> openSettings;
};

class TechnicianPage : public QWidget {
  Q_OBJECT
public:
  using Json = nlohmann::ordered_json;
  TechnicianPage(WindowScope& window, ServiceConfig config, std::shared_ptr<ZantorRemoteCredentials> credentials,
                 TechnicianPageHooks hooks, QWidget* parent = nullptr);
  ~TechnicianPage() override;

  ZantorRemoteApi& api() { return *api_; }
  const std::optional<Json>& account() const { return me_; }
  const Json& devices() const { return devices_; }
  bool busy() const { return busy_; }
  // A background refresh is under way.
  bool refreshing() const { return refreshing_; }
  QString errorText() const;
  bool online(const Json& device) const { return presence_.online(device); }
  const std::set<std::string>& excludedGroupIds() const { return excludedGroupIds_; }
  int sortReset() const { return sortReset_; }
  // A capability of the account: only an exact true counts.
  bool can(const char* capability) const;
  bool isThisComputer(const Json& device) const;
  // The action a Connect or a double-click on the name runs now, or an empty function.
  std::function<void()> connectionAction(const Json& device);
  // The action a double-click on the group cell runs now, or an empty function.
  std::function<void()> groupsAction(const Json& device);
  // Runs one entry of a computer's menu ("wan-ip", "wake", "update", "share-computer", ...).
  void chooseAction(const std::string& action, const Json& device);
  OverlayDialogManager& dialogs() { return *dialogs_; }

  // The product's page: the window's core, the system's credential store, the deep-link handler.
  static QWidget* create(WindowScope& window);

private:
  void build();
  void showView();
  void setBusy(bool busy);
  void showError(const QString& text);
  void redrawList();
  QString statusSnapshot() const;
  QString label(const Json& device) const;
  bool passesFilters(const Json& device) const;
  void showGroupMenu();
  void fillGroupMenu();
  QWidget* rowActions(const Json& device);
  QWidget* connectCell(const Json& device);
  // Starts a foreground action unless one runs (the task is made only then: tasks start at once).
  void run(std::function<QCoro::Task<>()> action);

  // One foreground action at a time: begin() takes the busy flag (false when another runs),
  // guarded() runs the action and puts its failure on the error line.
  bool begin();
  QCoro::Task<> guarded(QCoro::Task<> action);
  QCoro::Task<> start();
  QCoro::Task<> restoreSession();
  QCoro::Task<> loadSignInOptions();
  QCoro::Task<> refresh(bool background);
  QCoro::Task<> backgroundTick();
  QCoro::Task<> signInWithPassword();
  QCoro::Task<> signInThroughReceiver(bool email);
  QCoro::Task<> signOut();
  QCoro::Task<> forgetUserName();
  QCoro::Task<> openPasswordRecovery();
  QCoro::Task<> connectTo(Json device, bool files = false);
  QCoro::Task<> deviceAction(std::string action, Json device);
  QCoro::Task<> renameDevice(Json device);
  QCoro::Task<> openInviteDialog();
  QCoro::Task<> openReadyAssistDialog();
  QCoro::Task<> openInviteLinks();
  QWidget* menuButton(const Json& device);
  void clearSession();

  WindowScope& window_;
  std::unique_ptr<Scope> scope_;
  TechnicianPageHooks hooks_;
  std::unique_ptr<ZantorRemoteApi> api_;
  std::unique_ptr<OverlayDialogManager> dialogs_;
  // Bumped whenever the computer list is replaced: a mark on a record handed to a dialog
  // applies only while the list it came from is still shown.
  uint64_t devicesStamp_ = 0;
  ZantorRemotePresence presence_;
  std::optional<Json> me_;
  Json devices_ = Json::array();
  Json groups_ = Json::array();
  Json localHost_ = Json::object();
  std::optional<int64_t> metadataAt_;
  bool busy_ = false;
  bool refreshing_ = false;
  bool quellmark_ = false;
  bool emailSignIn_ = false;
  bool needCode_ = false;  // the second step: the service asked for the authenticator code
  bool emailLogin_ = false;
  bool revealPassword_ = false;
  // Bumped whenever the account record is replaced or dropped: a background result that began
  // under another record is late and dropped.
  uint64_t meStamp_ = 0;
  std::set<std::string> excludedGroupIds_;
  int sortReset_ = 0;
  QString snapshot_;
  std::unique_ptr<ZantorRemoteSignInCallback> receiver_;

  QStackedWidget* stack_ = nullptr;
  QWidget* mfaPanel_ = nullptr;
  QLabel* mfaEmail_ = nullptr;
  QWidget* firstPanel_ = nullptr;
  QLineEdit* email_ = nullptr;
  QAction* clearEmail_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLineEdit* password_ = nullptr;
  QAction* reveal_ = nullptr;
  QLineEdit* code_ = nullptr;
  QPushButton* verify_ = nullptr;
  QPushButton* cancelCode_ = nullptr;
  QPushButton* forgot_ = nullptr;
  QLabel* signInMessage_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QPushButton* browser_ = nullptr;
  QPushButton* emailLink_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* signInError_ = nullptr;
  QLabel* header_ = nullptr;
  QWidget* account_ = nullptr;
  QProgressBar* busyBar_ = nullptr;
  QPushButton* signOut_ = nullptr;
  QPushButton* settings_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* addComputer_ = nullptr;
  QPushButton* readyAssist_ = nullptr;
  QToolButton* groupFilter_ = nullptr;
  QMenu* groupMenu_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* paused_ = nullptr;
  QLineEdit* search_ = nullptr;
  QCheckBox* onlineOnly_ = nullptr;
  QLabel* listError_ = nullptr;
  ZantorRemoteComputerList* list_ = nullptr;
  // "Activity and access" and "Manage Users", for accounts that may manage users.
  TechnicianAdminButtons* adminButtons_ = nullptr;
};

}  // namespace zr
