/*
 * Builds the main window's home tab for one of three editions and keeps it current. The
 * constructor registers the service-stopped flag, builds the widgets and starts a one-second tick;
 * build() can run again later, so widget pointers and per-build subscriptions are reset at its
 * start. The tick polls the core for the ID, the error text and the stop-service option, and a
 * change in either of the last two rebuilds the help card. ID and password text arrives through
 * server model subscriptions instead. In incoming-only mode the measured left column also drives
 * the window size, through a size record held in the scope's locator.
 */
#include "home/desktop_home_page.h"

#include "foundation/async/async.h"
#include "home/connection_page.h"
#include "dialogs/controls/small_controls.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "home/desktop_tab_page.h"
#include "session/ffi.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/home_log.h"
#include "home/update_progress.h"
#include "home/home_widgets.h"
#include "dialogs/manager/toast.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"
#include "home/online_status.h"
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/ui/svg_image.h"
#include "foundation/util/remote_block.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdlib>

namespace zr {

Q_LOGGING_CATEGORY(lcHome, "zr.home")

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The future is moved in as a parameter, so it lives in the coroutine's own frame. A lambda
  // capture would not do: the closure is a temporary that is gone after this statement, while the
  // coroutine may still be suspended.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}


constexpr const char* kDownloadPage = "https://zantorremote.com/download/";
constexpr const char* kHomePage = "https://zantorremote.com/";
// The version is appended directly, so the closing slash has to stay: version 1.2.3 gives a path
// ending in releases/1.2.3.
constexpr const char* kChangelogBase = "https://zantorremote.com/releases/";
// Stored as ARGB with full opacity; name() drops the alpha, so the style sheet receives #0071ff.
constexpr QRgb kAccent = 0xFF0071FF;

// Plain text format keeps Qt from guessing at rich text, so markup characters in a translation or
// an error message show as they are. The label has no parent yet; the layout it is added to gives
// it one.
QLabel* plain(const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(name);
  return l;
}

// A board with a thin accent bar at its left.
QWidget* accentBoard(QWidget* content) {
  // Takes over the content: the layout reparents it to the board, so deleting the board deletes
  // both. The stretch of 1 gives the content all width beyond the 2 pixel bar and the 8 pixel gap.
  auto* board = new QWidget;
  auto* row = new QHBoxLayout(board);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* bar = new QWidget;
  bar->setFixedWidth(2);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QString("background: %1;").arg(QColor::fromRgba(kAccent).name()));
  row->addWidget(bar);
  row->addWidget(content, 1);
  return board;
}

QLineEdit* readOnlyField(const char* name) {
  auto* f = new QLineEdit;
  f->setObjectName(name);
  // Read-only rather than disabled, so the text can still be selected and double-clicks still
  // arrive for the copy gesture in eventFilter.
  f->setReadOnly(true);
  f->setFrame(false);
  f->setStyleSheet("QLineEdit{background: transparent;}");
  QFont font = f->font();
  font.setPixelSize(22);
  f->setFont(font);
  return f;
}

// Returns a borrowed pointer, or null when no FFI is registered or it holds no server model.
// Callers test it each time and don't keep it across ticks.
ServerModel* serverModelOf(WindowScope& scope) {
  auto ffi = scope.locator().tryFind<FFI>();
  return ffi ? ffi->serverModel.get() : nullptr;
}

QCoro::Task<> closeWindowsThen(WindowScope* scope, bool install) {
  // The sub-windows are awaited first, so the install or upgrade step doesn't start until that
  // close has finished.
  co_await scope->get<CorvidexMultiWindowManager>().closeAllSubWindows();
  if (install)
    bindOf(*scope).mainGotoInstall();
  else
    bindOf(*scope).mainUpdateMe();
}

