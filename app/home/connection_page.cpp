/*
 * Lets the user type or pick a peer ID and starts a connection of the chosen kind to it. Text
 * edits, focus changes and the loader's state steps all end in refreshOptions, which shows or
 * hides the popup from options_; only onTextChanged recomputes options_. Enter, the button and the
 * menu entries meet in onConnect, which reads the ID at that moment. The lookup of the last ID and
 * the menu run in flows_, which the destructor closes before it takes back the listener, the event
 * filter and the locator entries that the constructor registered.
 */
#include "home/connection_page.h"

#include "home/all_peers_loader.h"
#include "foundation/async/async.h"
#include "home/autocomplete_view.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/home_pages.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/multiwindow/connect.h"
#include "home/online_status.h"
#include "foundation/state/state_global.h"
#include "foundation/util/id_format.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The future goes in as a parameter and not as a capture: parameters are moved into the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}


QWidget* divider(bool vertical = false) {
  auto* line = new QFrame;
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet("color: palette(mid);");
  return line;
}

// A flow of the page's scope.
QCoro::Task<> fillLastRemoteId(ConnectionPage* page, Scope* flows, WindowScope* scope) {
  std::string last;
  try {
    last = co_await guardedCall(*flows, scope->get<PlatformFFI>().bind().mainGetLastRemoteId());
  } catch (const ScopeClosed&) {
    // A closed scope means that the page is going away, so the flow ends with the exception
    // instead of being treated like a failed call; page is not touched after it.
    throw;
  } catch (const std::exception&) {
    co_return;  // the field stays empty
  }
  if (last.empty()) co_return;
  // Both sides are compared without grouping, and an ID that is already there is not set again,
  // which spares a needless text change.
  if (trimID(QString::fromStdString(last)) == page->idController().id()) co_return;
  page->idController().setId(QString::fromStdString(last));
}

// The connection kinds' entries close the menu when chosen.
std::shared_ptr<MenuEntryBase> kindEntry(QString label, std::function<void()> proc) {
  auto b = std::make_shared<MenuEntryButton>();
  // Captures the label by value, since the builder can run after kindEntry has returned.
  b->childBuilder = [label](const TextStyle& style) {
    auto* l = new QLabel(label);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QString("color: %1;").arg(style.color.name()));
    return l;
  };
  b->proc = std::move(proc);
  b->dismissOnClicked = true;
  return b;
}

}  // namespace

