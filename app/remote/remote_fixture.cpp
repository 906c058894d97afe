/*
 * Drives the remote window's widgets as a user would and reads back what they show, and sets up
 * the windows and sessions such tests run in. The free helpers find widgets by object name and
 * dynamic property, so those names are a contract with the widgets' code. Manual clocks move only
 * while a test pumps the loop, through runWindows or a page window's run, so waiting on a timer
 * needs one of them. Each teardown here lets go of its own sessions, options or page before the
 * base fixture takes away the window and the core they rely on.
 */
#include "remote/remote_fixture.h"

#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/options/options.h"
#include "foundation/startup/default_services.h"
#include "foundation/window/desktop_multi_window.h"
#include "remote/toolbar_state.h"
#include "session/remote_session.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace zr::testing {

void click(QWidget* w) {
  // A failed assertion leaves only this helper; the calling test carries on unless it checks for
  // it.
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QCoreApplication::processEvents();
}

std::string joined(const Labels& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "] ";
  return out;
}

bool has(const Labels& v, const std::string& wanted) { return std::find(v.begin(), v.end(), wanted) != v.end(); }

QWidget* topDialog(QWidget* root) {
  QWidget* found = nullptr;
  if (!root) return nullptr;
  // The last visible layer in the order of findChildren counts as the top one.
  for (auto* w : root->findChildren<QWidget*>("dialogLayer"))
    if (w->isVisible()) found = w;
  return found;
}

QAbstractButton* keyed(QWidget* layer, const std::string& key) {
  if (!layer) return nullptr;
  // A button without the property reads as an empty key, so it can match only an empty `key`.
  for (auto* b : layer->findChildren<QAbstractButton*>())
    if (b->property("key").toString().toStdString() == key && b->isVisible()) return b;
  return nullptr;
}

Labels menuLabels(toolbar::ToolbarMenu* menu) {
  Labels out;
  if (!menu) return out;
  for (QWidget* w : menu->items()) {
    // Visibility is asked relative to the menu, so the labels can be read even while the menu
    // itself is not on screen.
    if (!w->isVisibleTo(menu)) continue;
    if (w->objectName() == "toolbarMenuDivider") {
      out.push_back("-");
    } else if (w->objectName() == "toolbarMenuWidget") {
      auto kids = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      out.push_back(kids.empty() ? "?" : kids.front()->objectName().toStdString());
    } else {
      // A missing itemEnabled property reads as false and shows as "(off)"; an item both checked
      // and disabled reads "Name*(off)".
      out.push_back(w->property("text").toString().toStdString() + (w->property("checked").toBool() ? "*" : "") +
                    (w->property("itemEnabled").toBool() ? "" : "(off)"));
    }
  }
  return out;
}

QWidget* menuItem(toolbar::ToolbarMenu* menu, const std::string& text, bool shownOnly) {
  if (!menu) return nullptr;
  for (QWidget* w : menu->items())
    if ((!shownOnly || w->isVisibleTo(menu)) && w->property("text").toString().toStdString() == text) return w;
  return nullptr;
}

toolbar::ToolbarMenu* openMenuOf(toolbar::IconSubmenuButton* button) {
  // A closed menu can linger until its deletion runs. Without this wait the old, hidden menu would
  // be returned and no click would open a new one.
  if (button->menu() && !button->menu()->isVisible()) pumpUntil([&] { return !button->menu(); });
  if (!button->menu()) click(button);
  return button->menu();
}

bool runWindows(const std::function<bool()>& done, int limitMs) {
  return pumpTicking(
      [] {
        // Deferred deletions are delivered before the clocks move, so an object already let go
        // does not see the next tick.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only scopes that are direct children of the application are reached, and one whose clock
        // is not manual is passed over.
        for (QObject* o : qApp->children())
          if (auto* s = qobject_cast<WindowScope*>(o))
            if (auto* c = dynamic_cast<ManualClock*>(&s->clock())) c->advance(std::chrono::milliseconds(10));
      },
      done, limitMs);
}

void RemoteSessionWindow::SetUp() {
  SessionWindow::SetUp();
  // Options already registered by the base setup are kept. Otherwise ClientInfo goes in first,
  // because Options is built from it.
  if (!scope->locator().isRegistered<Options>()) {
    auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
    scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
  }
}

