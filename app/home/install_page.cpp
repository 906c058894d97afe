/*
 * Builds the install window: one tab holding the form, and the steps started from it. The options
 * reported by the core seed a set of observables, and a change to one of them redraws the controls
 * through refresh(), so handlers set observables and leave boxes and buttons alone. btnEnabled
 * doubles as the busy flag that handlers test before they act. Coroutines that touch the form run
 * in flows_, which the form's destructor closes, while calls to the window manager or to start the
 * program go to the window's scope.
 */
#include "home/install_page.h"
#include "bridge/outside_json.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/url_launcher.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/state/state_global.h"
#include "foundation/ui/frame/resize_area.h"
#include "foundation/window/window_manager.h"
#include "home/home_log.h"
#include "home/home_pages.h"
#include "home/home_widgets.h"
#include "session/ffi.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace zr {

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The lambda captures nothing and takes the future as a parameter, so the future lives in the
  // coroutine frame and outlasts the temporary lambda.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}


using OJson = nlohmann::ordered_json;

constexpr auto kPrinterStatusTimeout = std::chrono::seconds(5);
constexpr const char* kPrivacyPage = "https://zantorremote.com/privacy";
constexpr const char* kInstallKey = "install";

// Wraps a core future in a task, the form handed to withTimeout. The by-value parameter keeps the
// future alive across the suspension.
QCoro::Task<std::string> awaitText(CoreFuture<std::string> f) { co_return co_await f; }

// The page's own folder picker: the folder typed in this computer's path style.
QCoro::Task<std::optional<std::string>> pickInWindow(WindowScope& scope, std::string current) {
  // The callbacks below outlive the builder call, so they capture this pointer and copies, not
  // references to locals.
  WindowScope* s = &scope;
  OverlayDialogManager::Builder<std::string> builder = [s, current](DialogContext<std::string>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(QString::fromStdString(current));
    field->setObjectName("installFolderField");
    field->setMinimumWidth(360);
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName("installFolderError");
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet("color: #D32F2F;");
    error->hide();
    column->addWidget(error);
    auto submit = [s, field, error, close] {
      // Shared by the OK button and the dialog's own submit action, so both validate alike. On a
      // bad folder the dialog stays open with the error shown.
      const QString folder = field->text().trimmed();
      // Needs a letter, a colon and a backslash: "C:\Apps" passes, "C:Apps" and "\\host\share" do
      // not. The test for ".." refuses it anywhere in the text, so a name such as "a..b" fails
      // too.
      const QRegularExpression drive(R"(^[A-Za-z]:\\)");
      if (!drive.match(folder).hasMatch() || folder.contains("..")) {
        error->setText(qtranslate(*s, "Invalid folder"));
        error->show();
        return;
      }
      // Trailing backslashes are dropped, except the one of a drive root: "D:\Apps\\" becomes
      // "D:\Apps", while "D:\" has length 3 and stays.
      QString f = folder;
      while (f.size() > 3 && f.endsWith('\\')) f.chop(1);
      close(f.toStdString());
    };
    // The error refers to the text as it was submitted, so any edit takes it away.
    QObject::connect(field, &QLineEdit::textChanged, error, &QLabel::hide);
    CustomAlertDialogOptions o;
    auto* title = new QLabel(qtranslate(*s, "Change Path"));
    title->setTextFormat(Qt::PlainText);
    o.title = title;
    o.content = content;
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("installFolderCancel");
    auto* ok = dialogButton(*s, "OK", submit);
    ok->setObjectName("installFolderOk");
    o.actions = {cancel, ok};
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("installFolderDialog");
    return frame;
  };
  // The dialog's result is the folder, or nullopt when the user cancels.
  auto chosen = scope.get<FFI>().dialogManager().show<std::string>(std::move(builder));
  co_return co_await chosen;
}

// A check box with its label; a click on either flips the option.
class OptionRow : public QWidget {
public:
  // The click is called unchecked on release, so onClick must hold a callable.
  OptionRow(QCheckBox* box, const QString& label, std::function<void()> onClick) : onClick_(std::move(onClick)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    // With keyboard focus, the space key would toggle the box directly and leave it out of step
    // with its observable.
    box->setFocusPolicy(Qt::NoFocus);
    // The box draws the option; the row decides what a click does.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(box);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    row->addStretch(1);
    setCursor(Qt::PointingHandCursor);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onClick_();
  }

private:
  std::function<void()> onClick_;
};