MoreButton::MoreButton(QWidget* parent) : QWidget(parent) {
  setObjectName("connectMore");
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void MoreButton::setTurned(bool turned) {
  // The listener on menuOpen_ may report the same value again; a repaint happens only on a real
  // change.
  if (turned == turned_) return;
  turned_ = turned;
  update();
}

void MoreButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  // The origin was moved to the centre, so half a turn leaves the chevron in place and makes it
  // point up.
  if (turned_) p.rotate(180);
  QPainterPath chevron;
  chevron.moveTo(-5, -2);
  chevron.lineTo(0, 3);
  chevron.lineTo(5, -2);
  p.setPen(QPen(palette().windowText().color(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(chevron);
}

void MoreButton::mousePressEvent(QMouseEvent* e) {
  // Remembers where the press was, in screen coordinates, so that the menu opens there even if the
  // pointer moves before the release.
  if (e->button() == Qt::LeftButton) pressedAt_ = e->globalPosition().toPoint();
}

void MoreButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick(pressedAt_);
}

ConnectionPage::ConnectionPage(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), loader_(std::make_unique<AllPeersLoader>(scope)),
      flows_(scope, "connection page") {
  setObjectName("connectionPage");
  setFocusPolicy(Qt::ClickFocus);
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  // Without a PlatformFFI or its binding the page counts as not restricted to outgoing
  // connections, and the status row is built.
  const bool outgoingOnly = ffi && ffi->hasBind() && ffi->bind().isOutgoingOnly();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* box = new QFrame;
  box->setObjectName("remoteIdBox");
  box->setFrameShape(QFrame::StyledPanel);
  box->setFixedWidth(360);
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(16, 16, 16, 16);
  auto* title = new QHBoxLayout;
  auto* titleText = new QLabel;
  followUiText(scope, titleText, "Control Remote Desktop");
  titleText->setObjectName("connectionPageTitle");
  titleText->setTextFormat(Qt::PlainText);
  QFont tf = titleText->font();
  tf.setPixelSize(19);
  titleText->setFont(tf);
  title->addWidget(titleText);
  auto* help = new QLabel("?");
  help->setObjectName("idInputHelp");
  followUiToolTip(scope, help, "id_input_tip");
  help->setStyleSheet("color: grey; border: 1px solid grey; border-radius: 8px; padding: 0 4px;");
  title->addWidget(help);
  title->addStretch(1);
  boxColumn->addLayout(title);

  field_ = new QLineEdit;
  field_->setObjectName("remoteIdField");
  QFont ff("WorkSans");
  ff.setPixelSize(22);
  field_->setFont(ff);
  followUiText(scope, field_, "Enter Remote ID", [](QWidget* w, const QString& text) {
    auto* f = static_cast<QLineEdit*>(w);
    // The callback can run while the field has the focus; the placeholder must then stay empty, as
    // onFocusChanged leaves it.
    f->setPlaceholderText(f->hasFocus() ? QString() : text);
  });
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
  idController_ = new IDTextEditingController(field_);
  boxColumn->addWidget(field_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  connect_ = new QPushButton;
  followUiText(scope, connect_, "Connect");
  connect_->setObjectName("connectButton");
  connect_->setMinimumWidth(88);
  buttons->addWidget(connect_);
  more_ = new MoreButton;
  buttons->addWidget(more_);
  boxColumn->addLayout(buttons);

  auto* boxRow = new QHBoxLayout;
  boxRow->setContentsMargins(22, 22, 22, 22);
  boxRow->addWidget(box);
  boxRow->addStretch(1);
  column->addLayout(boxRow);
  column->addWidget(divider());
  // The peer tabs alone have a stretch factor, so they take the height that the other rows leave.
  column->addWidget(buildPeerTabPage(scope), 1);
  if (!outgoingOnly) {
    column->addWidget(divider());
    status_ = new OnlineStatusWidget(scope);
    column->addWidget(status_);
  }

  QObject::connect(connect_, &QPushButton::clicked, this, [this] { onConnect(); });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  // After the controller has regrouped the digits; also for texts put in by code.
  QObject::connect(field_, &QLineEdit::textChanged, this, [this] { onTextChanged(); }, Qt::QueuedConnection);
  more_->onClick = [this](QPoint at) { openMenu(at); };
  subs_.push_back(menuOpen_.listen([this](const bool& open) { more_->setTurned(open); }));

  // The start.
  loader_->init([this](std::function<void()> step) { setState(std::move(step)); });
  field_->installEventFilter(this);
  // The last ID is only fetched for an empty field, so a text that is already there is kept. The
  // flow starts from the event loop, after the constructor has finished.
  if (field_->text().isEmpty()) {
    WindowScope* s = &scope;
    flows_->clock().post(std::chrono::milliseconds(0), [this, s] {
      flows_->spawn(fillLastRemoteId(this, &flows_.get(), s), "mainGetLastRemoteId");
    });
  }
  // Non-owning: the page takes both registrations away before the field goes.
  scope.locator().put(std::shared_ptr<IDTextEditingController>(std::shared_ptr<void>(), idController_));
  scope.locator().put(std::shared_ptr<QLineEdit>(std::shared_ptr<void>(), field_));
  if (auto wm = scope.locator().tryFind<WindowManager>()) {
    wm->addListener(this);
    // Remembered so that the destructor only takes away a listener that was really added.
    listening_ = true;
  }
  // The popup is a child of the window's root widget, so it can reach beyond the page's own area.
  // Without a root widget there is no popup, and refreshOptions and placePopup do nothing.
  if (QWidget* w = scope.rootWidget()) popup_ = new AutocompletePopup(scope, w);
}

ConnectionPage::~ConnectionPage() {
  // Comes first, because the flows in this scope hold a pointer to the page and must end before
  // its parts are taken down.
  flows_->close();
  if (listening_)
    if (auto wm = scope_.locator().tryFind<WindowManager>()) wm->removeListener(this);
  loader_->clear();
  // From here on, a focus change of the field during the teardown no longer reaches
  // onFocusChanged.
  field_->removeEventFilter(this);
  removeIfOwn<IDTextEditingController>(scope_.locator(), idController_);
  removeIfOwn<QLineEdit>(scope_.locator(), field_);
  // Not a child of the page, so it would outlive the page in the root widget and keep callbacks
  // into it.
  delete popup_.data();
}

std::vector<std::pair<std::string, ConnectKind>> ConnectionPage::menuKinds() {
  // The order is that of the menu, and each entry sets one flag. The strings are translation keys,
  // and showConnectMenu compares one of them with "Terminal", so a renamed key must change there
  // too.
  return {{"Transfer file", {.isFileTransfer = true}},
          {"View camera", {.isViewCamera = true}},
          {"Terminal", {.isTerminal = true}},
          {"TCP tunneling", {.isTcpTunneling = true}}};
}

void ConnectionPage::onConnect(ConnectKind kind) {
  // Read when the connection starts, not when the menu opens. An empty field is not filtered out
  // here; the empty ID goes on to zr::connect.
  const std::string id = idController_->id().toStdString();
  ConnectOptions o;
  o.isFileTransfer = kind.isFileTransfer;
  o.isViewCamera = kind.isViewCamera;
  o.isTerminal = kind.isTerminal;
  o.isTcpTunneling = kind.isTcpTunneling;
  scope_.spawn(zr::connect(scope_, id, o, this), "connect");
}

QCoro::Task<> ConnectionPage::showConnectMenu(QPoint globalPos) {
  // The listener set up in the constructor turns the chevron up for as long as this is true.
  menuOpen_.set(true);
  // The menu is a child of the page: its entries act only while the page lives.
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  for (const auto& [key, kind] : ConnectionPage::menuKinds()) {
    QString label = translateUi(scope_, key);
    if (key == "Terminal") label += " (beta)";
    // The loop's pairs live in a temporary vector that ends with the loop, so the entry keeps its
    // own copy of the kind.
    const ConnectKind k = kind;
    entries.push_back(kindEntry(label, [this, k] { onConnect(k); }));
  }
  QWidget* w = window();
  auto items = buildMenu(entries, this, MenuConfig());
  // The point arrives in screen coordinates and is turned into those of the window, whose size
  // goes with it; the page's own coordinates would shift the menu.
  const RelativeRect where = RelativeRect::fromPoint(w->mapFromGlobal(globalPos), w->size());
  std::optional<double> elevation = 8;
  // The flow waits here while the menu is open; the line after it turns the chevron back.
  co_await guardedBy(*flows_, showMenu(this, where, std::move(items), elevation));
  menuOpen_.set(false);
}

void ConnectionPage::openMenu(QPoint globalPos) { flows_->spawn(showConnectMenu(globalPos), "connection kinds"); }

void ConnectionPage::choose(const PeerPtr& peer) {
  if (!peer) return;
  const QString id = QString::fromStdString(peer->id());
  // Going through setState also brings the list up to date with the new text while the field still
  // has the focus.
  setState([this, id] { idController_->setId(id); });
  // The page takes the focus, so that the list closes; Enter still connects from there.
  setFocus(Qt::OtherFocusReason);
  // Covers the case that the page did not get the focus; the field's focus-out is what hides the
  // list.
  if (field_->hasFocus()) field_->clearFocus();
}

void ConnectionPage::keyPressEvent(QKeyEvent* e) {
  // The page holds the focus after an option was chosen: Enter connects as it does in the field.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    onConnect();
    return e->accept();
  }
  QWidget::keyPressEvent(e);
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == field_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    onFocusChanged(e->type() == QEvent::FocusIn);
  // The filter only watches: the focus event still goes on to the field.
  return QWidget::eventFilter(watched, e);
}

void ConnectionPage::onFocusChanged(bool focused) {
  idInputFocused_.set(focused);
  field_->setPlaceholderText(focused ? QString() : translateUi(scope_, "Enter Remote ID"));
  if (focused) {
    // needLoad is false during a load and after it, so focusing the field again does not start a
    // second one.
    if (loader_->needLoad()) scope_.spawn(loader_->getAllPeers(), "getAllPeers");
    // After the press that gave the focus has placed the caret.
    flows_->clock().post(std::chrono::milliseconds(0), [this] { field_->selectAll(); });
  }
  // Losing the focus hides the popup; gaining it shows the options computed at the last text
  // change.
  refreshOptions();
}

void ConnectionPage::onTextChanged() {
  options_ = zr::autocompleteOptions(*loader_, field_->text());
  // Before the first load the options are a single placeholder with an empty ID, and there is
  // nothing to ask about it. Once peers have loaded, each change asks for the marks of the new
  // options.
  if (!(options_.size() == 1 && options_[0]->id().empty() && !loader_->isPeersLoaded())) loader_->queryOnlines(options_);
  refreshOptions();
}

void ConnectionPage::setState(std::function<void()> step) {
  // The step runs first because it changes the state that the options below are computed from.
  if (step) step();
  // A finished load or new online marks: the list follows the current text.
  if (field_->hasFocus() && !field_->text().isEmpty()) {
    onTextChanged();
    return;
  }
  refreshOptions();
}

void ConnectionPage::refreshOptions() {
  if (!popup_) return;
  // Both conditions are needed: options_ keeps its content when the focus leaves, and a focused
  // field may have nothing to offer.
  const bool show = field_->hasFocus() && !options_.empty();
  if (!show) {
    popup_->hide();
    return;
  }
  // The page deletes the popup before it goes.
  popup_->setOptions(*loader_, options_, [this](const PeerPtr& p) { choose(p); });
  placePopup();
  popup_->show();
  // The popup shares its parent with other widgets, so it must be lifted above them to be seen.
  popup_->raise();
}

void ConnectionPage::placePopup() {
  if (!popup_ || !popup_->parentWidget()) return;
  // The lower left corner of the field in the coordinates of the popup's parent. mapTo needs that
  // parent to be an ancestor of the field, so the page must sit inside the root widget.
  const QPoint at = field_->mapTo(popup_->parentWidget(), QPoint(0, field_->height()));
  popup_->move(at);
}

void ConnectionPage::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  // The popup is not a child of the page and does not move along with it, so it is placed again
  // here and after a resize.
  placePopup();
}

void ConnectionPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placePopup();
}

