#pragma once
// The main window's "Home" tab: by edition the host page, the technician workspace,
// or the standard client's left pane (this computer's ID and one-time password, a tip,
// the status cards) beside the connection page.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "home/home_pages.h"

#include <qcoro/qcorotask.h>

#include <QSize>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace zr {

class ConnectionPage;
class WindowScope;

inline constexpr const char* kAppNameHost = "ZantorRemoteHost";
inline constexpr const char* kAppNameTechnician = "ZantorRemoteTechnician";

enum class HomeEdition { standard, host, technician };
HomeEdition homeEditionOf(const std::string& appName);

// The last measured size of the left pane in an incoming-only build (spelled as it is known).
struct IncomingOnlyHomeSize {
  QSize imcomingOnlyHomeSize{280, 300};
};
QSize getIncomingOnlyHomeSize(WindowScope& scope);

// Whether the main window's tab controller has the home tab selected.
bool isInHomePage(WindowScope& scope);

// Opens the settings page on `page`, or shows that page when it is open.
void switch2page(WindowScope& scope, SettingsTabKey page);

// The preset-password alert, the logo and the powered-by line of the left pane.
QWidget* buildPresetPasswordWarning(WindowScope& scope);
QWidget* loadPowered(WindowScope& scope);

class DesktopHomePage : public QWidget {
  Q_OBJECT
public:
  explicit DesktopHomePage(WindowScope& scope, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomeEdition edition() const { return edition_; }
  // Reads the edition again; builds anew only when it changed, else refreshes the cards.
  void rebuild();

  // The parts, for tests and the tab page.
  QLineEdit* idField() const { return idField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QWidget* refreshButton() const { return refresh_; }
  QWidget* editButton() const { return edit_; }
  QWidget* settingsButton() const { return settings_; }
  QWidget* cardArea() const { return cards_; }
  QWidget* leftPane() const { return leftPane_; }
  ConnectionPage* connectionPage() const { return connectionPage_; }
  const std::string& systemError() const { return systemError_; }
  const Observable<bool>& svcStopped() const { return *svcStopped_; }
  bool isCardClosed() const { return isCardClosed_; }

  // One run of the one-second tick.
  QCoro::Task<> tick();
  void updateWindowSize();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void build();
  QWidget* buildLeftPane();
  QWidget* buildTip();
  QWidget* buildIDBoard();
  QWidget* buildPasswordBoard();
  void refreshPasswordActions();
  void buildHelpCards();
  QWidget* buildInstallCard(const std::string& title, const std::string& content, const std::string& button,
                            std::function<void()> action, bool closeButton = false, const std::string& help = {},
                            const std::string& link = {});
  QWidget* loadLogo();
  void scheduleWindowSize();
  void copyField(QLineEdit* field);

  WindowScope& scope_;
  HomeEdition edition_ = HomeEdition::standard;
  std::string systemError_;
  std::shared_ptr<Observable<bool>> svcStopped_ = std::make_shared<Observable<bool>>(false);
  bool isCardClosed_ = false;
  std::shared_ptr<Observable<bool>> block_ = std::make_shared<Observable<bool>>(false);
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* leftPane_ = nullptr;
  QWidget* cards_ = nullptr;
  QLineEdit* idField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QWidget* refresh_ = nullptr;
  QWidget* edit_ = nullptr;
  QWidget* settings_ = nullptr;
  ConnectionPage* connectionPage_ = nullptr;
  // The logo found for each brightness, looked up once each.
  std::map<bool, std::optional<QString>> logoFor_;
  TimerHandle updateTimer_;
  std::vector<Subscription> subs_;
  // What the current build watches; dropped with it.
  std::vector<Subscription> buildSubs_;
  // The page's flows and timers: closed first when the page goes.
  OwnedScope flows_;
};

}  // namespace zr
