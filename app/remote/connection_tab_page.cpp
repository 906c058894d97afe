/*
 * Runs the tabs of a remote desktop or camera window and answers the calls that other windows send
 * to it. The registration functions at the end bind a screen builder and a set of call names to
 * each window kind; the builder creates one tab state per window, and later calls find that state
 * through the window's registry. The state owns the tab controller jointly with the widgets, adds
 * and removes pages through it, and hears of selections and removals through two hooks. Connection
 * facts such as type, fingerprint and unread count live in registry entries tagged by the tab's
 * key, which must exist before a tab's header is built. Work that waits runs either on the
 * window's scope, when it must outlive the state, or on the state's own scope, when it touches
 * members.
 */
#include "remote/connection_tab_page.h"

#include "dialogs/tabs/action_icon.h"
#include "foundation/async/async.h"
#include "render/canvas_model.h"
#include "render/texture_model.h"
#include "input/input_model.h"
#include "dialogs/prompts/conn_end_note.h"
#include "remote/connection_text.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"
#include "dialogs/tabs/desktop_tab.h"
#include "session/ffi_model.h"
#include "session/adapters/ffi_touch_session.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/options/options.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "session/peer_info.h"
#include "remote/remote_log.h"
#include "foundation/util/text.h"
#include "remote/remote_page.h"
#include "remote/session_dialog_entries.h"
#include "remote/toolbar_buttons.h"
#include "render/remote_window_coords.h"
#include "session/remote_session.h"
#include "session/tab_window.h"
#include "foundation/services/window_services.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "remote/toolbar_state.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/ui/svg_image.h"
#include "foundation/ui/unread_badge.h"
#include "foundation/window/desktop_multi_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace zr {