void ConnectionPage::onWindowEvent(const std::string& eventName) {
  if (eventName == "minimize") {
    isWindowMinimized_ = true;
  } else if (eventName == "maximize" || eventName == "restore") {
    // A minimised window missed the updates made meanwhile.
    if (isWindowMinimized_)
      if (QWidget* w = window()) {
        w->update();
        // findChildren goes down through all levels, so nested widgets are repainted as well.
        for (QWidget* child : w->findChildren<QWidget*>()) child->update();
      }
    isWindowMinimized_ = false;
  }
}

void ConnectionPage::onWindowEnterFullScreen() {
  if (auto state = scope_.locator().tryFind<StateGlobal>()) state->resizeEdgeSize.set(0);
}

void ConnectionPage::onWindowLeaveFullScreen() {
  // A window that comes back maximised keeps an edge of 0; any other gets 5 again.
  if (auto state = scope_.locator().tryFind<StateGlobal>()) state->resizeEdgeSize.set(state->isMaximized() ? 0 : 5);
}

void ConnectionPage::onWindowClose() {
  if (auto ffi = scope_.locator().tryFind<PlatformFFI>())
    spawnCall(scope_, ffi->bind().mainOnMainWindowClose(), "mainOnMainWindowClose");
}

}  // namespace zr
