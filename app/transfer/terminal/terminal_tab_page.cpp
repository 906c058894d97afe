/*
 * Runs the tabs of a terminal window, one per peer and terminal number, with the key joining the
 * two. One state object per window sits in the window's locator. Pages, tab buttons, menus and
 * registered calls hold the window's scope and look the state up when they act, so they do nothing
 * once it is gone. New tabs from the opening parameters, the shortcut, the menu or a restore all
 * pass through addTab. Closing one tab ends its terminal first and then removes the tab. Closing
 * the window clears the tabs first, then waits a bounded time for the terminals.
 */
#include "transfer/terminal/terminal_tab_page.h"

#include "transfer/terminal/terminal_log.h"
#include "transfer/terminal/terminal_model.h"
#include "transfer/terminal/terminal_page.h"
#include "bridge/outside_json.h"
#include "dialogs/controls/ui_text.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "dialogs/tabs/desktop_tab.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/options/options.h"
#include "foundation/services/window_registry.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/my_theme.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/audit.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/tab_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <charconv>

namespace zr {

namespace {

// Waited after each restored tab, the last included: four restored tabs take at least 1.2 seconds.
constexpr auto kRestoreInterval = std::chrono::milliseconds(300);
// One limit for all the clean-ups of a closing window together, not for each tab.
constexpr auto kCloseAllLimit = std::chrono::seconds(4);

// Keyboard-page usages the window's shortcuts name.
constexpr uint32_t kUsageT = 0x70017;
constexpr uint32_t kUsageW = 0x7001A;
// The digits 1 to 9 are nine consecutive usages, which lets handleKey turn a digit into a tab
// index by subtraction.
constexpr uint32_t kUsage1 = 0x7001E;
constexpr uint32_t kUsage9 = 0x70026;
constexpr uint32_t kUsageRight = 0x7004F;
constexpr uint32_t kUsageLeft = 0x70050;

void logTab(const std::string& line) { logLine(lcTerminal, line); }

// The terminal picture of every tab, filled when selected.
QIcon terminalIcon(bool filled) {
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 3));
  p.setBrush(filled ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(QRectF(4, 6, 28, 24), 3, 3);
  // The prompt is cut out of the filled picture, so that the tab's tint keeps it apart.
  if (filled) p.setCompositionMode(QPainter::CompositionMode_Clear);
  // In the filled picture this pen erases, so its width and round ends matter but not its black;
  // in the outlined one it draws the prompt.
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(10, 13), QPointF(15, 18), QPointF(10, 23)}));
  p.drawLine(QPointF(18, 24), QPointF(26, 24));
  return QIcon(pm);
}

// A missing key, a null and a value of another type all read as absent instead of throwing. An
// empty string is still a value, so callers that need text check for it.
std::optional<std::string> textParam(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// Accepts a JSON boolean and nothing else: the number 1 or the text "true" reads as absent.
std::optional<bool> boolParam(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Closes the right-click menu a widget is in.
void closeRightMenu(QWidget* inside) {
  // Starts at the widget itself and climbs to the nearest overlay; outside a menu nothing happens.
  // The deletion is deferred because the call comes from an entry of that same menu, whose code is
  // still running.
  for (QWidget* w = inside; w; w = w->parentWidget())
    if (w->objectName() == "rightMenuOverlay") return w->deleteLater();
}

// The window-wide key handler: every key of this window's widgets, whichever tab has the focus.
class WindowKeyFilter : public QObject {
public:
  WindowKeyFilter(WindowScope& scope, TerminalTabPageState& state) : QObject(&state), scope_(scope), state_(state) {
    // An application filter sees the events of every window in the process, so eventFilter has to
    // narrow them down to this one.
    qApp->installEventFilter(this);
  }
  ~WindowKeyFilter() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    // Qt also passes a key press through the native window object before the widget gets it.
    // Skipping objects that are not widgets keeps a shortcut from acting twice.
    if (!watched->isWidgetType()) return false;
    QWidget* root = scope_.rootWidget();
    auto* w = static_cast<QWidget*>(watched);
    if (!root || w->window() != root->window()) return false;
    auto* qe = static_cast<QKeyEvent*>(e);
    auto key = keyEventFromQt(*qe, scope_.clock().nowMs());
    if (!key || !key->isDown()) return false;
    const auto m = qe->modifiers();
    const TerminalKeyModifiers mods{(m & Qt::ControlModifier) != 0, (m & Qt::ShiftModifier) != 0,
                                    (m & Qt::AltModifier) != 0};
    // True stops the event here, so the focused terminal does not also receive a key that worked
    // as a shortcut.
    return state_.handleKey(*key, mods);
  }

private:
  WindowScope& scope_;
  TerminalTabPageState& state_;
};

// Turns the failure of one clean-up into a log line. awaitAll waits for its tasks in order, so an
// exception escaping from one would leave the later ones unawaited. The key is taken by value
// because it must live in the coroutine's frame until the task ends.
QCoro::Task<> logFailure(QCoro::Task<> task, std::string key) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    logTab("[TerminalTabPage] Session cleanup failed for " + key + ": " + e.what());
  }
}