// Outer frame of the install window. It owns the tab controller together with the locator, and
// deletes the tab's page itself.
class InstallPage : public QWidget {
public:
  explicit InstallPage(WindowScope& scope)
      : scope_(scope), controller_(std::make_shared<DesktopTabController>(scope, DesktopTabType::main)) {
    setObjectName("installPage");
    scope.locator().put(controller_);
    TabInfo tab;
    tab.key = kInstallKey;
    tab.label = kInstallKey;
    tab.closable = false;
    // Created without a parent; the destructor deletes it through the controller's tab list.
    tab.page = new InstallBody(scope);
    controller_->add(std::move(tab));
    DesktopTabConfig config;
    config.controller = controller_;
    WindowScope* s = &scope;
    // Captures the scope pointer and not this, so the handler does not depend on the page object.
    config.onWindowCloseButton = [s]() -> QCoro::Task<bool> { return onWindowClose(s); };
    auto* frame = new DesktopTab(scope, config);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto state = scope.locator().tryFind<StateGlobal>();
    // The program handles the top edges itself.
    auto* area = new DragToResizeArea(frame, state ? state->resizeEdgeSize() : 5);
    layout->addWidget(area);
  }
  ~InstallPage() override {
    removeIfOwn<DesktopTabController>(scope_.locator(), controller_.get());
    // Runs before QWidget's destructor deletes the child widgets, so the form goes while the
    // frame, controller_ and the scope reference are still there.
    for (const auto& t : controller_->state().tabs) delete t.page.data();
  }

private:
  // The user closes the install window: the global session object goes, the window may close.
  static QCoro::Task<bool> onWindowClose(WindowScope* s) {
    // Closing the session is spawned and not awaited, so it does not hold up the window. Lifting
    // the close prevention is awaited, because it has to be done before the true below lets the
    // window go.
    if (auto ffi = s->locator().tryFind<FFI>()) s->spawn(ffi->close(), "close gFFI");
    if (auto wm = s->locator().tryFind<WindowManager>()) co_await wm->setPreventClose(false);
    co_return true;
  }

  WindowScope& scope_;
  std::shared_ptr<DesktopTabController> controller_;
};

}  // namespace

// Each chosen option brings its own leading space: start menu and printer give " startmenu
// printer", no option gives an empty string.
std::string installOptionsText(bool startmenu, bool desktopicon, bool printer) {
  std::string out;
  if (startmenu) out += " startmenu";
  if (desktopicon) out += " desktopicon";
  if (printer) out += " printer";
  return out;
}