// A flow of the box's own scope: it ends when the box goes.
QCoro::Task<> fillPresetWarning(QWidget* box, Scope* flows, WindowScope* scope) {
  QString error;
  bool preset = false;
  try {
    preset = co_await guardedCall(*flows, bindOf(*scope).isPresetPassword());
  } catch (const ScopeClosed&) {
    // Rethrown ahead of the general handler: a closed scope means the box is going away, so the
    // code below must not run and touch its layout. Other failures become text shown in the box.
    throw;
  } catch (const std::exception& e) {
    error = QString::fromStdString(exceptionText(e));
  }
  auto* layout = box->layout();
  // Empties the layout of the busy bar, whatever the outcome. takeAt hands over the item but not
  // its widget's lifetime, so both are deleted; it returns null once the layout is empty, which
  // ends the loop.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!error.isEmpty()) {
    layout->addWidget(plain("Error: " + error));
    co_return;
  }
  // The alert needs both a preset password in force and the option set to exactly "N"; an unset
  // option hides it. Hiding the box, not just leaving it empty, also removes its spacing from the
  // left column.
  if (!preset || bindOf(*scope).mainGetBuildinOption("remove-preset-password-warning") != "N") {
    box->hide();
    co_return;
  }
  auto* alert = new QWidget;
  alert->setObjectName("presetPasswordAlert");
  alert->setAttribute(Qt::WA_StyledBackground);
  // The object name selector limits the yellow background to the alert itself, while the QLabel
  // rule reaches the two labels inside it.
  alert->setStyleSheet("QWidget#presetPasswordAlert{background: #FFEB3B;} QLabel{color: red;}");
  auto* col = new QVBoxLayout(alert);
  auto* title = plain(translateUi(*scope, "Vuzorudo Alert"));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  auto* text = plain(translateUi(*scope, "preset_password_warning"));
  text->setWordWrap(true);
  col->addWidget(text);
  layout->addWidget(alert);
}

}  // namespace

// The match is exact and case-sensitive; any other name, including an empty one, gives the
// standard edition.
HomeEdition homeEditionOf(const std::string& appName) {
  if (appName == kAppNameHost) return HomeEdition::host;
  if (appName == kAppNameTechnician) return HomeEdition::technician;
  return HomeEdition::standard;
}

QSize getIncomingOnlyHomeSize(WindowScope& scope) {
  auto s = scope.locator().tryFind<IncomingOnlyHomeSize>();
  const QSize base = s ? s->imcomingOnlyHomeSize : QSize(280, 300);
  // Adds a fixed 11 by 38 to the measured column, so the default of 280 by 300 asks for a window
  // of 291 by 338. updateWindowSize stores a new measurement before calling this, and it is read
  // back here.
  return base + QSize(11, 38);
}

bool isInHomePage(WindowScope& scope) {
  auto c = scope.locator().tryFind<DesktopTabController>();
  // The home tab is taken to be index 0. Without a registered tab controller the answer is false,
  // so delayed window resizing is skipped.
  return c && c->state().selected == 0;
}

void switch2page(WindowScope& scope, SettingsTabKey page) {
  auto pages = scope.locator().tryFind<HomePages>();
  // A registered hook takes precedence; the tab page's own way of opening settings is used when
  // there is no hook or it is empty.
  if (pages && pages->switchSettingsPage) {
    pages->switchSettingsPage(scope, page);
    return;
  }
  DesktopTabPage::onAddSetting(scope, page);
}

QWidget* buildPresetPasswordWarning(WindowScope& scope) {
  auto* box = new QWidget;
  // The box's first child, so that it closes before the box's other children go.
  auto* flows = new Scope(scope, "preset password warning", box);
  box->setObjectName("presetPasswordWarning");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  // A busy indicator until the core has said whether a preset password is in force.
  auto* waiting = new QProgressBar;
  waiting->setObjectName("presetPasswordWaiting");
  // Equal minimum and maximum put the bar into Qt's busy mode, since there is no progress to
  // measure.
  waiting->setRange(0, 0);
  waiting->setTextVisible(false);
  waiting->setFixedHeight(4);
  layout->addWidget(waiting);
  // Spawned on the box's own scope, not the window's, because the flow keeps a raw pointer to the
  // box. The busy bar is already in the layout, so the flow can replace it whenever it runs.
  flows->spawn(fillPresetWarning(box, flows, &scope), "isPresetPassword");
  return box;
}

QWidget* loadPowered(WindowScope& scope) {
  // Null means no line at all, and the caller tests for it before adding the widget.
  if (bindOf(scope).mainGetBuildinOption("hide-powered-by-me") == "Y") return nullptr;
  WindowScope* s = &scope;
  auto* link = new LinkLabel(translateUi(scope, "powered_by_me"), [s] { launchUrl(*s, kHomePage); });
  link->setObjectName("poweredBy");
  QFont f = link->font();
  f.setPixelSize(9);
  link->setFont(f);
  return link;
}