// Waits for every clean-up, each already started.
QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks) {
  // Since the tasks already run, waiting in turn takes about as long as the slowest, not the sum.
  // An empty list finishes at once, which callers use as a task with nothing to do.
  for (auto& t : tasks) co_await std::move(t);
}

// Both pointers are held by the frame, so the session and the model stay alive during the wait
// even when the tab's page has gone. ScopeClosed is swallowed just when this session's own scope
// has closed; otherwise it goes on to the caller.
QCoro::Task<> closeModelTerminal(std::shared_ptr<FFI> ffi, std::shared_ptr<TerminalModel> model) {
  try {
    co_await model->closeTerminal();
  } catch (const ScopeClosed&) {
    // The session ended meanwhile: its terminals went with it.
    if (!ffi->sessionScope().isClosed()) throw;
  }
}

QCoro::Task<> setTitle(WindowScope* scope, int64_t id, QString title) {
  co_await scope->get<DesktopMultiWindow>().controller(id).setTitle(title);
}

QCoro::Task<> closeWindow(WindowScope* scope, int64_t id) {
  co_await scope->get<DesktopMultiWindow>().controller(id).close();
}

QCoro::Task<> togglePersistent(WindowScope* scope, Uuid sessionId) {
  co_await scope->get<PlatformFFI>().bind().sessionToggleOption(sessionId, kTerminalPersistentToggle);
}

// Gives a plain lambda a finished task to return. A lambda with co_return in it would be a
// coroutine that reads its captures through the closure object, which may be gone when it resumes.
QCoro::Task<bool> answerTrue() { co_return true; }

}  // namespace

// Splits at the last underscore, so a peer id may contain some itself: "a_b_12" gives "a_b" and
// 12. An empty peer id, as in "_5", is refused. The whole rest must be a number that fits an int:
// "a_7x" stops at the x and "a_" has no digits, so both give nothing.
std::optional<std::pair<std::string, int>> parseTerminalTabKey(const std::string& key) {
  const size_t cut = key.rfind('_');
  if (cut == std::string::npos || cut == 0) {
    logTab("[TerminalTabPage] Invalid tabKey format: " + key);
    return std::nullopt;
  }
  const std::string rest = key.substr(cut + 1);
  int id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
    logTab("[TerminalTabPage] Invalid terminalId in tabKey: " + key);
    return std::nullopt;
  }
  return std::make_pair(key.substr(0, cut), id);
}

// The inverse of parseTerminalTabKey for a non-empty peer id: the decimal number adds no
// underscore, so the last one is the separator.
std::string terminalTabKey(const std::string& peerId, int terminalId) {
  return peerId + "_" + std::to_string(terminalId);
}