// Input that is not a JSON object yields the defaults of InstallChoices.
InstallChoices parseInstallOptions(const std::string& json) {
  InstallChoices c;
  const OJson o = parseOutsideJsonOrDiscard(json);
  if (!o.is_object()) return c;
  // A value that is not a string counts as absent, so a bare number 0 does not switch an option
  // off.
  auto text = [&o](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // An absent key compares as nullopt, which differs from any text. Shortcuts are therefore on
  // unless the value is "0", and the printer is off unless it is "1". With only DESKTOPSHORTCUTS
  // set to "0", the result is start menu on, desktop icon off, printer off.
  c.startmenu = text("STARTMENUSHORTCUTS") != "0";
  c.desktopicon = text("DESKTOPSHORTCUTS") != "0";
  c.printer = text("PRINTER") == "1";
  return c;
}

InstallBody::InstallBody(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(scope, "install body") {
  setObjectName("installBody");
  Corvidex& bind = bindOf(scope);
  const InstallChoices choices = parseInstallOptions(bind.installInstallOptions());
  // Set before the listeners are attached further down, because refresh() uses widgets that do not
  // exist yet.
  startmenu.set(choices.startmenu);
  desktopicon.set(choices.desktopicon);
  printer.set(choices.printer);
  const std::string appName = bind.mainGetAppNameSync();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(30, 20, 30, 20);
  auto* heading = new QLabel(qtranslate(scope, "Installation"));
  heading->setObjectName("installHeading");
  QFont f = heading->font();
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  heading->setFont(f);
  column->addWidget(heading);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel(qtranslate(scope, "Installation Path") + ":"));
  path_ = new QLineEdit(QString::fromStdString(bind.installInstallPath()));
  path_->setObjectName("installPath");
  // The path changes through selectInstallPath() alone, which puts the program's name at its end.
  path_->setReadOnly(true);
  pathRow->addWidget(path_, 1);
  changePath_ = new QPushButton(style()->standardIcon(QStyle::SP_DirIcon), qtranslate(scope, "Change Path"));
  changePath_->setObjectName("installChangePath");
  QObject::connect(changePath_, &QPushButton::clicked, this, [this] {
    // Runs in flows_ because the coroutine writes to path_ and must not go on once this form is
    // destroyed.
    if (btnEnabled()) flows_->spawn(selectInstallPath(), "selectInstallPath");
  });
  pathRow->addWidget(changePath_);
  column->addLayout(pathRow);

  startmenuBox_ = new QCheckBox;
  startmenuBox_->setObjectName("installStartmenu");
  desktopiconBox_ = new QCheckBox;
  desktopiconBox_->setObjectName("installDesktopicon");
  printerBox_ = new QCheckBox;
  printerBox_->setObjectName("installPrinter");
  auto* r1 = new OptionRow(startmenuBox_, qtranslate(scope, "Create start menu shortcuts"), [this] { flip(startmenu); });
  r1->setObjectName("installStartmenuRow");
  auto* r2 = new OptionRow(desktopiconBox_, qtranslate(scope, "Create desktop icon"), [this] { flip(desktopicon); });
  r2->setObjectName("installDesktopiconRow");
  auto* r3 = new OptionRow(printerBox_, qtranslate(scope, "Install {" + appName + "} Printer"), [this] { flip(printer); });
  r3->setObjectName("installPrinterRow");
  column->addWidget(r1);
  column->addWidget(r2);
  column->addWidget(r3);

  auto* info = new QFrame;
  info->setObjectName("installInfo");
  info->setStyleSheet("QFrame#installInfo{border: 1px solid #2196F3; border-radius: 6px;}");
  auto* infoRow = new QHBoxLayout(info);
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  infoRow->addWidget(icon, 0, Qt::AlignTop);
  auto* infoColumn = new QVBoxLayout;
  auto* tip = new QLabel(qtranslate(scope, "agreement_tip"));
  tip->setObjectName("installAgreementTip");
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  infoColumn->addWidget(tip);
  WindowScope* s = &scope;
  auto* eula = new LinkLabel(qtranslate(scope, "End-user license agreement") + QString::fromUtf8(" \u2197"),
                             [s] { launchUrl(*s, kPrivacyPage); });
  eula->setObjectName("installEula");
  eula->setToolTip(kPrivacyPage);
  infoColumn->addWidget(eula);
  infoRow->addLayout(infoColumn, 1);
  column->addWidget(info);
  column->addStretch(1);

  auto* actions = new QHBoxLayout;
  progress_ = new QProgressBar;
  progress_->setObjectName("installProgress");
  // An equal minimum and maximum makes Qt show a busy bar without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  // The space stays while the bar is hidden.
  QSizePolicy keep = progress_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keep);
  actions->addWidget(progress_, 1);
  cancel_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), qtranslate(scope, "Cancel"));
  cancel_->setObjectName("installCancel");
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    if (!cancelEnabled()) return;
    // Spawned in the window's scope: flows_ closes with this form, which may go while the window
    // is closing.
    if (auto wm = scope_.locator().tryFind<WindowManager>()) scope_.spawn(wm->close(), "close");
  });
  actions->addWidget(cancel_);
  installButton_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), qtranslate(scope, "Accept and Install"));
  installButton_->setObjectName("installAccept");
  QObject::connect(installButton_, &QPushButton::clicked, this, [this] {
    if (btnEnabled()) install();
  });
  actions->addWidget(installButton_);
  runWithout_ = new QPushButton(style()->standardIcon(QStyle::SP_ComputerIcon), qtranslate(scope, "Run without install"));
  runWithout_->setObjectName("installRunWithout");
  runWithout_->setVisible(!bind.installShowRunWithoutInstall());
  QObject::connect(runWithout_, &QPushButton::clicked, this, [this] {
    if (btnEnabled()) spawnCall(scope_, bindOf(scope_).installRunWithoutInstall(), "installRunWithoutInstall");
  });
  actions->addWidget(runWithout_);
  column->addLayout(actions);

  // One listener serves all six, since refresh() redraws the whole form from the current values.
  for (Observable<bool>* o : {&startmenu, &desktopicon, &printer, &showProgress, &btnEnabled, &cancelEnabled})
    subs_.push_back(o->listen([this](const bool&) { refresh(); }));
  // The initial values were set before anyone listened, so the first redraw is made by hand.
  refresh();
  // The core is asked only if the options want the printer; otherwise the box starts clear and the
  // form is usable at once.
  if (printer()) flows_->spawn(loadPrinterStatus(), "loadPrinterStatus");
}

// Closes the flows while the widgets and observables their coroutines use still exist; members are
// destroyed after this body.
InstallBody::~InstallBody() { flows_->close(); }