DesktopHomePage::DesktopHomePage(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(scope, "home page") {
  setObjectName("desktopHomePage");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The flag goes into the scope before the views that look it up are built.
  scope.locator().put(svcStopped_, kStopServiceTag);
  if (!scope.locator().isRegistered<IncomingOnlyHomeSize>())
    scope.locator().put(std::make_shared<IncomingOnlyHomeSize>());
  // Needs layout_ and the locator entries above: build() adds its content to that layout, and the
  // incoming-only column reads its size record later.
  build();
  // The tick runs now and then every second, as flows of this page.
  Clock& clock = flows_->clock();
  // Posted with no delay, so the first tick starts from the clock after construction and not in
  // the middle of it.
  clock.post(std::chrono::milliseconds(0), [this] { flows_->spawn(tick(), "home tick"); });
  updateTimer_ = clock.periodic(std::chrono::seconds(1), [this] { flows_->spawn(tick(), "home tick"); });
  // Also postponed because updateWindowSize does nothing while the left column is invisible, as it
  // still is inside the constructor.
  if (bindOf(scope).isIncomingOnly()) clock.post(std::chrono::milliseconds(0), [this] { updateWindowSize(); });
  if (auto state = scope.locator().tryFind<StateGlobal>())
    subs_.push_back(state->updateUrl.listen([this](const std::string&) { buildHelpCards(); }));
  // Filtering on the application delivers activation changes, which are sent to the application
  // object and not to this widget. It also means eventFilter sees events for every object on this
  // thread, so it must stay cheap.
  qApp->installEventFilter(this);
}

DesktopHomePage::~DesktopHomePage() {
  // Closed before anything else is taken down, since the ticks and delayed callbacks use this
  // page's members.
  flows_->close();
  qApp->removeEventFilter(this);
  removeIfOwn<Observable<bool>>(scope_.locator(), svcStopped_.get(), kStopServiceTag);
  updateTimer_.cancel();
}

void DesktopHomePage::rebuild() {
  // The cheap path keeps the widgets and replaces just the help card. A null content_ forces a
  // full build even if the edition is the same.
  if (homeEditionOf(bindOf(scope_).mainGetAppNameSync()) != edition_ || !content_) {
    build();
    return;
  }
  buildHelpCards();
}

void DesktopHomePage::build() {
  // Hidden at once so old and new content don't show together, and deleted later because a handler
  // inside the old tree may be what led here.
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  // These point into the tree being discarded. The host and technician branches don't set them
  // again, so other methods rely on null to know that the standard parts are absent.
  leftPane_ = cards_ = refresh_ = edit_ = settings_ = nullptr;
  idField_ = passwordField_ = nullptr;
  connectionPage_ = nullptr;
  // Dropped before the new build adds its own, or callbacks from the previous build would keep
  // running and pile up with each rebuild.
  buildSubs_.clear();
  Corvidex& bind = bindOf(scope_);
  edition_ = homeEditionOf(bind.mainGetAppNameSync());
  if (edition_ == HomeEdition::host) {
    content_ = buildHostPage(scope_);
  } else if (edition_ == HomeEdition::technician) {
    content_ = buildTechnicianPage(scope_);
  } else {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(buildLeftPane());
    // An incoming-only client cannot connect outwards, so it gets no connection page and
    // connectionPage_ stays null.
    if (!bind.isIncomingOnly()) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::VLine);
      line->setFixedWidth(1);
      line->setStyleSheet("color: palette(mid);");
      h->addWidget(line);
      connectionPage_ = new ConnectionPage(scope_);
      h->addWidget(connectionPage_, 1);
    }
    WindowScope* s = &scope_;
    // block_ is shared with the activation check in eventFilter, which refreshes the same flag
    // this wrapper was built with.
    content_ = buildRemoteBlock(scope_, row, bind, block_, true, [s] { return canBeBlocked(bindOf(*s)); });
  }
  layout_->addWidget(content_);
}