TerminalTabPageState::TerminalTabPageState(WindowScope& scope, nlohmann::ordered_json params)
    : scope_(scope), params_(std::move(params)) {
  // The locator shares the controller, which can therefore live longer than this state; the
  // destructor has to undo the hooks set below, since they capture this.
  tabController_ = scope.locator().put(std::make_shared<DesktopTabController>(scope, DesktopTabType::terminal));
  banner_ = std::make_unique<TerminalClipboardBanner>(
      scope, [this](const TerminalClipboardSource& source) { return clipboardWriteCheck(source); });
  // The controller may outlive the state: the state takes its hooks back when it goes.
  tabController_->onSelected = [this](const std::string& key) { onSelected(key); };
  // The banner drops what it holds for the tab before onRemoveId, which may start closing the
  // window.
  tabController_->onRemoved = [this](int, const std::string& key) {
    banner_->onTabRemoved(key);
    onRemoveId(key);
  };
  tabController_->onCloseWindow = [this]() -> QCoro::Task<> { return closeWindowFromConnection(); };
  // closeConnection in this window closes the whole window. The hooks are the window's:
  // they ask for its state when they act.
  TabCloseHooks hooks;
  hooks.isTerminalWindow = true;
  hooks.onCloseWindow = [s = &scope]() -> QCoro::Task<> {
    if (auto* state = TerminalTabPageState::of(*s)) return state->closeWindowFromConnection();
    return awaitAll({});
  };
  putTabCloseHooks(scope, tabController_, std::move(hooks));
  // From here on key presses reach handleKey, which reads the tab controller, so the controller is
  // set up first.
  keyFilter_ = new WindowKeyFilter(scope, *this);
  // The state is not in the locator yet while its constructor runs, so TerminalTabPageState::of
  // would not find it. addTab works here because it uses the members directly and the callbacks it
  // makes look the state up later.
  if (auto id = textParam(params_, "id"); id && !id->empty()) {
    const int first = nextTerminalId_++;
    addTab(*id, first, params_);
  }
}

TerminalTabPageState::~TerminalTabPageState() {
  tabController_->onSelected = nullptr;
  tabController_->onRemoved = nullptr;
  tabController_->onCloseWindow = nullptr;
  // The filter is a child of this object and would otherwise go in the QObject base's destructor,
  // after the members that handleKey reads are destroyed.
  delete keyFilter_;
  keyFilter_ = nullptr;
  if (banner_) banner_->clear();
}

// Null before the state is put in the locator and after it has left; callers take that as nothing
// to do.
TerminalTabPageState* TerminalTabPageState::of(WindowScope& scope) {
  return scope.locator().tryFind<TerminalTabPageState>().get();
}

int64_t TerminalTabPageState::windowId() const { return tabWindowId(scope_, params_); }

TerminalPage* TerminalTabPageState::pageOf(const std::string& key) const {
  return qobject_cast<TerminalPage*>(tabController_->widget(key));
}

// The index is checked at both ends, so an empty tab list gives no key whatever the selection
// says.
std::optional<std::string> TerminalTabPageState::selectedKey() const {
  const auto& s = tabController_->state();
  if (s.selected < 0 || s.selected >= static_cast<int>(s.tabs.size())) return std::nullopt;
  return s.tabs[static_cast<size_t>(s.selected)].key;
}

// Uses the same split as parseTerminalTabKey but neither checks the number nor logs, so a key of
// this peer with a malformed number still counts.
int TerminalTabPageState::tabCountOf(const std::string& peerId) const {
  int n = 0;
  for (const auto& t : tabController_->state().tabs) {
    const size_t cut = t.key.rfind('_');
    if (cut != std::string::npos && cut > 0 && t.key.substr(0, cut) == peerId) ++n;
  }
  return n;
}

void TerminalTabPageState::addTab(const std::string& peerId, int terminalId, const nlohmann::ordered_json& from) {
  const std::string key = terminalTabKey(peerId, terminalId);
  // The page and its tab may outlive this state: they ask the window for its state when they act.
  WindowScope* s = &scope_;
  TerminalPageParams page;
  page.id = peerId;
  page.password = textParam(from, "password");
  page.isSharedPassword = boolParam(from, "isSharedPassword");
  page.forceRelay = boolParam(from, "forceRelay");
  page.connToken = textParam(from, "connToken");
  page.terminalId = terminalId;
  page.tabKey = key;
  page.tabController = tabController_.get();
  // The callbacks below copy this source, so the banner can tell which tab a clipboard write came
  // from without reaching for the page.
  const TerminalClipboardSource source{peerId, terminalId, key};
  // Undecided counts as refused where the window cannot ask.
  if (banner_->canHandleRequests())
    page.onClipboardWriteBlocked = [s, source](const std::string& text) {
      if (auto* state = TerminalTabPageState::of(*s)) state->banner().onBlocked(source, text);
    };
  page.onClipboardWriteSucceeded = [s, source](const std::string&) {
    if (auto* state = TerminalTabPageState::of(*s)) state->banner().onSucceeded(source);
  };
  // There is one tab per key: asking for a terminal that is already shown selects its tab, and the
  // parameters gathered above are dropped.
  if (tabController_->indexOf(key) >= 0) {
    tabController_->jumpToByKey(key);
    return;
  }
  std::string alias;
  if (auto ffi = scope_.locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind())
    alias = ffi->bind().mainGetPeerOptionSync(peerId, "alias");
  TabInfo tab;
  tab.key = key;
  // An alias replaces the peer id in the label but not in the key: peer "p1" with alias "Office"
  // and terminal 2 reads "Office #2", while its key stays "p1_2".
  tab.label = QString::fromStdString((alias.empty() ? peerId : alias) + " #" + std::to_string(terminalId));
  tab.selectedIcon = terminalIcon(true);
  tab.unselectedIcon = terminalIcon(false);
  tab.closable = true;
  // A QCoro task starts running as soon as its function is called. Handing over a function instead
  // of a task leaves it to spawnIfOpen whether closeTab starts at all.
  tab.onTabCloseButton = [s, key] {
    if (auto* state = TerminalTabPageState::of(*s))
      s->spawnIfOpen([state, key] { return state->closeTab(key); }, "close tab");
  };
  tab.page = new TerminalPage(scope_, std::move(page));
  tabController_->add(std::move(tab));
}