void RemoteSessionWindow::TearDown() {
  for (const auto& peer : registered) scope->locator().remove<FFI>(peer);
  // Only pairs a test has put into `written` are reset, to an empty value; each write is awaited
  // while the core is still there.
  for (const auto& [peer, key] : written) await(bind().mainSetPeerOption(peer, key, ""));
  SessionWindow::TearDown();
}

std::shared_ptr<FFI> RemoteSessionWindow::connect(const std::string& peer, StartArgs args) {
  FFI& ffi = startSession(peer, args);
  waitConnected(ffi);
  // This relies on startSession having added the new session at the end of the list.
  return sessions.back();
}

std::shared_ptr<FFI> RemoteSessionWindow::connectRegistered(const std::string& peer, StartArgs args) {
  auto ffi = connect(peer, std::move(args));
  // The menus find their session as the page registers it.
  scope->locator().put(ffi, peer);
  // Remembered so that TearDown can take the session out of the locator again.
  registered.push_back(peer);
  return ffi;
}

std::string RemoteSessionWindow::putPeer(const std::string& like, const std::string& id,
                                         const std::function<void(nlohmann::json&)>& edit) {
  nlohmann::json peer;
  // If no simulated peer has the id `like`, `peer` stays null and the next assignment turns it
  // into an object holding nothing but the new id.
  for (const auto& p : coreControl(core, "sim_peers"))
    if (p.value("id", "") == like) peer = p;
  peer["id"] = id;
  // The edit runs after the id is set and should leave it alone, since the id returned is the
  // argument.
  edit(peer);
  coreControl(core, "sim_peer_put", peer);
  return id;
}

nlohmann::json RemoteSessionWindow::peerControl(FFI& ffi) {
  return coreControl(core, "sim_input", {{"sessionId", ffi.sessionId.toString()}});
}

void RemotePageWindow::SetUp() {
  SessionWindow::SetUp();
  adoptFrameExport();
}

void RemotePageWindow::TearDown() {
  // The page goes first because its destructor still uses the window's scope; the flush then runs
  // the deletions it left behind, before the base teardown.
  page.reset();
  flushDeletes();
  SessionWindow::TearDown();
}

bool RemotePageWindow::run(const std::function<bool()>& done, int limitMs) {
  return pumpTicking(
      [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clock->advance(std::chrono::milliseconds(10));
      },
      done, limitMs);
}

RemotePageParams RemotePageWindow::pageParams(const std::string& peer) {
  RemotePageParams p;
  p.id = peer;
  // The page dereferences the toolbar state when it builds its toolbar, so it must be set. The tab
  // controller stays empty, and such a page counts as the selected tab.
  p.toolbarState = std::make_shared<ToolbarState>(*scope);
  return p;
}

void RemoteWindowsTest::registerWindows(WindowRegistry& registry) {
  registerMainWindowCalls(registry);
  registerLeastSessionCalls(
      registry, {WindowType::FileTransfer, WindowType::ViewCamera, WindowType::PortForward, WindowType::Terminal});
  registerSessionPageScreens(registry, {WindowType::ViewCamera});
  registerSessionCalls(registry, {WindowType::ViewCamera});
  // The remote-desktop window is registered by this call alone; the type lists above do not name
  // it.
  registerRemoteDesktopWindow(registry);
}

ConnectionTabPageState* RemoteWindowsTest::tabsOf(int64_t id) {
  WindowScope* s = scopeOf(id);
  // An id without a scope gives null, which pageOf and connected pass on, so tests can poll before
  // the window exists.
  return s ? ConnectionTabPageState::of(*s) : nullptr;
}

RemotePage* RemoteWindowsTest::pageOf(int64_t id, const std::string& peer) {
  auto* tabs = tabsOf(id);
  return tabs ? tabs->pageOf(peer) : nullptr;
}

bool RemoteWindowsTest::connected(int64_t id, const std::string& peer) {
  RemotePage* p = pageOf(id, peer);
  // True as soon as the peer's information has arrived, which can be before the first image.
  return p && p->ffi() && p->ffi()->pi().isSet();
}

nlohmann::ordered_json RemoteWindowsTest::call(int64_t window, std::string method,
                                               std::optional<nlohmann::ordered_json> arg) {
  // The call goes out from the main window's scope, and runFlow turns its asynchronous answer into
  // a plain return value.
  return runFlow(*main, main->get<DesktopMultiWindow>().invokeMethod(window, std::move(method), std::move(arg)));
}

}  // namespace zr::testing