QWidget* DesktopHomePage::buildLeftPane() {
  Corvidex& bind = bindOf(scope_);
  const bool incomingOnly = bind.isIncomingOnly();
  const bool outgoingOnly = bind.isOutgoingOnly();
  auto* pane = new QWidget;
  pane->setObjectName("homeLeftPane");
  // Incoming-only mode shows the pane alone, so it is wider there: 280 against 200 beside the
  // connection page.
  pane->setFixedWidth(incomingOnly ? 280 : 200);
  auto* outer = new QVBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroller = new QScrollArea;
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  inner->setObjectName("leftPaneColumn");
  // Points at the column inside the scroll area, not at the returned pane. updateWindowSize needs
  // the full height of the content, which the scroll area's own size hint would not give.
  leftPane_ = inner;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 12, 12, 12);
  column->setSpacing(10);
  if (!outgoingOnly) column->addWidget(buildPresetPasswordWarning(scope_));
  if (bind.isCustomClient())
    if (QWidget* powered = loadPowered(scope_)) column->addWidget(powered, 0, Qt::AlignHCenter);
  if (QWidget* logo = loadLogo()) column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addWidget(buildTip());
  if (!outgoingOnly) {
    column->addWidget(buildIDBoard());
    column->addWidget(buildPasswordBoard());
  }
  cards_ = new QWidget;
  cards_->setObjectName("helpCards");
  auto* cardLayout = new QVBoxLayout(cards_);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(cards_);
  // Has to follow the creation of cards_ and its layout, as buildHelpCards returns early without
  // the first and uses the second.
  buildHelpCards();
  if (incomingOnly) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    // The status widget is this page's child: it calls while the page lives.
    column->addWidget(new OnlineStatusWidget(scope_, [this] { scheduleWindowSize(); }));
  }
  column->addStretch(1);
  scroller->setWidget(inner);
  outer->addWidget(scroller, 1);
  if (outgoingOnly) {
    WindowScope* s = &scope_;
    // Placed below the scroll area so it stays in view. Outgoing-only mode has no ID board, which
    // otherwise supplies settings_, so one build assigns that pointer once.
    settings_ = new GlyphButton(HomeGlyph::settings, 20, [s] { switch2page(*s, SettingsTabKey::general); });
    settings_->setObjectName("outgoingSettings");
    outer->addWidget(settings_, 0, Qt::AlignLeft | Qt::AlignBottom);
  }
  return pane;
}

QWidget* DesktopHomePage::buildTip() {
  const bool outgoingOnly = bindOf(scope_).isOutgoingOnly();
  auto* tip = new QWidget;
  tip->setObjectName("homeTip");
  auto* column = new QVBoxLayout(tip);
  column->setContentsMargins(0, 0, 0, 0);
  if (!outgoingOnly) {
    auto* title = plain(QString(), "tipTitle");
    followUiText(scope_, title, "Your Desktop");
    QFont f = title->font();
    f.setPixelSize(19);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
  }
  auto* text = plain(QString(), "tipText");
  followUiText(scope_, text, outgoingOnly ? "outgoing_only_desk_tip" : "desk_tip");
  text->setWordWrap(true);
  QFont f = text->font();
  f.setPixelSize(12);
  text->setFont(f);
  column->addWidget(text);
  return tip;
}