void TerminalTabPageState::addNewTerminal(const std::string& peerId, std::optional<int> terminalId) {
  // The first tab of the peer lends the new one its connection parameters.
  nlohmann::ordered_json from = nlohmann::ordered_json::object();
  for (const auto& t : tabController_->state().tabs) {
    auto parsed = parseTerminalTabKey(t.key);
    if (!parsed || parsed->first != peerId) continue;
    if (auto* page = qobject_cast<TerminalPage*>(t.page.data())) {
      // Values that are not set are left out, so addTab reads them as absent again. The loop ends
      // at the first tab of the peer, even when that tab has no page to copy from.
      const auto& p = page->params();
      if (p.password) from["password"] = *p.password;
      if (p.isSharedPassword) from["isSharedPassword"] = *p.isSharedPassword;
      if (p.forceRelay) from["forceRelay"] = *p.forceRelay;
      if (p.connToken) from["connToken"] = *p.connToken;
    }
    break;
  }
  int id;
  // The counter is shared by all peers of the window. A given id at or above it moves it past that
  // id: with the counter at 2, restoring terminal 7 makes the next new one 8. A lower id leaves it
  // alone.
  if (terminalId) {
    id = *terminalId;
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  addTab(peerId, id, from);
}

void TerminalTabPageState::addNewTerminalForCurrentPeer() {
  auto key = selectedKey();
  if (!key) return;
  auto parsed = parseTerminalTabKey(*key);
  if (!parsed) return;
  addNewTerminal(parsed->first);
}

// Adds a tab for each number listed in persistent_sessions that the peer does not show yet.
// Malformed JSON is logged and ends the flow, and entries that are not integers are skipped. The
// text is taken by value because the flow outlives the call that spawned it.
QCoro::Task<> TerminalTabPageState::restoreSessions(std::string arguments) {
  Json args;
  try {
    args = parseOutsideJson(arguments);
    if (!args.is_object()) throw std::runtime_error("not a JSON object");
  } catch (const std::exception& e) {
    logTab(std::string("Error parsing JSON arguments in _restoreSessions: ") + e.what());
    co_return;
  }
  std::vector<int> ids;
  if (auto it = args.find("persistent_sessions"); it != args.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_number_integer()) ids.push_back(v.get<int>());
  // Tabs then appear in ascending order of number, whatever order the list had.
  std::sort(ids.begin(), ids.end());
  // Without a peer_id the sessions are taken to belong to the peer of the selected tab.
  std::string peer = textParam(args, "peer_id").value_or("");
  if (peer.empty()) {
    auto key = selectedKey();
    if (!key) {
      logTab("[TerminalTabPage] Skip restore: no selected tab");
      co_return;
    }
    auto parsed = parseTerminalTabKey(*key);
    if (!parsed) co_return;
    peer = parsed->first;
  }
  std::set<int> shown;
  for (const auto& t : tabController_->state().tabs)
    if (auto parsed = parseTerminalTabKey(t.key); parsed && parsed->first == peer) shown.insert(parsed->second);
  // An open tab of the peer is required because addNewTerminal copies the connection parameters
  // from it.
  if (shown.empty()) {
    logTab("[TerminalTabPage] Skip restore: no seed tab for peer " + peer);
    co_return;
  }
  // A flow of the window's scope, which closes before the window's locator lets the state go.
  WindowScope& scope = scope_;
  // Each number is marked as shown before its tab is added, so duplicates in the list are
  // harmless: with terminal 1 open, the list 5, 2, 5, 1 adds 2 and then 5.
  for (int id : ids) {
    if (shown.count(id)) continue;
    shown.insert(id);
    addNewTerminal(peer, id);
    // Each tab's view is built before the next tab comes.
    co_await sleepFor(scope, kRestoreInterval);
  }
}

QCoro::Task<> TerminalTabPageState::closeTab(std::string key) {
  // A second request for the same tab, such as another click while the audit dialog is open, ends
  // here. Each way on from this point that returns or logs an exception takes the key out again.
  if (closingTabs_.count(key)) co_return;
  closingTabs_.insert(key);
  // A flow of the window's scope, which closes before the window's locator lets the state go.
  try {
    std::optional<int> snapshot;
    // Counted before the first wait and with this tab included, so tabs removed while the dialog
    // is open do not make this one look like the peer's last. A key that does not parse leaves the
    // count unset.
    if (auto parsed = parseTerminalTabKey(key)) snapshot = tabCountOf(parsed->first);
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, tabController_.get());
    if (cancelled) {
      // Without this a tab whose closing was cancelled could not be closed later.
      closingTabs_.erase(key);
      co_return;
    }
    // Has its own handler so that a failed clean-up still leads on to the removal of the tab.
    try {
      co_await closeTerminalSessionIfNeeded(key, false, snapshot);
    } catch (const std::exception& e) {
      logTab("[TerminalTabPage] Session cleanup failed for " + key + ": " + e.what());
    }
    // Comes after the clean-up, which needs the session and its terminal still registered. The key
    // stays in closingTabs_ until the tab is removed.
    tabController_->closeBy(key);
  } catch (const std::exception& e) {
    logTab("[TerminalTabPage] Error closing tab " + key + ": " + e.what());
  }
  closingTabs_.erase(key);
}

