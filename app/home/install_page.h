#pragma once
// The install window's page: the installation folder, the shortcut and printer
// options, the agreement note, and the hand-off of the choices to the core, which
// carries out the installation.

#include "foundation/core/observable.h"
#include "foundation/core/scope.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zr {

class DesktopTabController;
class WindowScope;

// The folder picker of the install page: the chosen folder in this computer's path
// style, none when the user cancelled. The page's own in-window picker stands here
// unless the platform layer puts one in the window's locator.
struct InstallFolderPicker {
  std::function<QCoro::Task<std::optional<std::string>>(WindowScope&, std::string current)> pick;
};

// The options text handed to the core: " startmenu", " desktopicon", " printer" for each option that is on.
std::string installOptionsText(bool startmenu, bool desktopicon, bool printer);
// The three options as the core's installation options (a JSON object of texts) ask for them.
struct InstallChoices {
  bool startmenu = true, desktopicon = true, printer = false;
};
InstallChoices parseInstallOptions(const std::string& json);

class InstallBody : public QWidget {
public:
  explicit InstallBody(WindowScope& scope, QWidget* parent = nullptr);
  ~InstallBody() override;

  Observable<bool> startmenu{true};
  Observable<bool> desktopicon{true};
  Observable<bool> printer{false};
  Observable<bool> showProgress{false};
  Observable<bool> btnEnabled{true};
  Observable<bool> cancelEnabled{true};

  QString path() const;
  void install();
  QCoro::Task<> selectInstallPath();

private:
  QCoro::Task<> loadPrinterStatus();
  void refresh();
  // Flips an option while the buttons react.
  void flip(Observable<bool>& option);

  WindowScope& scope_;
  QLineEdit* path_ = nullptr;
  QPushButton* changePath_ = nullptr;
  QCheckBox* startmenuBox_ = nullptr;
  QCheckBox* desktopiconBox_ = nullptr;
  QCheckBox* printerBox_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* installButton_ = nullptr;
  QPushButton* runWithout_ = nullptr;
  std::vector<Subscription> subs_;
  // The body's flows: closed first when it goes.
  OwnedScope flows_;
};

// The page of the install window: the tab frame with its one "install" tab.
QWidget* buildInstallPage(WindowScope& scope);

}  // namespace zr