QWidget* DesktopHomePage::buildIDBoard() {
  auto* content = new QWidget;
  content->setObjectName("idBoard");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  auto* idTitle = plain(QString());
  followUiText(scope_, idTitle, "ID");
  header->addWidget(idTitle);
  header->addStretch(1);
  WindowScope* s = &scope_;
  settings_ = new GlyphButton(HomeGlyph::moreVert, 20, [s] { DesktopTabPage::onAddSetting(*s); });
  settings_->setObjectName("idBoardSettings");
  followUiToolTip(scope_, settings_, "Settings");
  header->addWidget(settings_);
  column->addLayout(header);
  idField_ = readOnlyField("myIdField");
  idField_->installEventFilter(this);
  column->addWidget(idField_);
  if (ServerModel* m = serverModelOf(scope_)) {
    // Shows the present ID first; the subscription then covers later changes, such as those
    // following fetchID in the tick.
    idField_->setText(QString::fromStdString(m->serverId()));
    buildSubs_.push_back(m->serverId.listen([this](const std::string& id) {
      if (idField_) idField_->setText(QString::fromStdString(id));
    }));
  }
  return accentBoard(content);
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  auto* content = new QWidget;
  content->setObjectName("passwordBoard");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* passwordTitle = plain(QString());
  followUiText(scope_, passwordTitle, "One-time Password");
  column->addWidget(passwordTitle);
  auto* row = new QHBoxLayout;
  passwordField_ = readOnlyField("oneTimePasswordField");
  passwordField_->installEventFilter(this);
  row->addWidget(passwordField_, 1);
  WindowScope* s = &scope_;
  auto* spin = new GlyphIcon(HomeGlyph::refresh, 22);
  // The callbacks capture the window scope instead of this page, so a requested password change
  // can finish even if the page is rebuilt or closed meanwhile.
  refresh_ = new AnimatedRotationWidget(
      scope_.clock(),
      [s] {
        Corvidex& bind = bindOf(*s);
        // The new password reaches the field through the server model.
        s->spawn(
            [](WindowScope* sc, CoreFuture<void> call) -> QCoro::Task<> {
              co_await call;
              if (ServerModel* m = serverModelOf(*sc)) co_await m->updatePasswordModel();
            }(s, bind.mainUpdateTemporaryPassword()),
            "mainUpdateTemporaryPassword");
      },
      spin, [spin](bool on) { spin->setHighlighted(on); });
  refresh_->setObjectName("refreshPassword");
  followUiToolTip(scope_, refresh_, "Refresh Password");
  row->addWidget(refresh_);
  // Changing the password opens the safety settings, so the button is left out, and edit_ stays
  // null, when settings are disabled.
  if (!bindOf(scope_).isDisableSettings()) {
    edit_ = new GlyphButton(HomeGlyph::edit, 22, [s] { switch2page(*s, SettingsTabKey::safety); });
    edit_->setObjectName("changePassword");
    followUiToolTip(scope_, edit_, "Change Password");
    row->addWidget(edit_);
  }
  column->addLayout(row);
  if (ServerModel* m = serverModelOf(scope_)) {
    // The new value is ignored because refreshPasswordActions reads the password and both modes
    // from the model again. The model signal uses the field as its context object, so that
    // connection ends when the field is destroyed.
    auto refresh = [this](const std::string&) { refreshPasswordActions(); };
    buildSubs_.push_back(m->serverPasswd.listen(refresh));
    // The approve mode and verification method change with the model's notice.
    connect(m, &ServerModel::changed, passwordField_, [this] { refreshPasswordActions(); });
  }
  // Sets the initial text and button state; without it they would wait for the first change in the
  // model.
  refreshPasswordActions();
  return accentBoard(content);
}

void DesktopHomePage::refreshPasswordActions() {
  ServerModel* m = serverModelOf(scope_);
  if (!passwordField_) return;
  passwordField_->setText(m ? QString::fromStdString(m->serverPasswd()) : QString());
  // Refreshing makes sense only for a one-time password. With approve mode "click", with
  // "use-permanent-password", or with no model, the button is hidden, which also turns off copying
  // in eventFilter.
  const bool oneTime = m && m->approveMode() != "click" && m->verificationMethod() != "use-permanent-password";
  if (refresh_) refresh_->setVisible(oneTime);
}

void DesktopHomePage::copyField(QLineEdit* field) {
  QGuiApplication::clipboard()->setText(field->text());
  showToast(scope_, translateUi(scope_, "Copied").toStdString());
}

bool DesktopHomePage::eventFilter(QObject* watched, QEvent* e) {
  // The fields also have this filter installed directly, but the application-wide one runs first
  // and returning true stops the event there, so one double-click copies once.
  if (e->type() == QEvent::MouseButtonDblClick) {
    if (idField_ && watched == idField_) {
      copyField(idField_);
      return true;
    }
    if (passwordField_ && watched == passwordField_) {
      // isVisibleTo asks whether the button itself is hidden, regardless of whether its ancestors
      // are on screen. The event is consumed even when nothing is copied, so the line edit doesn't
      // select a word.
      if (refresh_ && refresh_->isVisibleTo(refresh_->parentWidget())) copyField(passwordField_);
      return true;
    }
  }
  // Coming back to the application rechecks the block state, which may have changed while another
  // one was in front.
  if (e->type() == QEvent::ApplicationStateChange && QGuiApplication::applicationState() == Qt::ApplicationActive) {
    WindowScope* s = &scope_;
    scope_.spawn(shouldBeBlocked(scope_, bindOf(scope_), block_, [s] { return canBeBlocked(bindOf(*s)); }),
                 "shouldBeBlocked");
  }
  return QWidget::eventFilter(watched, e);
}