// Decides whether the terminal behind a tab is ended or left running on the peer. persistAll keeps
// every terminal of a persistent session; peerTabCount is the count the caller took earlier, and
// without it the tabs are counted now. With no session, no such terminal or an unparsable key
// there is nothing to do.
QCoro::Task<> TerminalTabPageState::closeTerminalSessionIfNeeded(std::string key, bool persistAll,
                                                                 std::optional<int> peerTabCount) {
  // Catches a closeTab that was waiting in its dialog when the window began to close: it now
  // follows the rules of a window close.
  if (windowClosing_) persistAll = true;
  auto parsed = parseTerminalTabKey(key);
  if (!parsed) co_return;
  auto manager = scope_.locator().tryFind<TerminalConnectionManager>();
  std::shared_ptr<FFI> ffi = manager ? manager->getExistingConnection(parsed->first) : nullptr;
  if (!ffi) co_return;
  bool persistent = false;
  // If the option cannot be read, persistent stays false and the terminal is closed like an
  // ordinary one.
  try {
    persistent = ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, kTerminalPersistentToggle);
  } catch (const std::exception& e) {
    logTab(std::string("[TerminalTabPage] Could not read terminal-persistent: ") + e.what());
  }
  if (persistent) {
    if (persistAll) co_return;
    // With two tabs of a persistent peer, closing the first sees 2 and ends its terminal; closing
    // the other sees 1 and leaves it running.
    const int count = peerTabCount.value_or(tabCountOf(parsed->first));
    // The peer's last terminal is kept.
    if (count <= 1) co_return;
  }
  auto it = ffi->terminals().find(parsed->second);
  if (it == ffi->terminals().end()) co_return;
  auto model = std::dynamic_pointer_cast<TerminalModel>(it->second);
  if (!model) co_return;
  // The close request goes to the core now, before the tab views release the session.
  co_await closeModelTerminal(ffi, std::move(model));
}