namespace {

// A finished task for callbacks that do their work at once but have to return something to await.
QCoro::Task<> closedAll() { co_return; }

// With twenty tries, these give an emptied window about two seconds of waiting in total, plus the
// time its own calls take.
constexpr auto kCloseRetryDelay = std::chrono::milliseconds(100);
constexpr int kCloseRetries = 20;
constexpr auto kRaiseDelay = std::chrono::milliseconds(100);

// The noquote setting prints the string as it stands, without added quotes or escaped characters.
void logCall(const QString& line) { qCDebug(lcRemote).noquote() << line; }

// The desktop-windows picture of every tab, filled or outlined.
QIcon desktopIcon(bool filled) {
  QPixmap pm(36, 36);
  // A new pixmap has undefined content, so it must be cleared before the first shape is painted.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(Qt::black, 3);
  p.setPen(pen);
  p.setBrush(filled ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(QRectF(4, 6, 28, 19), 2, 2);
  // The outlined variant had no brush for the screen; the stand and foot are solid in both
  // variants, so the brush is set again here.
  p.setBrush(Qt::black);
  p.drawRect(QRectF(14, 27, 8, 3));
  p.drawRect(QRectF(10, 30, 16, 2));
  return QIcon(pm);
}

// The optional integer of a parameter.
std::optional<int> optInt(const Json& p, const char* key) {
  // A missing key, a text such as "1" and a fraction such as 1.5 all give nullopt, so callers
  // treat a wrong type like an absent parameter.
  auto it = p.find(key);
  if (it == p.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}
// A session id that another window made: a valid UUID, lower case.
std::optional<Uuid> sessionIdParam(const Json& p) {
  // An absent parameter gives nullopt, which is a normal case. Text that is present goes to the
  // parser in lower case, so a UUID written in capitals is compared and stored in one form.
  auto text = optText(p, "session_id");
  if (!text) return std::nullopt;
  return Uuid::parse(QString::fromStdString(*text).toLower().toStdString());
}

// Closes the right-click menu a widget is in.
void closeRightMenu(QWidget* inside) {
  // Climbs from the widget itself to the first ancestor with the overlay's name, and does nothing
  // for null or outside a menu. The deletion is deferred because callers are often handlers of an
  // entry inside that same overlay, which must be able to return first.
  for (QWidget* w = inside; w; w = w->parentWidget())
    if (w->objectName() == "rightMenuOverlay") return w->deleteLater();
}

// A tab's header: icon, connection picture with its tooltip, label and unread badge.
class TabHeader : public QWidget {
public:
  // Looks up the key's registry entries once, here, and subscribes to the ones it finds. An entry
  // created after the header would not be followed, which is why the tab's connection type has to
  // be set up before the tab is added.
  TabHeader(WindowScope& scope, std::string key, QWidget* icon, QWidget* label) : scope_(scope), key_(std::move(key)) {
    setObjectName("remoteTabHeader");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    if (icon) row->addWidget(icon);
    // A placeholder, so that picture_ is never null; refresh() at the end of the constructor hides
    // it or swaps in the right asset.
    picture_ = new SvgImage(connectionIconAsset("secure", ""), QSize(18, 18), std::nullopt, this);
    picture_->setObjectName("connectionPicture");
    row->addWidget(picture_);
    if (label) row->addWidget(label);
    auto& l = scope.locator();
    // Stays null when the key has no unread counter, and the badge is then built without one.
    Observable<int>* unread = nullptr;
    if (auto h = l.tryFind<UnreadChatCountState::Holder>(UnreadChatCountState::tag(key_))) unread = &h->value;
    // The badge sits in a holder of its own: the badge hides itself at 0, the holder until the connection is known.
    badge_ = new QWidget(this);
    badge_->setObjectName("unreadBadgeHolder");
    auto* holder = new QHBoxLayout(badge_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(unreadMessageCountBuilder(unread));
    row->addWidget(badge_);
    if (auto type = l.tryFind<ConnectionType>(ConnectionTypeState::tag(key_))) {
      type_ = type;
      // One handler serves all three values because refresh() reads them afresh and does not
      // depend on which of them changed.
      auto again = [this](const std::string&) { refresh(); };
      subs_.push_back(type->secure.listen(again));
      subs_.push_back(type->direct.listen(again));
      subs_.push_back(type->stream_type.listen(again));
    }
    if (auto h = l.tryFind<FingerprintState::Holder>(FingerprintState::tag(key_)))
      subs_.push_back(h->value.listen([this](const std::string&) { refresh(); }));
    // Sets the first look from the present values, since the subscriptions above only serve later
    // changes.
    refresh();
  }

  void refresh() {
    // The lock fails once the registry has dropped the type on tab removal, so a header that lives
    // a little longer falls back to icon and label.
    auto type = type_.lock();
    if (!type || !type->isValid()) {
      // Icon and label only until the connection type is known.
      picture_->hide();
      badge_->hide();
      return;
    }
    badge_->show();
    const QString asset = connectionIconAsset(type->secure(), type->direct());
    // Several changes can lead to the same asset, so the picture is rebuilt only when the path
    // differs. The new one takes the old one's place in the layout, which keeps the order of icon,
    // picture, label and badge.
    if (picture_->path() != asset) {
      auto* next = new SvgImage(asset, QSize(18, 18), std::nullopt, this);
      next->setObjectName("connectionPicture");
      delete static_cast<QHBoxLayout*>(layout())->replaceWidget(picture_, next);  // the old item is ours
      picture_->deleteLater();
      picture_ = next;
    }
    std::string fingerprint;
    // Looked up on each refresh rather than kept, so the tooltip works with an empty text while
    // there is no fingerprint entry.
    if (auto h = scope_.locator().tryFind<FingerprintState::Holder>(FingerprintState::tag(key_)))
      fingerprint = h->value();
    picture_->setToolTip(getConnectionText(scope_, type->secure() == "secure", type->direct().empty(),
                                           type->stream_type()) +
                         "\n" + translateUi(scope_, "Fingerprint") + ":\n" + fingerprintTooltipLines(fingerprint));
    picture_->show();
  }

private:
  WindowScope& scope_;
  std::string key_;
  SvgImage* picture_;
  QWidget* badge_;
  // Weak, so that the header does not keep a connection type alive after its tab has been removed.
  std::weak_ptr<ConnectionType> type_;
  // The handlers capture this, so the subscriptions are members and last no longer than the
  // header.
  std::vector<Subscription> subs_;
};

// The hint at the end of the tab bar while the selected session holds the pointer.
class RelativeMouseModeHint : public QWidget {
public:
  // Visibility depends on two sources, the selected tab and the per-key pointer flags, so both
  // trigger the same refresh. The controller is held by shared pointer because refresh() may run
  // after the tab state has gone.
  RelativeMouseModeHint(WindowScope& scope, std::shared_ptr<DesktopTabController> controller)
      : scope_(scope), controller_(std::move(controller)) {
    setObjectName("relativeMouseModeHint");
    // Without this attribute a plain QWidget subclass does not paint the background and border of
    // its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#relativeMouseModeHint{background:#FFF3E0;border:1px solid #FB8C00;border-radius:6px;}"
        "QLabel{color:#E65100;}");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    auto* icon = new QLabel(QStringLiteral("\U0001F5B1"), this);
    row->addWidget(icon);
    auto* text = new QLabel(translateUi(scope, "rel-mouse-exit-{Ctrl+Alt}-tip"), this);
    // Keeps a translation from being read as rich text, whatever characters it contains.
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    connect(controller_.get(), &DesktopTabController::changed, this, [this] { refresh(); });
    if (auto state = scope.locator().tryFind<StateGlobal>())
      sub_ = state->relativeMouseModeState.listen([this](const auto&) { refresh(); });
    refresh();
  }

  void refresh() {
    const auto& s = controller_->state();
    bool show = false;
    // The index is tested at both ends before use, since an empty tab list has no valid selection.
    if (s.selected >= 0 && s.selected < int(s.tabs.size())) {
      const std::string& key = s.tabs[size_t(s.selected)].key;
      if (dynamic_cast<RemotePage*>(s.tabs[size_t(s.selected)].page.data()))
        if (auto state = scope_.locator().tryFind<StateGlobal>()) {
          const auto& flags = state->relativeMouseModeState();
          // A key without an entry counts as off. With flags of A on and B off, the hint shows
          // while A is selected and hides on a switch to B.
          auto it = flags.find(key);
          show = it != flags.end() && it->second;
        }
    }
    setVisible(show);
  }

private:
  WindowScope& scope_;
  std::shared_ptr<DesktopTabController> controller_;
  Subscription sub_;
};

// A tab's right-click menu. It stands in the window's overlay and may outlive the tab state
// (its scope is inside the state's) or close while an entry's flow awaits (its scope goes
// with it): its entries' flows run on its scope.
class TabMenuPopup : public PopupMenu {
public:
  TabMenuPopup(std::vector<PopupMenuEntry*> items, Scope& outer)
      : PopupMenu(std::move(items)), flows_(outer, "tab menu") {}
  // Entry flows start here rather than on the state's scope, so closing the menu alone is enough
  // to end their waits.
  Scope& flows() { return flows_; }

private:
  // Declared in the derived class, so it is destroyed before the PopupMenu part, and no flow on it
  // can resume in a half-destroyed menu.
  OwnedScope flows_;
};

// Flows of the menu: the window's call runs on to its end though the menu goes first.
QCoro::Task<> moveTabToNewWindow(WindowScope* scope, std::string text, TabMenuPopup* menu) {
  // The text is a parameter taken by value, so it lives in the coroutine's frame and not in the
  // entry's closure, which goes with the menu.
  std::optional<Json> arg = Json(text);
  // The request goes to window 0. The guard ties only the wait to the menu, so the last line is
  // reached only while the menu pointer is still good.
  auto moved = guardedBy(menu->flows(), scope->get<DesktopMultiWindow>().invokeMethod(0, "move_tab_to_new_window", std::move(arg)));
  co_await moved;
  closeRightMenu(menu);
}

QCoro::Task<> closeFromMenu(ConnectionTabPageState* state, std::string key, TabMenuPopup* menu) {
  auto asked = guardedBy(menu->flows(), state->closeTab(key));
  // False means the tab stayed open, and then the menu stays open too. Only a completed close
  // takes the menu away.
  const bool closed = co_await asked;
  if (closed) closeRightMenu(menu);
}

}  // namespace

bool isTechnicianEdition(WindowScope& scope) {
  // Answers false while the bridge is not there or not bound, so callers can ask at any time. The
  // answer affects tab labels and how an opening call is logged.
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  return ffi && ffi->hasBind() && ffi->bind().mainGetAppNameSync() == kTechnicianAppName;
}

// The order counts: the controller and the remote count go into the registry first, because pages,
// headers and close hooks look for them there. The first tab is added last, when all of this
// stands.
ConnectionTabPageState::ConnectionTabPageState(WindowScope& scope, nlohmann::ordered_json params,
                                               const SessionWindowTraits& traits)
    : scope_(scope), params_(std::move(params)), traits_(traits), flows_(scope, "remote tabs") {
  tabController_ = scope.locator().put(std::make_shared<DesktopTabController>(scope, traits_.tabType));
  RemoteCountState::init(scope.locator());
  // closeConnection closes a tab of this window.
  putTabCloseHooks(scope, tabController_);
  peerId_ = optText(params_, "id");
  const std::optional<QRectF> screenRect = parseParamScreenRect(params_);
  isScreenRectSet_ = screenRect.has_value();
  display_ = optInt(params_, "display");
  // Runs on the window's scope and takes the rectangle by itself, so it needs nothing of this
  // state after the constructor.
  scope.spawn(tryMoveToScreenAndSetFullscreen(scope, screenRect), "tryMoveToScreenAndSetFullscreen");
  // The controller may outlive the state: the state takes its hooks back when it goes.
  if (peerId_) {
    // Installed before the first tab is added, so that a selection made by that addition already
    // reaches onSelected().
    tabController_->onSelected = [this](const std::string& key) { onSelected(key); };
    // A throw would end the constructor and leave the window without tab state. Caught here, it
    // leaves an empty but working window that can still take later opening calls.
    try {
      addTab(params_);
    } catch (const std::exception& e) {
      qCDebug(lcRemote).noquote() << "The first tab could not be added: " + QString::fromStdString(exceptionText(e));
    }
    updateRemoteCount();
  }
  tabController_->onRemoved = [this](int, const std::string& key) { onRemoveId(key); };
}

ConnectionTabPageState::~ConnectionTabPageState() {
  tabController_->onSelected = nullptr;
  tabController_->onRemoved = nullptr;
}

ConnectionTabPageState* ConnectionTabPageState::of(WindowScope& scope) {
  // The registry keeps ownership and the caller gets a bare pointer, null before the screen has
  // been built. It should not be held across a wait without a guard.
  return scope.locator().tryFind<ConnectionTabPageState>().get();
}

int64_t ConnectionTabPageState::windowId() const { return tabWindowId(scope_, params_); }

RemotePage* ConnectionTabPageState::pageOf(const std::string& key) const {
  // Null also for a widget that is not a RemotePage, so each caller tests the result before using
  // the session behind it.
  return dynamic_cast<RemotePage*>(tabController_->widget(key));
}

// An empty id is ignored, a known id goes back to the controller without a new page, and only a
// new id gets state, page and tab. The peer id is the tab's key throughout, so one window holds
// one tab per peer.
void ConnectionTabPageState::addTab(const nlohmann::ordered_json& p) {
  const std::string id = optText(p, "id").value_or("");
  if (id.empty()) return;
  // An unusable session id fails the call before anything is added.
  const std::optional<Uuid> sessionId = sessionIdParam(p);
  if (tabController_->indexOf(id) >= 0) {
    // Only the key is filled in. No second page, toolbar state or session start is prepared for a
    // peer that already has a tab.
    TabInfo existing;
    existing.key = id;
    tabController_->add(std::move(existing));
    return;
  }
  // Has to come before the controller's add, because the tab's header looks for this entry while
  // it is being constructed. onRemoveId() takes it away again.
  ConnectionTypeState::init(scope_.locator(), id);
  RemotePageParams page;
  page.id = id;
  // Each page gets its own toolbar state, which the tab's right-click menu later reads and
  // switches through the page.
  page.toolbarState = std::make_shared<ToolbarState>(scope_);
  page.sessionId = sessionId;
  page.tabController = tabController_;
  page.start = startArgsFromParams(p, traits_.kind);
  if (traits_.camera) page.start.switchUuid.reset();  // a camera session takes a connection token instead
  page.camera = traits_.camera;
  TabInfo tab;
  tab.key = id;
  // A camera tab keeps the whole peer id; the label getter still makes the shown text.
  tab.label = traits_.camera ? QString::fromStdString(id) : remoteTabLabel(id, isTechnicianEdition(scope_));
  // Two pictures of the same shape, so that the selected tab stands out by its filled screen
  // alone.
  tab.selectedIcon = desktopIcon(true);
  tab.unselectedIcon = desktopIcon(false);
  tab.closable = true;
  // The tab's close needs the controller alone, which holds this button.
  tab.onTabCloseButton = [scope = &scope_, tabs = tabController_.get(), id] {
    scope->spawn(closeSessionTab(tabs, id), "close tab");
  };
  // The parameters are moved into the page and must not be read after this line. The tab carries
  // the page into the controller.
  tab.page = new RemotePage(scope_, std::move(page));
  tabController_->add(std::move(tab));
}

QCoro::Task<bool> ConnectionTabPageState::closeTab(std::string key) {
  // Hands on the shared flow directly and passes the controller, not this, so the close itself
  // does not depend on the state. The result tells whether the tab was closed.
  return closeSessionTab(tabController_.get(), std::move(key));
}

// Makes the session current in the bridge, retitles the window and clears the unread count. Only
// the first step needs a page; title and count depend on the key alone.
void ConnectionTabPageState::onSelected(const std::string& key) {
  if (RemotePage* page = pageOf(key))
    spawnCall(scope_, scope_.get<PlatformFFI>().bind().setCurSessionId(page->sessionId()), "setCurSessionId");
  scope_.spawn(scope_.get<DesktopMultiWindow>().controller(windowId()).setTitle(getWindowNameWithId(scope_, key)),
               "setTitle");
  // The tab is in view now, so its messages count as read. Setting the value also updates the
  // badge in the tab's header, which follows the same counter.
  if (auto h = scope_.locator().tryFind<UnreadChatCountState::Holder>(UnreadChatCountState::tag(key)))
    h->value.set(0);
}

void ConnectionTabPageState::onRemoveId(const std::string& id) {
  // The hook runs when the tab has already left the list, so a length of zero means that this was
  // the last one. The window is then closed by a flow, as that needs several waits.
  if (tabController_->length() == 0) {
    closeAttempts_ = 0;
    flows_->spawn(loopCloseWindow(), "loopCloseWindow");
  }
  // Dropped so that a later tab of the same peer starts with an unknown connection type instead of
  // the old one.
  ConnectionTypeState::remove(scope_.locator(), id);
  if (auto state = traits_.camera ? nullptr : scope_.locator().tryFind<StateGlobal>()) {
    // Works on a copy and sets it only when something was erased, so listeners such as the pointer
    // hint are not woken for peers that had no flag. Camera windows skip this step.
    auto flags = state->relativeMouseModeState();
    if (flags.erase(id)) state->relativeMouseModeState.set(std::move(flags));
  }
  updateRemoteCount();
}

// A flow of the state: the window's answers reach it only while the state is there.
QCoro::Task<> ConnectionTabPageState::loopCloseWindow() {
  // Asks the window to close until it is hidden, a tab has appeared, or the tries are used up. One
  // request may not be enough, so each try first checks whether the goal has been reached.
  const int64_t id = windowId();
  for (int i = 0; i < kCloseRetries; ++i) {
    if (tabController_->length() > 0) co_return;
    auto controller = scope_.get<DesktopMultiWindow>().controller(id);
    auto asked = guardedBy(*flows_, controller.isHidden());
    const bool hidden = co_await asked;
    // The length is tested again because a new connection may have arrived during the wait;
    // closing now would take its tab along.
    if (hidden || tabController_->length() > 0) co_return;
    ++closeAttempts_;
    auto closed = guardedBy(*flows_, controller.close());
    co_await closed;
    // Gives the window time to act before it is asked again whether it is hidden.
    co_await sleepFor(*flows_, kCloseRetryDelay);
  }
}

void ConnectionTabPageState::updateRemoteCount() {
  // Publishes the tab count for readers elsewhere in the window. It is called after any change of
  // the list, and setting the same number again is harmless.
  RemoteCountState::find(scope_.locator()).set(tabController_->length());
}

QCoro::Task<bool> ConnectionTabPageState::handleWindowCloseButton() {
  // The window's flow: it clears the tabs through the controller, which it holds.
  return closeSessionTabWindow(scope_, tabController_.get(), [scope = &scope_, tabs = tabController_] {
    tabs->clear();
    // Repeats updateRemoteCount() through captured values, because this callback may run when the
    // state can no longer be used. It comes after the clearing, so the length it reads is the new
    // one.
    RemoteCountState::find(scope->locator()).set(tabs->length());
    return closedAll();
  });
}

// Brings the window into place for a new tab in a fixed order: leave full screen, set the frame,
// then raise it. The arguments come by value because the flow outlives the call that starts it.
QCoro::Task<> ConnectionTabPageState::placeNewConnection(std::string peer, int tabsBefore, std::optional<int> display,
                                                         std::optional<QRectF> screenRect, bool toFront) {
  // A flow of the window: it reads what it needs of the state before its first wait.
  WindowScope& scope = scope_;
  // Id and kind are copied into the frame now; after the first wait the code uses only locals,
  // parameters and the window's scope.
  const int64_t id = windowId();
  const WindowType kind = traits_.kind;
  auto state = scope.locator().tryFind<StateGlobal>();
  // A frame set during full screen would not show as a normal window, so full screen ends first.
  // The window is changed before the shared flag, which then records what was done.
  if (state && state->fullscreen()) {
    co_await scope.get<DesktopMultiWindow>().controller(id).setFullscreen(false);
    state->setFullscreen(false, false);
  }
  co_await setNewConnectWindowFrame(scope, id, peer, tabsBefore, kind, display, screenRect);
  // A connection opened in the background still gets its frame, but the window is not brought in
  // front of what the user is doing.
  if (!toFront) co_return;
  co_await sleepFor(scope, kRaiseDelay);
  co_await windowOnTop(scope, id);
}

// Answers one call from another window. The reply stays JSON null unless a branch sets it, and
// unknown methods fall through to that null. Arguments and sender come by value, since the
// coroutine may wait in the coordinates branch.
QCoro::Task<Json> ConnectionTabPageState::remoteMethodHandler(std::string method, Json arg, int64_t fromWindowId) {
  WindowScope& scope = scope_;
  const QString head = QString(traits_.logPrefix) + " " + QString::fromStdString(method) + " from " +
                       QString::number(fromWindowId);
  // The name of the opening call depends on the window kind, so it is compared with the traits and
  // not with a literal.
  const bool opens = method == traits_.openCall;
  if (opens) {
    // Its argument carries the password: never logged.
    if (!traits_.camera && isTechnicianEdition(scope))
      logCall("[Remote Page] opening authorized ZantorRemote session");
    else
      logCall(head);
  } else {
    // Other arguments are logged only after redaction, because they too come from outside and may
    // hold private values.
    logCall(head + " " + QString::fromStdString(redactText(jsonText(arg))));
  }
  Json reply;
  // Branches that only look things up or switch tabs set this to false; the rest end with a fresh
  // tab count.
  bool count = true;
  if (opens) {
    // The argument is JSON as text. Anything that is not a string becomes an empty object, which
    // has no id, so addTab() then adds nothing.
    const Json p = parseOutsideJson(arg.is_string() ? arg.get<std::string>() : std::string("{}"));
    const std::string peer = optText(p, "id").value_or("");
    sessionIdParam(p);  // an unusable session id fails here
    // Must be read before addTab(). With two tabs open, the placement gets 2 even though it runs
    // when the third is already there.
    const int before = tabController_->length();
    const std::optional<int> display = optInt(p, "display");
    const std::optional<QRectF> rect = parseParamScreenRect(p);
    // Only a literal true keeps the window back; a missing key, false or another type brings it to
    // the front.
    const bool toFront = !(p.contains("background") && p["background"] == true);
    // Posted with no delay so that placing starts after this call has added its tab. The timer
    // belongs to the state's scope because it uses this, while the placement itself runs on the
    // window's scope.
    flows_->clock().post(std::chrono::milliseconds(0), [this, peer, before, display, rect, toFront] {
      scope_.spawn(placeNewConnection(peer, before, display, rect, toFront), "place new connection");
    });
    addTab(p);
  } else if (method == "active_session") {
    count = false;
    // The jump has a side effect: when the key is found the tab is already selected, and only then
    // is the window raised. The caller learns from the boolean whether to look elsewhere.
    const bool found = arg.is_string() && tabController_->jumpToByKey(arg.get<std::string>());
    if (found) scope.spawn(windowOnTop(scope, windowId()), "windowOnTop");
    reply = found;
  } else if (method == "active_display_session") {
    count = false;
    const Json p = parseOutsideJson(arg.is_string() ? arg.get<std::string>() : std::string("{}"));
    const auto id = optText(p, "id");
    const auto display = optInt(p, "display");
    // Both parameters are required. If one is missing, the jump is not tried and the answer is
    // false.
    const bool found = id && display && tabController_->jumpToByKeyAndDisplay(*id, *display, traits_.camera);
    if (found) scope.spawn(windowOnTop(scope, windowId()), "windowOnTop");
    reply = found;
  } else if (method == "get_remote_list") {
    count = false;
    std::string joined;
    // Two tabs with keys 12 and 34 give "12,34"; no tabs give an empty text, not null.
    for (const auto& t : tabController_->state().tabs) joined += (joined.empty() ? "" : ",") + t.key;
    reply = joined;
  } else if (method == "get_session_id_list") {
    count = false;
    std::string joined;
    // Pairs are split by semicolons and their halves by a comma, as in "12,uuid;34,uuid". Tabs
    // whose page is not a RemotePage, or has already gone, are left out, so this list can be
    // shorter than the plain one.
    for (const auto& t : tabController_->state().tabs) {
      auto* page = dynamic_cast<RemotePage*>(t.page.data());
      if (!page) continue;
      joined += (joined.empty() ? "" : ";") + t.key + "," + page->sessionId().toString();
    }
    reply = joined;
  } else if (method == "get_cached_session_data") {
    // Any failure here, from unreadable text to an unknown peer, becomes a null reply with a log
    // line, so the asking window gets an answer either way.
    try {
      const Json p = parseOutsideJson(arg.is_string() ? arg.get<std::string>() : std::string());
      const std::string id = p.at("id").get<std::string>();
      const bool close = p.value("close", false);
      RemotePage* page = pageOf(id);
      if (!page || !page->ffi()) throw std::runtime_error("no session of " + id);
      // The data is copied into the reply before the tab is closed, since closing takes away the
      // page it is read from.
      reply = page->ffi()->ffiModel->cachedPeerData.toString();
      if (close) {
        // With close set, the textures are handed over and the peer's close-on-dispose flag is
        // turned off first. Both must be done before closeBy() starts taking the page down, or
        // they would come too late for it.
        page->ffi()->textureModel->handOver();
        CloseSessionOnDispose::of(scope, traits_.camera).byPeer[id] = false;
        tabController_->closeBy(id);
      }
    } catch (const std::exception& e) {
      logCall("Failed to get cached session data: " + QString::fromStdString(exceptionText(e)));
      reply = nullptr;
    }
  } else if (method == "remote_window_coords") {
    const auto& s = tabController_->state();
    // Null without a valid selection or for another kind of page, and the reply then stays null.
    RemotePage* page = s.selected >= 0 && s.selected < int(s.tabs.size())
                           ? dynamic_cast<RemotePage*>(s.tabs[size_t(s.selected)].page.data())
                           : nullptr;
    // The tab may close while the window's frame is asked.
    QPointer<RemotePage> target(page);
    if (page && page->ffi() && page->ffi()->ffiModel->displaysRect()) {
      try {
        auto asked = guardedBy(*flows_, scope.get<DesktopMultiWindow>().controller(windowId()).getFrame());
        const QRectF frame = co_await asked;
        // Page and session are tested again after the wait, as either may have gone in the
        // meantime.
        if (target && target->ffi()) {
          // Done before the coordinates are collected, because the JSON below reads this same
          // cursor model.
          target->ffi()->cursorModel->moveLocal();
          // Sent as JSON text rather than as an object, so the receiver has to parse it.
          reply = remoteWindowCoordsJson(frame, *target).dump();
        }
      } catch (const std::exception& e) {
        logCall("Failed to get frame of window " + QString::number(windowId()) + ": " +
                QString::fromStdString(exceptionText(e)));
      }
    }
  } else if (method == "set_fullscreen") {
    // Only the text "true" turns full screen on; a JSON boolean or any other text turns it off.
    if (auto state = scope.locator().tryFind<StateGlobal>())
      state->setFullscreen(arg.is_string() && arg.get<std::string>() == "true");
  } else if (method == "rebuild") {
    scope.get<ThemeController>().reloadCurrentWindow();
  } else if (method == "onDestroy") {
    tabController_->clear();
  }
  if (count) updateRemoteCount();
  co_return reply;
}

// Builds a tab's menu anew on each request, so permissions, platform and tab count are those of
// that moment. Null means no menu, which is the answer until both the connection type and the
// peer's information are known.
QWidget* ConnectionTabPageState::tabMenuBuilder(const std::string& key, QWidget* context) {
  RemotePage* page = pageOf(key);
  if (!page || !page->ffi()) return nullptr;
  auto type = scope_.locator().tryFind<ConnectionType>(ConnectionTypeState::tag(key));
  if (!type || !type->isValid() || !page->ffi()->pi().isSet()) return nullptr;
  // A shared pointer, because entries keep the session for use at click time. The references to
  // peer info and permissions below serve only while the menu is being built.
  std::shared_ptr<FFI> ffi = page->ffi();
  const PeerInfo& pi = ffi->pi();
  const auto& perms = ffi->ffiModel->permissions();
  // A permission the peer has not mentioned counts as granted. With only "restart" listed as
  // false, the restart entry is left out while the keyboard entries appear.
  auto granted = [&perms](const char* name) {
    auto it = perms.find(name);
    return it == perms.end() || it->second;
  };
  // The entries act from inside the popup, so it exists whenever one of them runs; it is made
  // after them, and this holds it for them.
  WindowScope* scope = &scope_;
  ConnectionTabPageState* self = this;
  // An indirection: closures copy the pointer to this slot now and read the popup from it when
  // clicked, after the slot has been filled below.
  auto menu = std::make_shared<TabMenuPopup*>(nullptr);
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // Adds one text entry. The optional follow function connects a label to a value that may change
  // while the menu is open, so the text does not go stale.
  auto textEntry = [&](std::function<QString()> text, std::function<void()> proc,
                       std::function<Subscription(QLabel*)> follow = {}) {
    auto e = std::make_shared<MenuEntryButton>();
    // Captures by value, since labels are built after this function's locals have gone. The text
    // getter runs at that time and yields the current wording.
    e->childBuilder = [text, follow](const TextStyle& style) -> QWidget* {
      auto* l = new QLabel(text());
      l->setTextFormat(Qt::PlainText);
      QPalette p = l->palette();
      p.setColor(QPalette::WindowText, style.color);
      l->setPalette(p);
      if (follow) {
        // Shared so that the closure can be copied. Resetting it when the label is destroyed stops
        // the listener, which holds a bare pointer to that label.
        auto sub = std::make_shared<Subscription>(follow(l));
        QObject::connect(l, &QObject::destroyed, [sub] { sub->reset(); });
      }
      return l;
    };
    e->proc = std::move(proc);
    e->padding = QMargins(10, 0, 10, 0);
    entries.push_back(e);
  };
  std::shared_ptr<ToolbarState> toolbar = page->toolbarStatePtr();
  const Uuid sid = ffi->sessionId;
  // The wording names what a click will do, so it is the opposite of the toolbar's present state.
  textEntry(
      [scope, toolbar] { return translateUi(*scope, toolbar && toolbar->hide() ? "Show Toolbar" : "Hide Toolbar"); },
      [toolbar, sid, menu] {
        if (toolbar) toolbar->switchHide(sid);
        closeRightMenu(*menu);
      },
      [scope, toolbar](QLabel* label) {
        // The listener goes when the label does.
        return toolbar->hide.listen([scope, label](const bool& hidden) {
          label->setText(translateUi(*scope, hidden ? "Show Toolbar" : "Hide Toolbar"));
        });
      });
  // Moving the only tab would just empty this window, so the entry needs at least two.
  if (tabController_->length() > 1) {
    // Four fields joined by commas: source window id, tab key, session id and window kind, for
    // instance "3,12,uuid,kind". The order is part of the contract with the receiver.
    const std::string text =
        std::to_string(windowId()) + "," + key + "," + sid.toString() + "," + std::string(windowTypeName(traits_.kind));
    textEntry([scope] { return translateUi(*scope, "Move tab to new window"); },
              [scope, text, menu] { (*menu)->flows().spawnIfOpen([=] { return moveTabToNewWindow(scope, text, *menu); }, "move tab"); });
  }
  const std::string platform = pi.platform;
  // A camera's menu has no device entries: nothing of it acts on the peer's desktop.
  if (!traits_.camera && granted("restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS")) {
    textEntry([scope] { return translateUi(*scope, "Restart remote device"); },
              [ffi, menu] {
                // The overlay is only scheduled for deletion here, so the captured session is
                // still valid on the next line and the dialog opens without the menu in its way.
                closeRightMenu(*menu);
                openRestartDialog(ffi);
              });
  }
  if (!traits_.camera && granted("keyboard") && !ffi->ffiModel->viewOnly()) {
    // The menu took the pointer away from the picture: the peer gets it back.
    auto dismiss = [ffi, menu] {
      ffi->inputModel->refreshMousePos();
      closeRightMenu(*menu);
    };
    entries.push_back(toolbar::RemoteMenuEntry::insertLock(*scope, sid, QMargins(), dismiss));
    // Offered for Linux peers in any case and for others only if the peer reports sasEnabled. It
    // stays within the keyboard and view-only test above.
    if (platform == "Linux" || pi.sasEnabled)
      entries.push_back(toolbar::RemoteMenuEntry::insertCtrlAltDel(*scope, sid, QMargins(), dismiss));
  }
  entries.push_back(std::make_shared<MenuEntryDivider>());
  if (!traits_.camera) {
    // Label and action are copied into each closure, because the list walked here is a temporary
    // that ends with the loop.
    for (auto& e : sessionDialogEntries(*scope, ffi))
      textEntry([scope, label = e.label] { return translateUi(*scope, label); },
                [open = e.open, menu] {
                  closeRightMenu(*menu);
                  open();
                });
    entries.push_back(std::make_shared<MenuEntryDivider>());
  }
  textEntry([scope] { return translateUi(*scope, "Copy Fingerprint"); },
            [scope, key, menu] {
              // Read at the time of the click, so a fingerprint that arrived while the menu was
              // open is the one copied.
              std::string fingerprint;
              if (auto h = scope->locator().tryFind<FingerprintState::Holder>(FingerprintState::tag(key)))
                fingerprint = h->value();
              onCopyFingerprint(*scope, fingerprint);
              closeRightMenu(*menu);
            });
  textEntry([scope] { return translateUi(*scope, "Close"); },
            // The menu's scope is open only while the state stands.
            [self, key, menu] { (*menu)->flows().spawnIfOpen([=] { return closeFromMenu(self, key, *menu); }, "close tab"); });
  // Created after the entries because it takes them in its constructor. Its scope is nested in the
  // state's flows, so the waits of its entries end with the state even if the popup is still on
  // screen.
  auto* popup = new TabMenuPopup(buildMenu(entries, context, MenuConfig{}), flows_);
  popup->setObjectName("remoteTabMenu");
  *menu = popup;
  return popup;
}

// The page must have a session, as it is used without a test; the caller checks that. Without a
// displays rectangle an empty one is passed on.
Json remoteWindowCoordsJson(const QRectF& windowRect, RemotePage& page) {
  FFI& ffi = *page.ffi();
  const auto r = ffi.ffiModel->displaysRect();
  const QRectF remote = r ? QRectF(r->left, r->top, r->width(), r->height()) : QRectF();
  return RemoteWindowCoords(windowRect, CanvasCoords::fromCanvasModel(*ffi.canvasModel),
                            CursorCoords::fromCursorModel(*ffi.cursorModel), remote)
      .toJson();
}

QWidget* buildDesktopRemoteScreen(WindowScope& scope, const nlohmann::ordered_json& params,
                                  const SessionWindowTraits& traits) {
  // Input sources are prepared before the tab state, whose constructor may already open the first
  // page.
  if (auto ffi = scope.locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind()) ffi->bind().mainInitInputSource();
  if (auto state = scope.locator().tryFind<StateGlobal>()) state->getInputSource(true);
  auto* state = ConnectionTabPageState::of(scope);
  // Made once per window. On a later build the existing state, with its tabs, is used and the
  // parameters do not create another one.
  if (!state) state = scope.locator().put(std::make_shared<ConnectionTabPageState>(scope, params, traits)).get();
  auto controller = state->tabController();
  // The frame is a widget of the window and may outlive the state, which goes with the window's registry.
  QPointer<ConnectionTabPageState> weak(state);
  WindowScope* s = &scope;
  DesktopTabConfig config;
  config.controller = controller;
  config.selectedBorderColor = QColor::fromRgba(MyTheme::accent);
  config.labelGetter = [s](const QString& label) { return tablabelGetter(*s, label.toStdString()); };
  config.onWindowCloseButton = [weak, s]() -> QCoro::Task<bool> {
    // With the state gone nothing is left to ask about, so the answer is true at once. The inner
    // lambda is a coroutine of its own because the outer one returns tasks without being one.
    if (!weak) return [](WindowScope*) -> QCoro::Task<bool> { co_return true; }(s);
    return weak->handleWindowCloseButton();
  };
  config.tabAction = new AddButton(scope);
  // Camera windows keep no pointer flags, so they have no use for the hint.
  if (!traits.camera) config.tail = new RelativeMouseModeHint(scope, controller);
  config.tabBuilder = [s](const std::string& key, QWidget* icon, QWidget* label, TabThemeConf) -> QWidget* {
    return new TabHeader(*s, key, icon, label);
  };
  // The menu's context is the frame, made just below; only the frame's own tabs ask for a menu.
  auto context = std::make_shared<QWidget*>(nullptr);
  // Both guards are needed: the state may have gone before the frame, and the context is empty
  // until the frame has been constructed.
  config.tabMenuBuilder = [weak, context](const std::string& key) -> QWidget* {
    return weak && *context ? weak->tabMenuBuilder(key, *context) : nullptr;
  };
  auto* frame = new DesktopTab(scope, config);
  *context = frame;
  return tabWindowPage(scope, frame, "desktopRemoteScreen", false);
}

namespace {
// The window calls that `remoteMethodHandler` answers.
constexpr const char* kRemoteDesktopCalls[] = {"new_remote_desktop",
                                               "active_session",
                                               "active_display_session",
                                               "get_remote_list",
                                               "get_session_id_list",
                                               "get_cached_session_data",
                                               "remote_window_coords",
                                               "set_fullscreen",
                                               "rebuild",
                                               "onDestroy"};

QCoro::Task<Json> answerNothing() { co_return Json(); }

// The window's tab state answers once its screen made it.
QCoro::Task<Json> answerRemoteCall(WindowScope& scope, std::string method, Json arg, int64_t from) {
  // The state is looked up on each call, so the same handler works before the screen exists, when
  // it answers null, and after it.
  auto* state = ConnectionTabPageState::of(scope);
  if (!state) return answerNothing();
  return state->remoteMethodHandler(std::move(method), std::move(arg), from);
}

QWidget* remoteDesktopScreen(WindowScope& scope, const Json& params) {
  // The remote pages put the touch region around their image.
  installTouchInput(scope);
  return buildDesktopRemoteScreen(scope, params);
}
QWidget* viewCameraScreen(WindowScope& scope, const Json& params) {
  installTouchInput(scope);
  return buildDesktopRemoteScreen(scope, params, kViewCameraTraits);
}

// Registers one window kind: its screen and then the shared list of calls. Both kinds use the same
// handler, and the traits held by the window's state make the difference.
void registerWindowOf(WindowRegistry& registry, const SessionWindowTraits& traits,
                      QWidget* (*screen)(WindowScope&, const Json&)) {
  registry.registerScreen(traits.kind, SessionScreen{screen, true});
  for (const char* call : kRemoteDesktopCalls) {
    // Each kind answers its own opening call only.
    const char* method = std::string_view(call) == kRemoteDesktopTraits.openCall ? traits.openCall : call;
    // The method name is captured as a bare pointer, so it has to point to storage that lasts as
    // long as the registry; names from the static table do.
    registry.registerCall(traits.kind, method, [method](WindowScope& scope, Json arg, int64_t from) {
      return answerRemoteCall(scope, method, std::move(arg), from);
    });
  }
}
}  // namespace

void registerRemoteDesktopWindow(WindowRegistry& registry) {
  registerWindowOf(registry, kRemoteDesktopTraits, remoteDesktopScreen);
}

void registerViewCameraWindow(WindowRegistry& registry) { registerWindowOf(registry, kViewCameraTraits, viewCameraScreen); }

}  // namespace zr