void DesktopHomePage::buildHelpCards() {
  // Null in the host and technician editions, where the tick and the update listener still call
  // this.
  if (!cards_) return;
  auto* layout = cards_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion is deferred because the close button of the present card calls this method from
      // its own click handler. Hiding keeps the old card from showing until then.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  Corvidex& bind = bindOf(scope_);
  auto state = scope_.locator().tryFind<StateGlobal>();
  const std::string updateUrl = state ? state->updateUrl() : std::string();
  WindowScope* s = &scope_;
  QWidget* card = nullptr;
  // The branches form a priority list and at most one card results: update, core error, install,
  // upgrade, then the Quit button. Closing the update card sets isCardClosed_, so the next build
  // falls through to whichever later case applies.
  if (!bind.isCustomClient() && !updateUrl.empty() && !isCardClosed_ &&
      bind.mainUriPrefixSync().find("corvidex") != std::string::npos) {
    // For version 1.2.3 the tip ends in " (1.2.3)." and the same string completes the changelog
    // link.
    const std::string version = bind.mainGetNewVersion();
    const std::string text = translateUi(scope_, "new-version-of-{" + bind.mainGetAppNameSync() + "}-tip").toStdString() +
                             " (" + version + ").";
    // An installed copy updates itself from updateUrl, captured by value so a later change of the
    // state can't alter a card already shown. A copy that isn't installed is sent to the download
    // page instead.
    if (bind.mainIsInstalled())
      card = buildInstallCard("Status", text, "Update", [s, updateUrl] { s->spawn(handleUpdate(*s, updateUrl), "update"); }, true,
                              "Changelog", kChangelogBase + version);
    else
      card = buildInstallCard("Status", text, "Download", [s] { launchUrl(*s, kDownloadPage); }, true);
  } else if (!systemError_.empty()) {
    // Empty title and button strings leave those parts out, so the error appears as text alone.
    card = buildInstallCard("", systemError_, "", {});
  } else if (!bind.isDisableInstallation() && !bind.mainIsInstalled()) {
    card = buildInstallCard("", bind.isOutgoingOnly() ? "" : "install_tip", "Install",
                            [s] { s->spawn(closeWindowsThen(s, true), "install"); });
  } else if (!bind.isDisableInstallation() && bind.mainIsInstalledLowerVersion()) {
    card = buildInstallCard("Status", "Your installation is lower version.", "Click to upgrade",
                            [s] { s->spawn(closeWindowsThen(s, false), "upgrade"); });
  } else if (bind.isIncomingOnly()) {
    auto* quit = new QPushButton(translateUi(scope_, "Quit"));
    quit->setObjectName("quitButton");
    QObject::connect(quit, &QPushButton::clicked, [] {
      // quit() asks the event loop to finish; exit(0) then ends the process without returning to
      // that loop.
      QApplication::quit();
      std::exit(0);
    });
    auto* holder = new QWidget;
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    h->addWidget(quit);
    card = holder;
  }
  if (card) layout->addWidget(card);
  // A different card changes the column's height, so the window is measured again when its size
  // follows the column.
  if (bind.isIncomingOnly() && isInHomePage(scope_)) scheduleWindowSize();
}

QWidget* DesktopHomePage::buildInstallCard(const std::string& title, const std::string& content,
                                           const std::string& button, std::function<void()> action, bool closeButton,
                                           const std::string& help, const std::string& link) {
  auto* card = new QWidget;
  card->setObjectName("helpCard");
  // Returns an empty, unstyled widget rather than null, so the caller can add it as usual and
  // nothing is drawn.
  if (bindOf(scope_).mainGetBuildinOption("hide-help-cards") == "Y") return card;
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(
      "QWidget#helpCard{background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #E242BC, stop:1 #F4727C);"
      " border-radius: 6px;} QWidget#helpCard QLabel{color: white;}");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  if (!title.empty()) {
    auto* t = plain(translateUi(scope_, title), "cardTitle");
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    t->setAlignment(Qt::AlignCenter);
    column->addWidget(t);
  }
  if (!content.empty()) {
    auto* t = plain(translateUi(scope_, content), "cardText");
    t->setWordWrap(true);
    column->addWidget(t);
  }
  if (!button.empty()) column->addWidget(new FixedWidthButton(action, button), 0, Qt::AlignHCenter);
  if (!help.empty()) {
    WindowScope* s = &scope_;
    auto* h = new LinkLabel(translateUi(scope_, help), [s, link] { launchUrl(*s, link); });
    h->setObjectName("cardHelp");
    column->addWidget(h, 0, Qt::AlignHCenter);
  }
  if (closeButton) {
    // The card goes with deleteLater, after this handler.
    auto* close = new GlyphButton(HomeGlyph::close, 16, [this] {
      isCardClosed_ = true;
      buildHelpCards();
    });
    close->setObjectName("cardClose");
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(close);
    // Inserted at index 0 because the other parts are already in the column; appending would put
    // the close button at the bottom.
    column->insertLayout(0, top);
  }
  return card;
}