QCoro::Task<> TerminalTabPageState::closeAllTabs() {
  // Set before the tabs are cleared, so that a closeTab resuming from its dialog later already
  // finds it.
  windowClosing_ = true;
  // The keys are copied out first because clearing the controller empties the list they come from.
  std::vector<std::string> keys;
  for (const auto& t : tabController_->state().tabs) keys.push_back(t.key);
  banner_->clear();
  tabController_->clear();
  std::vector<QCoro::Task<>> cleanups;
  // A tab in closingTabs_ has a closeTab under way that does its own clean-up. Each logFailure
  // call starts its task at once, so all the close requests are out before the wait below.
  for (const auto& key : keys)
    if (!closingTabs_.count(key)) cleanups.push_back(logFailure(closeTerminalSessionIfNeeded(key, true), key));
  if (cleanups.empty()) co_return;
  // The wait is bounded so that a peer that does not answer cannot hold the window open. Running
  // out of time is logged and the close goes on.
  const bool finished = co_await withTimeout(scope_, awaitAll(std::move(cleanups)), kCloseAllLimit);
  if (!finished) logTab("[TerminalTabPage] Session cleanup timed out for batch close");
}

QCoro::Task<bool> TerminalTabPageState::handleWindowCloseButton() {
  return closeSessionTabWindow(scope_, tabController_.get(), [this] { return closeAllTabs(); });
}

QCoro::Task<> TerminalTabPageState::closeWindowFromConnection() {
  // The scope and the window id are read before the wait; after it nothing touches the state,
  // which may have gone meanwhile.
  WindowScope* scope = &scope_;
  const int64_t id = windowId();
  co_await closeAllTabs();
  co_await closeWindow(scope, id);
}

void TerminalTabPageState::onSelected(const std::string& key) {
  // The window is named after the peer of the tab.
  std::string peer = key;
  // A key without an underscore is used whole as the peer id, which also spares the log line
  // parseTerminalTabKey would write.
  if (key.find('_') != std::string::npos)
    if (auto parsed = parseTerminalTabKey(key)) peer = parsed->first;
  if (!scope_.locator().isRegistered<DesktopMultiWindow>()) return;
  scope_.spawn(setTitle(&scope_, windowId(), getWindowNameWithId(scope_, peer)), "setTitle");
}

void TerminalTabPageState::onRemoveId(const std::string&) {
  // The window closes with its last tab. The hook cannot wait, so the close is spawned on the
  // window's scope.
  if (tabController_->length() > 0 || !scope_.locator().isRegistered<DesktopMultiWindow>()) return;
  scope_.spawn(closeWindow(&scope_, windowId()), "close window");
}

bool TerminalTabPageState::handleKey(const KeyEvent& event, TerminalKeyModifiers m) {
  if (!event.isDown()) return false;
  // Shortcuts go by the physical key, so they sit at the same place on the keyboard whatever the
  // layout. Returning false lets the key through to the focused widget.
  const uint32_t usage = event.physicalKey;
  const int n = tabController_->length();
  const int selected = tabController_->state().selected;
  if (m.control && m.shift && usage == kUsageT) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  if (m.control && m.shift && usage == kUsageW) {
    // With a single tab the shortcut is not taken and the key goes on to the terminal.
    if (n <= 1) return false;
    if (auto key = selectedKey()) scope_.spawn(closeTab(*key), "close tab");
    return true;
  }
  if (m.alt && usage == kUsageLeft) {
    // At the first tab nothing moves, yet the key still counts as handled and does not reach the
    // terminal; the last tab does the same for the right arrow below.
    if (selected > 0) tabController_->jumpTo(selected - 1);
    return true;
  }
  if (m.alt && usage == kUsageRight) {
    if (selected < n - 1) tabController_->jumpTo(selected + 1);
    return true;
  }
  if (m.control && usage >= kUsage1 && usage <= kUsage9) {
    // Usage 0x70020, the digit 3, gives index 2 and so the third tab. A digit beyond the last tab
    // is left to the terminal.
    const int index = static_cast<int>(usage - kUsage1);
    if (index >= n) return false;
    tabController_->jumpTo(index);
    return true;
  }
  return false;
}