QString InstallBody::path() const { return path_->text(); }

// Copies state one way, from observables to widgets. It sets no observable, so a listener calling
// it cannot start a loop.
void InstallBody::refresh() {
  startmenuBox_->setChecked(startmenu());
  desktopiconBox_->setChecked(desktopicon());
  printerBox_->setChecked(printer());
  progress_->setVisible(showProgress());
  changePath_->setEnabled(btnEnabled());
  installButton_->setEnabled(btnEnabled());
  runWithout_->setEnabled(btnEnabled());
  cancel_->setEnabled(cancelEnabled());
}

void InstallBody::flip(Observable<bool>& option) {
  // The rows stay clickable while the form is busy, so the refusal has to happen here.
  if (!btnEnabled()) return;
  option.set(!option());
}

// Locks the form while the core is asked about the printer, then ticks the box only for the answer
// "true". Cancel stays enabled, so the user can leave during the wait.
QCoro::Task<> InstallBody::loadPrinterStatus() {
  btnEnabled.set(false);
  showProgress.set(true);
  const QString prefix = "Failed to check printer installation status: ";
  try {
    auto answer = co_await guardedBy(
        *flows_, withTimeout(scope_, awaitText(bindOf(scope_).mainGetCommon("is-printer-installed")),
                             std::chrono::duration_cast<std::chrono::milliseconds>(kPrinterStatusTimeout)));
    // An empty result means the time ran out, which counts as not installed.
    if (!answer) {
      printer.set(false);
      qCDebug(lcHome).noquote() << prefix + "no answer within 5 s";
    } else {
      printer.set(*answer == "true");
      // Any other text also clears the box, but is logged because it may carry the core's error
      // message.
      if (*answer != "true" && *answer != "false") qCDebug(lcHome).noquote() << prefix + QString::fromStdString(*answer);
    }
  } catch (const ScopeClosed&) {
    // Passed on ahead of the general handler: a closing form is no failed check, and the lines
    // after the try must not touch its state.
    throw;
  } catch (const std::exception& e) {
    printer.set(false);
    qCDebug(lcHome).noquote() << prefix + e.what();
  }
  // Reached after an answer, a timeout or an error alike, so none of them leaves the form locked.
  showProgress.set(false);
  btnEnabled.set(true);
}

// Locks Cancel as well, unlike the printer check, so the window cannot be closed from that button
// once installing has begun.
void InstallBody::install() {
  btnEnabled.set(false);
  cancelEnabled.set(false);
  showProgress.set(true);
  const std::string options = installOptionsText(startmenu(), desktopicon(), printer());
  // The path passed on already ends with the program's name.
  spawnCall(scope_, bindOf(scope_).installInstallMe(options, path_->text().toStdString()), "installInstallMe");
}

// Asks for a parent folder and appends the program's name. A picker registered in the locator is
// preferred; without one, or with an empty pick, the in-window dialog is used.
QCoro::Task<> InstallBody::selectInstallPath() {
  WindowScope* s = &scope_;
  std::optional<std::string> chosen;
  auto picker = s->locator().tryFind<InstallFolderPicker>();
  // The picker starts from the folder that holds the program's folder: the name is added again.
  std::string current = path_->text().toStdString();
  // Cuts the last path part: "C:\Tools\App" becomes "C:\Tools". For "C:\App" the cut is at index
  // 2, and the backslash is kept so that the result is the root "C:\" and not "C:". Text without a
  // backslash stays whole.
  if (const auto cut = current.find_last_of('\\'); cut != std::string::npos) current.resize(cut > 2 ? cut : cut + 1);
  if (picker && picker->pick)
    chosen = co_await guardedBy(*flows_, picker->pick(*s, current));
  else
    chosen = co_await guardedBy(*flows_, pickInWindow(*s, current));
  // Cancelled: the shown path stays as it was.
  if (!chosen) co_return;
  const std::string appName = co_await guardedCall(*flows_, bindOf(*s).mainGetAppName());
  // This computer's path style: the install page runs on Windows.
  const char sep = '\\';
  std::string folder = *chosen;
  // Drops one trailing separator so that the join below does not double it: "C:\" becomes "C:",
  // and with the name App the path is "C:\App".
  if (!folder.empty() && folder.back() == sep) folder.pop_back();
  path_->setText(QString::fromStdString(folder + sep + appName));
}

// The page has no parent yet, so the caller must place it in a widget tree or delete it.
QWidget* buildInstallPage(WindowScope& scope) { return new InstallPage(scope); }

}  // namespace zr