QWidget* DesktopHomePage::loadLogo() {
  // Brightness is judged from the current palette: window lightness below 128 of 255 counts as
  // dark. Each value has its own cache entry, so a theme change followed by a rebuild can pick
  // another file.
  const bool dark = palette().window().color().lightness() < 128;
  auto it = logoFor_.find(dark);
  if (it == logoFor_.end()) {
    std::optional<QString> found;
    // The theme's own picture is tried before the common one, and the first existing file wins. If
    // neither exists the empty result is cached too, so later builds don't look on disk again.
    const char* candidates[] = {dark ? "assets/logo_dark.png" : "assets/logo_light.png", "assets/logo.png"};
    for (const char* candidate : candidates) {
      if (QFile::exists(assetPath(candidate))) {
        found = assetPath(candidate);
        break;
      }
    }
    it = logoFor_.emplace(dark, found).first;
  }
  if (!it->second) return nullptr;
  // Read as the picture it is named for: asking every image plugin what the file holds would
  // load each of them first. Another kind of file under that name is still read.
  QImageReader reader(*it->second, "png");
  reader.setAutoDetectImageFormat(false);
  QImage decoded = reader.read();
  // The second load lets Qt detect the format itself. The picture is then fitted into 168 by 60
  // with its proportions kept: one of 300 by 60 shrinks to about 168 by 33, and a smaller one is
  // enlarged.
  QPixmap image = decoded.isNull() ? QPixmap(*it->second) : QPixmap::fromImage(std::move(decoded));
  auto* logo = new QLabel;
  logo->setObjectName("homeLogo");
  // At most 300 by 60, and never wider than the pane.
  if (!image.isNull()) logo->setPixmap(image.scaled(QSize(168, 60), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return logo;
}

// Each wait is tied to the page's scope, so closing the page ends the flow there and the members
// used afterwards are still alive. The ID result isn't used here; it reaches the field through the
// serverId subscription.
QCoro::Task<> DesktopHomePage::tick() {
  WindowScope* s = &scope_;
  Scope& flows = *flows_;
  if (ServerModel* m = serverModelOf(*s)) co_await guardedBy(flows, m->fetchID());
  const std::string error = co_await guardedCall(flows, bindOf(*s).mainGetError());
  // Comparing first avoids replacing the card every second, which would disturb a user about to
  // click it.
  if (error != systemError_) {
    systemError_ = error;
    buildHelpCards();
  }
  const bool stopped = co_await guardedBy(flows, s->get<Options>().mainGetBoolOption("stop-service"));
  if (stopped != svcStopped_->value()) {
    // Set before the cards are rebuilt, so everything looking up the shared flag already sees the
    // new value.
    svcStopped_->set(stopped);
    buildHelpCards();
  }
}

void DesktopHomePage::scheduleWindowSize() {
  // The delay gives the layout time to settle before it is measured. The tab is checked when the
  // timer fires, since the user may have left the home tab in those 300 ms. Several pending calls
  // do little harm: once the size is stored, the later ones find it equal and stop.
  flows_->clock().post(std::chrono::milliseconds(300), [this] {
    if (isInHomePage(scope_)) updateWindowSize();
  });
}

void DesktopHomePage::updateWindowSize() {
  if (!leftPane_ || !leftPane_->isVisible()) return;
  auto stored = scope_.locator().tryFind<IncomingOnlyHomeSize>();
  if (!stored) return;
  const QSize size = leftPane_->sizeHint();
  if (size == stored->imcomingOnlyHomeSize) return;
  // Stored before the resize is requested, because getIncomingOnlyHomeSize reads this record. A
  // column of 280 by 420 thus leads to a window of 291 by 458, and the equality test above keeps
  // the same size from being requested twice.
  stored->imcomingOnlyHomeSize = size;
  if (auto wm = scope_.locator().tryFind<WindowManager>())
    scope_.spawn(wm->setSize(QSizeF(getIncomingOnlyHomeSize(scope_))), "setSize");
}

}  // namespace zr