// Each condition is looked up again at the time of asking, since the session may have closed, the
// permission changed or the tab gone since the write was blocked.
bool TerminalTabPageState::clipboardWriteCheck(const TerminalClipboardSource& source) const {
  if (!banner_->canHandleRequests()) return false;
  auto manager = scope_.locator().tryFind<TerminalConnectionManager>();
  std::shared_ptr<FFI> ffi = manager ? manager->getExistingConnection(source.peerId) : nullptr;
  if (!ffi || ffi->closed) return false;
  const auto& perms = ffi->ffiModel->permissions();
  // Only an explicit false refuses; a permission that is not listed counts as granted.
  if (auto it = perms.find("clipboard"); it != perms.end() && !it->second) return false;
  if (tabController_->indexOf(source.tabKey) < 0) return false;
  return ffi->terminals().count(source.terminalId) != 0;
}

QWidget* TerminalTabPageState::tabMenuBuilder(const std::string& key, QWidget* context) {
  // A key that does not parse yields a menu without entries, not a null one.
  auto parsed = parseTerminalTabKey(key);
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // The menu, once built: its entries act only from inside it, and it goes later than they return.
  auto menu = std::make_shared<QWidget*>(nullptr);
  if (parsed) {
    const std::string peer = parsed->first;
    WindowScope* scope = &scope_;
    auto add = std::make_shared<MenuEntryButton>();
    add->childBuilder = [scope](const TextStyle& style) -> QWidget* {
      auto* l = new QLabel(translateUi(*scope, "New tab"));
      l->setObjectName("terminalMenuNewTab");
      l->setTextFormat(Qt::PlainText);
      QPalette p = l->palette();
      p.setColor(QPalette::WindowText, style.color);
      l->setPalette(p);
      return l;
    };
    add->padding = QMargins(10, 0, 10, 0);
    // The new tab is added before the menu goes. menu is still null while the entries are built
    // and is filled in once the popup exists.
    add->proc = [scope, peer, menu] {
      if (auto* state = TerminalTabPageState::of(*scope)) state->addNewTerminal(peer);
      if (*menu) closeRightMenu(*menu);
    };
    entries.push_back(add);
    entries.push_back(std::make_shared<MenuEntryDivider>());
    // Without a session the switch shows as off and flipping it does nothing.
    std::shared_ptr<FFI> ffi = scope_.locator().tryFind<FFI>("terminal_" + peer);
    bool on = false;
    if (ffi) {
      try {
        on = ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, kTerminalPersistentToggle);
      } catch (const std::exception& e) {
        logTab(std::string("[TerminalTabPage] Could not read terminal-persistent: ") + e.what());
      }
    }
    // The id is copied instead of the session pointer, so an open menu does not keep the session
    // alive.
    std::optional<Uuid> sessionId;
    if (ffi) sessionId = ffi->sessionId;
    auto keep =
        std::make_shared<MenuEntrySwitchSync>(scope_, translateUi(scope_, "Keep terminal sessions on disconnect"), on,
                                              [scope, sessionId](bool) -> QCoro::Task<> {
                                                // The toggle flips whatever value was chosen: it belongs to the
                                                // session, for every tab of the peer.
                                                if (sessionId) return togglePersistent(scope, *sessionId);
                                                return awaitAll({});
                                              });
    keep->padding = QMargins(10, 0, 10, 0);
    entries.push_back(keep);
  }
  auto* popup = new PopupMenu(buildMenu(entries, context, MenuConfig{}));
  popup->setObjectName("terminalTabMenu");
  *menu = popup;
  return popup;
}

// Answers calls from other windows. Arguments pass through redactText before they are logged,
// since they can carry session data. A method not handled here gets a null answer.
QCoro::Task<Json> TerminalTabPageState::remoteMethodHandler(std::string method, Json arg, int64_t fromWindowId) {
  logTab("[Remote Terminal] call " + method + " with args " + redactText(jsonText(arg)) + " from window " +
         std::to_string(fromWindowId));
  if (method == "restore_terminal_sessions") {
    // Spawned, not awaited: the caller has its answer while the tabs are still being added with
    // pauses between them.
    if (arg.is_string()) scope_.spawn(restoreSessions(arg.get<std::string>()), "restore terminal sessions");
    co_return Json();
  }
  if (method == "onDestroy") {
    // Awaited, so the answer tells the caller that the clean-ups have ended or run out of time.
    co_await closeAllTabs();
    co_return Json();
  }
  if (method == "rebuild") {
    scope_.get<ThemeController>().reloadCurrentWindow();
    co_return Json();
  }
  if (method == "active_session") {
    if (tabController_->length() == 0 || !arg.is_string()) co_return Json(false);
    auto key = selectedKey();
    auto parsed = key ? parseTerminalTabKey(*key) : std::nullopt;
    // True is answered when the selected tab belongs to the peer asked for; a tab of that peer in
    // the background is not enough. The window is then brought to the front.
    if (!parsed || parsed->first != arg.get<std::string>()) co_return Json(false);
    scope_.spawn(windowOnTop(scope_, windowId()), "windowOnTop");
    co_return Json(true);
  }
  co_return Json();
}

QWidget* buildTerminalScreen(WindowScope& scope, const nlohmann::ordered_json& params) {
  auto* state = TerminalTabPageState::of(scope);
  // Building the screen again reuses the window's state and its tabs, and params is ignored then.
  if (!state) state = scope.locator().put(std::make_shared<TerminalTabPageState>(scope, params)).get();
  auto controller = state->tabController();
  // The window's state as it stands when the view acts: none while the window goes.
  WindowScope* s = &scope;
  DesktopTabConfig config;
  config.controller = controller;
  config.selectedBorderColor = QColor::fromRgba(MyTheme::accent);
  // The tab's label is whole already: alias or peer id, and the terminal number.
  config.labelGetter = [](const QString& label) { return label; };
  // With no state left there are no terminals to end, so the close is allowed at once.
  config.onWindowCloseButton = [s]() -> QCoro::Task<bool> {
    auto* current = TerminalTabPageState::of(*s);
    if (!current) return answerTrue();
    return current->handleWindowCloseButton();
  };
  auto* add = new QPushButton("+");
  add->setObjectName("terminalNewTab");
  add->setToolTip(translateUi(scope, "New tab"));
  add->setFixedSize(27, 27);
  add->setFlat(true);
  add->setStyleSheet(
      "QPushButton#terminalNewTab{background:transparent;border:none;border-radius:4px;color:palette(window-text);"
      "font-size:18px;padding:0;}QPushButton#terminalNewTab:hover{background:rgba(0,0,0,20);}");
  add->setCursor(Qt::PointingHandCursor);
  // Clicking the button leaves the keyboard focus where it was, in the terminal.
  add->setFocusPolicy(Qt::NoFocus);
  QObject::connect(add, &QPushButton::clicked, add, [s] {
    if (auto* current = TerminalTabPageState::of(*s)) current->addNewTerminalForCurrentPeer();
  });
  config.tail = add;
  // The frame itself: only its own tabs build the menu, while it stands.
  auto context = std::make_shared<QWidget*>(nullptr);
  // context is filled after the frame's constructor returns, so a menu asked for before that is
  // null.
  config.tabMenuBuilder = [s, context](const std::string& key) -> QWidget* {
    auto* current = TerminalTabPageState::of(*s);
    return current && *context ? current->tabMenuBuilder(key, *context) : nullptr;
  };
  auto* frame = new DesktopTab(scope, config);
  *context = frame;
  return tabWindowPage(scope, frame, "desktopTerminalScreen", false);
}

namespace {

// These names have to match the ones remoteMethodHandler compares: a branch there whose name is
// not listed here is not registered.
constexpr const char* kTerminalCalls[] = {"restore_terminal_sessions", "onDestroy", "rebuild", "active_session"};

QCoro::Task<Json> answerNothing() { co_return Json(); }

// Forwards without being a coroutine itself; a window whose state has gone answers null.
QCoro::Task<Json> answerTerminalCall(WindowScope& scope, std::string method, Json arg, int64_t from) {
  auto* state = TerminalTabPageState::of(scope);
  if (!state) return answerNothing();
  return state->remoteMethodHandler(std::move(method), std::move(arg), from);
}

}  // namespace

void registerTerminalWindow(WindowRegistry& registry) {
  registry.registerScreen(WindowType::Terminal, SessionScreen{buildTerminalScreen, true});
  // The callback keeps the bare name pointer, which stays valid because it points to a string
  // literal.
  for (const char* method : kTerminalCalls)
    registry.registerCall(WindowType::Terminal, method, [method](WindowScope& scope, Json arg, int64_t from) {
      return answerTerminalCall(scope, method, std::move(arg), from);
    });
}

}  // namespace zr
