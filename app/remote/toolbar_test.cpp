// The session toolbar's controls and its Control entries over the real core
// stand-in: each entry driven through its menu item, what the core and the
// simulated peer received, the shortcut bindings as permissions change, the
// screenshot cooldown on the manual clock and the Wayland keyboard consent.
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/options/options.h"
#include "input/input_model.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_display_entries.h"
#include "remote/toolbar_state.h"
#include "remote/toolbar_entries.h"
#include "remote/wayland_consent.h"
#include "testing/core_control.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::click;
using testing::coreControl;
using testing::keyed;
using testing::topDialog;
using testing::pumpUntil;
using J = nlohmann::json;

// A divider becomes "---", so a list of texts also pins down where the separator stands.
std::vector<std::string> textsOf(const std::vector<TTextMenu>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.divider ? "---" : e.text.toStdString());
  return out;
}

// Drives the toolbar's entries from both ends: the helpers find the widgets under `root` on this
// side and count the actions that the simulated peer received on the other.
class ToolbarEntries : public testing::RemoteSessionWindow {
protected:
  // The OS password dialog, when one shows.
  QWidget* passwordDialog() {
    for (auto* w : root->findChildren<QWidget*>("dialogLayer"))
      if (w->isVisible() && w->findChild<PasswordWidget*>()) return w;
    return nullptr;
  }
  size_t actions(const std::string& name) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. Tests compare against exact counts, so a
    // second, unwanted action can show up as a failure too.
    for (const auto& a : coreControl(core, "actions")) n += a.value("action", "") == name;
    return n;
  }
  // The Control menu of a session as the placeholder bar opens it.
  toolbar::ToolbarMenu* openControlMenu(const std::shared_ptr<FFI>& ffi) {
    // The builder runs each time the menu is filled, perhaps after the session has gone. It
    // therefore holds the session weakly and offers no items then; a shared pointer here would
    // keep the session alive for as long as the menu.
    std::weak_ptr<FFI> weak = ffi;
    FFI* f = ffi.get();
    auto* menu = new toolbar::ToolbarMenu(
        root,
        [weak, f] {
          auto s = weak.lock();
          return s ? textMenuItems(toolbarControls(s->id, s), f) : std::vector<toolbar::MenuItem>();
        },
        f);
    menu->openAt(root->mapToGlobal(QPoint(10, 10)));
    return menu;
  }
  QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) { return testing::menuItem(menu, text); }
};

// One simulated peer and the entries it must get, in order. `like` names the peer to copy and
// `edit` changes the copy before the session starts.
struct EntriesCase {
  const char* name;
  const char* like;
  std::function<void(J&)> edit;
  bool camera;
  std::vector<std::string> expected;
};

TEST_F(ToolbarEntries, TheControlEntriesFollowThePeersPlatformVersionAndSessions) {
  const std::vector<std::string> others = {"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note",
                                           "---"};
  // Puts a platform's own entries around the block that the cases without a camera share. `head`
  // comes in by value, so it can be extended and returned.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), others.begin(), others.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The cases differ from the first by one thing each. With secure attention off, elevation joins
  // the head and Ctrl + Alt + Del leaves the tail; with the version text empty, Switch Sides and
  // Refresh are gone.
  const EntriesCase cases[] = {
      {"Windows with secure attention", testing::kWindowsPeer, [](J&) {}, false,
       with({"OS Password", "Send clipboard keystrokes"},
            {"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input", "Switch Sides",
             "Refresh", "Take screenshot"})},
      {"Windows without secure attention: elevation, no Ctrl+Alt+Del", testing::kWindowsPeer,
       [](J& p) { p["sas_enabled"] = false; }, false,
       with({"Request Elevation", "OS Password", "Send clipboard keystrokes"},
            {"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh",
             "Take screenshot"})},
      {"Linux: Ctrl+Alt+Del without the flag, no input blocking", testing::kLinuxPeer, [](J&) {}, false,
       with({"OS Password", "Send clipboard keystrokes"},
            {"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh",
             "Take screenshot"})},
      {"old version, no version text", testing::kWindowsPeer, [](J& p) { p["version"] = ""; }, false,
       with({"OS Password", "Send clipboard keystrokes"},
            {"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input",
             "Take screenshot"})},
      {"a camera session: refresh and screenshot only", testing::kWindowsPeer, [](J&) {}, true,
       {"Refresh", "Take screenshot"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer of its own for each case, 931000000, 931000001 and so on, so that no case meets
    // options or state another one left.
    const std::string peer = putPeer(c.like, "93100000" + std::to_string(n++), c.edit);
    StartArgs args;
    args.isViewCamera = c.camera;
    auto ffi = connect(peer, args);
    EXPECT_EQ(textsOf(toolbarControls(peer, ffi)), c.expected);
  }
}

TEST_F(ToolbarEntries, WithoutKeyboardPermissionTheControlEntriesAndTheirShortcutsGo) {
  auto ffi = connect(testing::kWindowsPeer);
  // The result is not needed: building the entries is what binds their shortcuts.
  toolbarControls(ffi->id, ffi);
  for (const char* id : {"send_clipboard_keystrokes", "send_ctrl_alt_del", "insert_lock", "toggle_block_input",
                         "switch_sides", "restart_remote", "refresh", "screenshot"})
    EXPECT_TRUE(ffi->shortcutModel->hasHandler(id)) << id;
  command(testing::kWindowsPeer, "set_permission", {{"name", "keyboard"}, {"value", false}});
  ASSERT_TRUE(pumpUntil([&] { return !ffi->ffiModel->keyboard(); }));
  // The shortcuts follow the permission when the entries are built again, so this build has to
  // come before the handler checks as well as the text checks.
  auto texts = textsOf(toolbarControls(ffi->id, ffi));
  for (const char* gone : {"OS Password", "Send clipboard keystrokes", "Insert Ctrl + Alt + Del", "Insert Lock",
                           "Block user input", "Switch Sides"})
    EXPECT_EQ(std::find(texts.begin(), texts.end(), gone), texts.end()) << gone;
  for (const char* id : {"send_clipboard_keystrokes", "send_ctrl_alt_del", "insert_lock", "toggle_block_input",
                         "switch_sides"})
    EXPECT_FALSE(ffi->shortcutModel->hasHandler(id)) << id;
  EXPECT_TRUE(ffi->shortcutModel->hasHandler("restart_remote"));
  command(testing::kWindowsPeer, "set_permission", {{"name", "keyboard"}, {"value", true}});
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel->keyboard(); }));
  toolbarControls(ffi->id, ffi);
  EXPECT_TRUE(ffi->shortcutModel->hasHandler("insert_lock"));
}

TEST_F(ToolbarEntries, LockAndCtrlAltDelFromTheMenuReachThePeerWhichShowsThem) {
  auto ffi = connect(testing::kWindowsPeer);
  const int64_t moves = core.calls("session_send_mouse");
  auto* menu = openControlMenu(ffi);
  // Turns null when the menu is destroyed, which tells a closed menu from a hidden one.
  QPointer<toolbar::ToolbarMenu> open(menu);
  click(item(menu, "Insert Ctrl + Alt + Del"));
  ASSERT_TRUE(pumpUntil([&] { return actions("ctrl-alt-del") == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return !open; })) << "the item closed its menu";
  EXPECT_TRUE(pumpUntil([&] { return core.calls("session_send_mouse") > moves; })) << "the pointer went back";
  // The peer shows what it did after it counted the action.
  EXPECT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("screen", "") == "sas"; }))
      << peerControl(*ffi).value("screen", "");

  menu = openControlMenu(ffi);
  click(item(menu, "Insert Lock"));
  ASSERT_TRUE(pumpUntil([&] { return actions("lock-screen") == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("screen", "") == "locked"; }))
      << peerControl(*ffi).value("screen", "");
  // The stored login password signs in again: the entry types it at once.
  written.emplace_back(testing::kWindowsPeer, "os-password");
  await(bind().sessionPeerOption(ffi->sessionId, "os-password", "secret-1"));
  menu = openControlMenu(ffi);
  click(item(menu, "OS Password"));
  ASSERT_TRUE(pumpUntil([&] { return actions("input-os-password") == 1; }));
  // The screen is empty once the peer is signed in. The default "x" keeps a missing field from
  // passing for that.
  EXPECT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("screen", "x").empty(); }));
  EXPECT_FALSE(passwordDialog()) << "a stored password is typed without a dialog";
}

TEST_F(ToolbarEntries, TheOsPasswordEditIconOpensTheDialogHiddenAndTypesNothing) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "os-password");
  await(bind().sessionPeerOption(ffi->sessionId, "os-password", "secret-2"));
  auto* menu = openControlMenu(ffi);
  QWidget* entry = item(menu, "OS Password");
  ASSERT_TRUE(entry);
  // The icon inside the entry, not the entry itself: a press on the entry would type the stored
  // password.
  click(entry->findChild<QWidget*>("osPasswordEdit"));
  QWidget* layer = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (layer = passwordDialog()) != nullptr; }));
  auto* field = layer->findChild<PasswordWidget*>();
  EXPECT_EQ(field->edit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->text().toStdString(), "secret-2");
  // The entry pressed while that dialog is open only clears the edit flag.
  auto entries = toolbarControls(ffi->id, ffi);
  for (auto& e : entries)
    if (e.text == "OS Password") e.onPressed();
  // The flag was set by the icon. Had the press typed the password instead, the count at the end
  // of the test would not be zero.
  ASSERT_TRUE(pumpUntil([&] { return !OsPasswordEditState::of(*scope).isEditOsPassword; }));
  click(keyed(layer, "Cancel"));
  ASSERT_TRUE(pumpUntil([&] { return !passwordDialog(); }));
  EXPECT_EQ(actions("input-os-password"), 0u);
}

TEST_F(ToolbarEntries, BlockInputFollowsThePeersAnswerNotTheRequest) {
  auto ffi = connect(testing::kWindowsPeer);
  // The window's own record of whether this peer's input is blocked, which the entry's text
  // follows.
  auto& blocked = BlockInputState::find(scope->locator(), testing::kWindowsPeer);
  auto* menu = openControlMenu(ffi);
  QWidget* entry = item(menu, "Block user input");
  ASSERT_TRUE(entry);
  const int64_t toggles = core.calls("session_toggle_option");
  click(entry);
  // First the request leaves, then the flag changes with the peer's answer. The two waits are
  // separate because the request alone must not change what is shown.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_toggle_option") == toggles + 1; }));
  ASSERT_TRUE(pumpUntil([&] { return blocked(); }));
  menu = openControlMenu(ffi);
  ASSERT_TRUE(item(menu, "Unblock user input"));
  // A shortcut does what the entry does.
  ffi->shortcutModel->onTriggered("toggle_block_input");
  ASSERT_TRUE(pumpUntil([&] { return !blocked(); }));
  menu->closeAll();
}

TEST_F(ToolbarEntries, APeerThatDoesNotAnswerLeavesInputShownAsNotBlocked) {
  const std::string peer =
      putPeer(testing::kWindowsPeer, "95100000", [](J& p) { p["refuse_block_input"] = true; });
  auto ffi = connect(peer);
  auto& blocked = BlockInputState::find(scope->locator(), peer);
  const int64_t toggles = core.calls("session_toggle_option");
  auto* menu = openControlMenu(ffi);
  click(item(menu, "Block user input"));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_toggle_option") == toggles + 1; }));
  // Futures run in their order: once this read answers, the toggle has been handled by the core.
  EXPECT_EQ(await(bind().sessionGetToggleOption(ffi->sessionId, "block-input")), std::optional<bool>(false));
  // An unchanged flag proves something only after whatever could have changed it was handled,
  // hence the read above and this call before the check.
  handled(*ffi);
  EXPECT_FALSE(blocked());
  menu = openControlMenu(ffi);
  EXPECT_TRUE(item(menu, "Block user input"));
  menu->closeAll();
}

TEST_F(ToolbarEntries, TheScreenshotCoolsDownForThirtySecondsOrUntilTheResult) {
  auto ffi = connect(testing::kWindowsPeer);
  // Builds the entries anew at each call, since text and action depend on the cooldown at that
  // moment. It looks for the action id, as the text changes while cooling; if none matches, the
  // empty entry it returns has no action.
  auto shot = [&] {
    for (auto& e : toolbarControls(ffi->id, ffi))
      if (e.actionId == std::optional<std::string>("screenshot")) return e;
    return TTextMenu{};
  };
  // The result ends the cooldown at once.
  shot().onPressed();
  EXPECT_EQ(core.calls("session_take_screenshot"), 1);
  // The press starts the cooldown and the timer doubles as its flag: while it is active the entry
  // is disabled.
  EXPECT_TRUE(ffi->ffiModel->timerScreenshot.isActive());
  ASSERT_TRUE(pumpUntil([&] { return !ffi->ffiModel->timerScreenshot.isActive(); }));
  // Without a result the cooldown holds for 30 s, and the shortcut does nothing meanwhile.
  ffi->ffiModel->timerScreenshot = clock->singleShot(kScreenshotCooldown, [] {});
  // The timer was set by hand without a request, so no result can end it early and the full 30 s
  // can be measured.
  auto cooling = shot();
  EXPECT_EQ(cooling.text.toStdString(), "Taking screenshot ...");
  EXPECT_FALSE(cooling.onPressed);
  // An entry without an action gets no handler, and the build also removed the one bound before,
  // so the chord is dead while cooling.
  EXPECT_FALSE(ffi->shortcutModel->hasHandler("screenshot"));
  clock->advance(std::chrono::seconds(29));
  EXPECT_FALSE(shot().onPressed);
  clock->advance(std::chrono::seconds(1));
  auto ready = shot();
  EXPECT_EQ(ready.text.toStdString(), "Take screenshot");
  ASSERT_TRUE(ready.onPressed);
  // The all-displays view is refused with a message.
  ffi->pi().currentDisplay = kAllDisplayValue;
  ready.onPressed();
  // Still the one call from the first press: the refusal happens before the core is asked.
  EXPECT_EQ(core.calls("session_take_screenshot"), 1);
  EXPECT_TRUE(pumpUntil([&] { return topDialog(root) != nullptr; }));
}

TEST_F(ToolbarEntries, ARestartDropsTheConnectionAndThePeerComesBack) {
  auto ffi = connect(testing::kLinuxPeer);
  const int64_t reconnects = core.calls("session_reconnect");
  std::vector<std::string> boxes;
  // Collects the type of each message as it comes, because a later message replaces the last one
  // and a check after the wait could miss "restarting".
  auto sub = ffi->ffiModel->lastMessageBox.listen([&](const std::optional<SessionNotice>& box) {
    if (box) boxes.push_back(box->type);
  });
  auto entries = toolbarControls(ffi->id, ffi);
  for (auto& e : entries)
    if (e.text == "Restart remote device") e.onPressed();
  QWidget* layer = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (layer = topDialog(root)) && keyed(layer, "OK"); }));
  click(keyed(layer, "OK"));
  ASSERT_TRUE(pumpUntil([&] { return actions("restart-remote-device") == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return std::find(boxes.begin(), boxes.end(), "restarting") != boxes.end(); }));
  // The session connects again and the peer grants its permissions anew.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") > reconnects; }));
  EXPECT_TRUE(pumpUntil([&] { return ffi->ffiModel->permissions().count("keyboard") == 1; }));
}

// `remember` ticks the box in the dialog, and `secondAsks` says whether the next connection to the
// same peer must ask again.
struct ConsentCase {
  const char* name;
  bool remember;
  bool secondAsks;
};

TEST_F(ToolbarEntries, AWaylandPeerAsksOnceForKeyboardConsent) {
  int n = 0;
  for (const ConsentCase& c : {ConsentCase{"not remembered", false, true}, ConsentCase{"remembered", true, false}}) {
    SCOPED_TRACE(c.name);
    // Each case has its own peer, as a remembered consent is stored per peer and would spare the
    // next case its question.
    const std::string peer = putPeer(testing::kLinuxPeer, "94100000" + std::to_string(n++),
                                     [](J& p) { p["platform_additions"]["is_wayland"] = true; });
    written.emplace_back(peer, kAllowWaylandKeyboardOption);
    QGuiApplication::clipboard()->setText("typed by the toolbar");
    await(bind().mainSetLocalOption(kWaylandKeyboardHelpUrlOption, c.remember ? "file:///help/wayland.html" : ""));
    auto ffi = connect(peer);
    ASSERT_TRUE(ffi->pi().isWayland());
    auto send = [&] {
      for (auto& e : toolbarControls(peer, ffi))
        if (e.text == "Send clipboard keystrokes") e.onPressed();
    };
    const int64_t typed = core.calls("session_input_string");
    send();
    QWidget* layer = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (layer = topDialog(root)) && layer->findChild<QWidget*>("waylandKeyboardConsent"); }));
    EXPECT_EQ(core.calls("session_input_string"), typed) << "nothing is typed before consent";
    EXPECT_EQ(layer->findChild<QWidget*>("waylandKeyboardWhy") != nullptr, c.remember)
        << "the help link stands only when its address is set";
    if (c.remember) layer->findChild<QCheckBox*>("waylandKeyboardRemember")->setChecked(true);
    // The first press may destroy the dialog, so the second one goes through a guarded pointer and
    // is made if the dialog and its OK button are still there.
    QPointer<QWidget> l(layer);
    // Two quick presses consent once.
    keyed(layer, "OK")->click();
    if (l && keyed(l, "OK")) keyed(l, "OK")->click();
    ASSERT_TRUE(pumpUntil([&] { return core.calls("session_input_string") == typed + 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !l || !l->isVisible(); }));
    EXPECT_EQ(bind().mainGetPeerOptionSync(peer, kAllowWaylandKeyboardOption), c.remember ? "Y" : "");
    // The same connection types at once, and offers the reset.
    send();
    // Exactly two above the start: one string from the consent, one from this send. A double press
    // that had counted twice would overshoot.
    ASSERT_TRUE(pumpUntil([&] { return core.calls("session_input_string") == typed + 2; }));
    auto texts = textsOf(toolbarControls(peer, ffi));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Ask again about keyboard input on Wayland"), texts.end());
    // A new connection asks again only when nothing was remembered.
    runClose(*ffi);
    // Drops the note that this connection has been asked, which leaves it to the stored peer
    // option whether the next connection asks.
    clearWaylandKeyboardPromptSuppressedForConnection(*scope, ffi->sessionId.toString());
    auto next = connect(peer);
    // The last argument is the remembered choice as stored: "Y" from the first dialog spares the
    // question, an empty option does not.
    EXPECT_EQ(shouldShowWaylandKeyboardPrompt(*scope, next->sessionId.toString(), true,
                                              scope->get<Options>().mainGetPeerBoolOptionSync(peer, kAllowWaylandKeyboardOption)),
              c.secondAsks);
    if (c.remember) {
      // The reset forgets the choice, and the next keystrokes ask again.
      for (auto& e : toolbarControls(peer, next))
        if (e.text == "Ask again about keyboard input on Wayland") e.onPressed();
      ASSERT_TRUE(pumpUntil([&] { return bind().mainGetPeerOptionSync(peer, kAllowWaylandKeyboardOption).empty(); }));
      EXPECT_TRUE(shouldShowWaylandKeyboardPrompt(*scope, next->sessionId.toString(), true, false));
    }
    runClose(*next);
  }
  await(bind().mainSetLocalOption(kWaylandKeyboardHelpUrlOption, ""));
}

TEST_F(ToolbarEntries, ANonWaylandPeerIsNeverAsked) {
  QGuiApplication::clipboard()->setText("plain");
  auto ffi = connect(testing::kLinuxPeer);
  const int64_t typed = core.calls("session_input_string");
  for (auto& e : toolbarControls(ffi->id, ffi))
    if (e.text == "Send clipboard keystrokes") e.onPressed();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_input_string") == typed + 1; }));
  for (auto* w : root->findChildren<QWidget*>("waylandKeyboardConsent")) EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("text", "").find("plain") != std::string::npos; }))
      << "the peer shows what was typed";
}

// ---- The controls themselves.

TEST_F(ToolbarEntries, TechnicianLabelsWidenTheirButtonsAndOtherEditionsHaveNone) {
  // Without a label the button keeps its square of 32 with 4 added across and 12 down, so the hint
  // is 36 by 44.
  auto* plain = new toolbar::IconMenuButton(*scope, {.tooltip = "Close", .onPressed = [] {}}, root);
  EXPECT_FALSE(plain->label());
  EXPECT_EQ(plain->sizeHint(), QSize(32 + 4, 32 + 12));
  // The name is set just around the building of the two buttons. Their sizes are read after it is
  // reset, so a button must fix its label when it is built.
  coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}});
  auto* close = new toolbar::IconMenuButton(*scope, {.tooltip = "Close", .onPressed = [] {}}, root);
  auto* other = new toolbar::IconMenuButton(*scope, {.tooltip = "Mute", .onPressed = [] {}}, root);
  coreControl(core, "set_app_name", {{"name", nullptr}});
  EXPECT_EQ(close->label(), std::optional<std::string>("Disconnect"));
  // "Disconnect" has 10 characters: 32 + 7 * 10 + 12 = 114, and then the same 4 that the plain
  // button adds.
  EXPECT_GE(close->sizeHint().width(), 114 + 4) << "the count of characters gives the least width";
  EXPECT_FALSE(other->label());
  EXPECT_EQ(other->sizeHint().width(), 32 + 4);
  EXPECT_EQ(toolbar::toolbarButtonWidth(std::nullopt, 58), 58);
  // A label as drawn fits whole, whatever the count of its characters gives.
  for (const char* key : {"Display Settings", "Keyboard Settings", "Close", "Stop session recording"}) {
    SCOPED_TRACE(key);
    coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}});
    auto* b = new toolbar::IconMenuButton(*scope, {.tooltip = key, .onPressed = [] {}}, root);
    coreControl(core, "set_app_name", {{"name", nullptr}});
    ASSERT_TRUE(b->label());
    const QString text = QString::fromStdString(*b->label());
    // Measured with the label's own font, since the rule by character count can fall short for
    // wide letters.
    const int drawn = QFontMetrics(toolbar::toolbarLabelFont(b->font())).horizontalAdvance(text);
    // The label with what surrounds it comes to 36 plus the drawn width. The button must meet this
    // and the count rule below, so the larger one decides; for a label of 16 characters the count
    // rule asks for 32 + 112 + 12 = 156.
    EXPECT_GE(b->sizeHint().width() - 4, 6 + 20 + 5 + drawn + 5);
    EXPECT_GE(b->sizeHint().width() - 4, 32 + 7 * int(text.size()) + 12);
  }
  auto* none = new toolbar::IconMenuButton(*scope, {.tooltip = "Close"}, root);
  EXPECT_FALSE(none->isEnabled());
}

TEST_F(ToolbarEntries, MenuItemsActCloseOrStayOpenAndRefreshThePointer) {
  auto ffi = connect(testing::kWindowsPeer);
  FFI* f = ffi.get();
  int pressed = 0, rebuilt = 0;
  std::string chosen;
  auto* menu = new toolbar::ToolbarMenu(
      root,
      [&, f] {
        // Counts how often the menu asked for its items. They are built from `chosen` as it is at
        // that moment, which is why a pick shows up after a rebuild.
        ++rebuilt;
        return std::vector<toolbar::MenuItem>{
            toolbar::menuButton(f, toolbar::textLabel("Disabled"), {}),
            toolbar::rdoMenuButton(f, chosen == "a", [&] { chosen = "a"; }, toolbar::textLabel("Stay"), false),
            toolbar::menuButton(f, toolbar::textLabel("Go"), [&] { ++pressed; }),
            toolbar::ckbMenuButton(f, false, [](bool) {}, toolbar::textLabel("Off")),
            toolbar::ckbMenuButton(f, true, [](bool) {}, toolbar::textLabel("On")),
            toolbar::submenuButton(f, toolbar::textLabel("More"),
                                   [] {
                                     return std::vector<toolbar::MenuItem>{toolbar::widgetItem(
                                         [] { return new toolbar::EdgeThicknessControl(85, [](double) {}); })};
                                   }),
        };
      },
      f);
  QPointer<toolbar::ToolbarMenu> open(menu);
  menu->openAt(root->mapToGlobal(QPoint(0, 0)));
  auto find = [&](const char* t) { return item(menu, t); };
  const int64_t moves = core.calls("session_send_mouse");
  click(find("Disabled"));
  EXPECT_TRUE(open);
  click(find("Stay"));
  EXPECT_EQ(chosen, "a");
  EXPECT_TRUE(open) << "a radio item that keeps its menu open";
  EXPECT_EQ(core.calls("session_send_mouse"), moves) << "neither refreshes the pointer";
  menu->rebuild();
  // One build from opening and one from rebuild(); the two clicks in between asked for none.
  EXPECT_EQ(rebuilt, 2);
  EXPECT_EQ(find("Stay")->property("checked").toBool(), true);
  // A switch shows its box whether it is on or off.
  auto indicator = [&](const char* t) { return find(t)->findChild<QLabel*>("toolbarItemIndicator")->text(); };
  EXPECT_FALSE(indicator("Off").isEmpty());
  EXPECT_NE(indicator("Off"), indicator("On"));
  // A nested menu cascades beside its item and holds a live control.
  click(find("More"));
  ASSERT_TRUE(menu->submenu());
  auto* slider = menu->submenu()->findChild<toolbar::EdgeThicknessControl*>();
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->thumbText().toStdString(), "85px");
  EXPECT_EQ(slider->minimum(), 20);
  EXPECT_EQ(slider->maximum(), 150);
  click(find("Go"));
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(pumpUntil([&] { return !open; }));
  EXPECT_TRUE(pumpUntil([&] { return core.calls("session_send_mouse") > moves; }));
}

// The pointer goes onto `w` as the window system tells it: the cursor moves, the item hears it enter.
void pointTo(QWidget* w) {
  // A failed ASSERT leaves this helper and not the test that called it.
  ASSERT_TRUE(w);
  const QPoint local = w->rect().center();
  QCursor::setPos(w->mapToGlobal(local));
  // The item gets the event directly, with the same point in its own, its window's and the
  // screen's coordinates. No leave event is sent to the widget the pointer came from, and the test
  // below relies on that.
  QEnterEvent enter(local, w->mapTo(w->window(), local), w->mapToGlobal(local));
  QApplication::sendEvent(w, &enter);
}

// Whether the item's highlight is drawn: its top edge, above its label.
bool drawnLit(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  // Renders over a transparent image and without the window background, so what shows in the image
  // is what the item and its children painted.
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  // Row 1 in the middle of the width lies above the text, so paint found there comes from the
  // highlight.
  return qAlpha(img.pixel(w->width() / 2, 1)) > 0;
}

TEST_F(ToolbarEntries, AParentEntryIsLitWhileItsMenuIsOpenAndNotOnceThePointerMovedOn) {
  auto ffi = connect(testing::kWindowsPeer);
  FFI* f = ffi.get();
  auto* menu = new toolbar::ToolbarMenu(
      root,
      [f] {
        return std::vector<toolbar::MenuItem>{
            toolbar::submenuButton(f, toolbar::textLabel("More"),
                                   [f] {
                                     return std::vector<toolbar::MenuItem>{
                                         toolbar::menuButton(f, toolbar::textLabel("Inner"), [] {})};
                                   }),
            toolbar::menuButton(f, toolbar::textLabel("Go"), [] {}),
        };
      },
      f);
  QPointer<toolbar::ToolbarMenu> open(menu);
  menu->openAt(root->mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QWidget* more = item(menu, "More");
  QWidget* go = item(menu, "Go");
  pointTo(more);
  ASSERT_TRUE(menu->submenu());
  EXPECT_TRUE(drawnLit(more));
  EXPECT_FALSE(drawnLit(go));
  // Into the nested menu: no leave reaches "More", which stays lit for its open menu.
  pointTo(item(menu->submenu(), "Inner"));
  EXPECT_TRUE(drawnLit(more));
  // Back onto a sibling: the nested menu closes and only the sibling is lit.
  pointTo(go);
  EXPECT_FALSE(menu->submenu());
  EXPECT_FALSE(drawnLit(more));
  EXPECT_TRUE(drawnLit(go));
  menu->closeAll();
  EXPECT_TRUE(pumpUntil([&] { return !open; }));
}

TEST_F(ToolbarEntries, ASectionThatArrivesLaterJoinsAnOpenMenuAndLeavesAClosedOneAlone) {
  auto ffi = connect(testing::kWindowsPeer);
  FFI* f = ffi.get();
  // A coroutine as a static member gets copies of its arguments in its frame. A capturing lambda
  // that is itself a coroutine would reach its captures through the lambda object, which can be
  // gone by the time the sleep ends.
  struct Late {
    static QCoro::Task<std::vector<toolbar::MenuItem>> items(WindowScope* scope, FFI* f) {
      // The delay runs on the window's clock, so the section arrives when the test advances that
      // clock and no sooner.
      co_await sleepFor(*scope, std::chrono::milliseconds(500));
      co_return std::vector<toolbar::MenuItem>{toolbar::menuButton(f, toolbar::textLabel("Late"), [] {})};
    }
  };
  WindowScope* s = scope.get();
  auto make = [&] {
    auto* menu = new toolbar::ToolbarMenu(
        root, [s, f] { return std::vector<toolbar::MenuItem>{toolbar::laterSection([s, f] { return Late::items(s, f); })}; },
        f);
    menu->openAt(root->mapToGlobal(QPoint(0, 0)));
    return QPointer<toolbar::ToolbarMenu>(menu);
  };
  auto closed = make();
  // Closes the menu while its section is still under way; the menu must be able to go before the
  // section arrives.
  closed->closeAll();
  ASSERT_TRUE(pumpUntil([&] { return !closed; }));
  auto open = make();
  ASSERT_TRUE(open);
  // The open menu does not wait for its section: it shows without the entry first, which also
  // proves that the wait below sees a real arrival.
  EXPECT_FALSE(item(open, "Late"));
  // The clock has stood still since the first menu opened, so these 500 ms cover the closed menu's
  // delay too, and its section must not bring anything back.
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(pumpUntil([&] { return open && item(open, "Late"); }));
  open->closeAll();
}

TEST(ToolbarThumb, TheThumbShowsTheValueAtItsPosition) {
  // A position from 0 to 1 is spread over the range: 20 + 0.5 * (150 - 20) = 85, and 0 gives the
  // minimum.
  toolbar::RectValueThumbShape edge{.min = 20, .max = 150, .unit = "px"};
  EXPECT_EQ(edge.shownText(0.5).toStdString(), "85px");
  EXPECT_EQ(edge.shownText(0).toStdString(), "20px");
  // With its own mapping the shape does not use the linear range: 10 + 1 * 90 = 100. No unit is
  // given, and the text then ends in a percent sign.
  toolbar::RectValueThumbShape scale{.displayValueForNormalized = [](double p) { return 10 + p * 90; }};
  EXPECT_EQ(scale.shownText(1).toStdString(), "100%");
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// ---- The Display menu's choice groups.

TEST(ToolbarCodecFlags, TheCoresAnswerDecodesUpToItsFirstFault) {
  // The flags come in the order VP8, AV1, H264, H265. A key that is absent or null counts as false
  // and decoding goes on; a value of another type stops it, so "av1":"yes" leaves just the VP8
  // flag and the true behind it is not read. Text that is no JSON object gives no flags at all.
  const std::pair<const char*, std::vector<bool>> cases[] = {
      {R"({"vp8":true,"av1":false,"h264":true,"h265":false})", {true, false, true, false}},
      {R"({"h264":true})", {false, false, true, false}},
      {R"({"vp8":true,"av1":null})", {true, false, false, false}},
      {R"({"vp8":true,"av1":"yes","h264":true})", {true}},
      {R"([true,true])", {}},
      {"not json", {}},
  };
  for (const auto& [text, flags] : cases) EXPECT_EQ(alternativeCodecFlags(text), flags) << text;
}

// Adds to the Control fixture what the display groups need: they are built by coroutines, and
// their radio entries can have a selected one.
class ToolbarDisplay : public ToolbarEntries {
protected:
  // Starts the task on the window's scope and returns its result once it has finished, so that a
  // test can use an asynchronous builder like a plain call.
  template <class T>
  T run(QCoro::Task<T> task) {
    return testing::runFlow(*scope, std::move(task));
  }
  // Hides the free function of the same name inside these tests. A star marks the selected entry,
  // so one comparison covers order, text and choice.
  std::vector<std::string> textsOf(const StringRadios& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.text.toStdString() + (e.selected() ? "*" : ""));
    return out;
  }
};

TEST_F(ToolbarDisplay, TheDisplayButtonSwitchesViewStyleFromItsRadios) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "view_style");
  // The bar finds its session as the page registers it.
  scope->locator().put(ffi, ffi->id);
  ToolbarState state(*scope);
  auto* bar = new RemoteToolbar(testing::kWindowsPeer, *ffi, state, {}, {}, {}, root);
  bar->show();
  click(bar->displayButton());
  toolbar::ToolbarMenu* menu = bar->displayButton()->menu();
  ASSERT_TRUE(menu);
  QWidget* adaptive = nullptr;
  // The group may be filled in after the menu has opened, so its radios are waited for and not
  // expected at once.
  ASSERT_TRUE(pumpUntil([&] { return (adaptive = item(menu, "Scale adaptive")) != nullptr; }));
  EXPECT_TRUE(item(menu, "Scale original")->property("checked").toBool());
  click(adaptive);
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetViewStyle(ffi->sessionId)) == "adaptive"; }));
  // The shortcut of a choice selects it, as bound at the last build.
  EXPECT_EQ(textsOf(run(toolbarViewStyle(ffi->id, ffi))),
            (std::vector<std::string>{"Scale original", "Scale adaptive*", "Scale custom"}));
  ffi->shortcutModel->onTriggered("view_mode_original");
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetViewStyle(ffi->sessionId)) == "original"; }));
  // The bar goes first, because it finds its session through the locator entry removed below.
  delete bar;
  scope->locator().remove<FFI>(ffi->id);
}

TEST_F(ToolbarDisplay, ImageQualityChoicesReachTheCoreAndCustomOpensItsDialog) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "image_quality");
  auto v = run(toolbarImageQuality(ffi->id, ffi));
  EXPECT_EQ(textsOf(v), (std::vector<std::string>{"Good image quality", "Balanced*", "Optimize reaction time", "Custom"}));
  EXPECT_TRUE(ffi->shortcutModel->hasHandler("image_quality_low"));
  // An absent value must change nothing, so the quality that arrives is due to the second call
  // with the entry's own value.
  v[2].onChanged(std::nullopt);
  v[2].onChanged(v[2].value);
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetImageQuality(ffi->sessionId)) == "low"; }));
  // The Custom entry acts on an absent value too, unlike the entry above: it has a dialog to open,
  // not just a value to store.
  v[3].onChanged(std::nullopt);
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* layer = topDialog(root);
    return layer && layer->findChild<QWidget*>("customImageQualityWidget");
  }));
  EXPECT_TRUE(pumpUntil([&] { return await(bind().sessionGetImageQuality(ffi->sessionId)) == "custom"; }));
}

TEST_F(ToolbarDisplay, TheCodecChoiceOffersWhatBothSidesCanUseAndStoresThePreference) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "codec-preference");
  auto v = run(toolbarCodec(ffi->id, ffi));
  // The stand-in's answer: VP8 and AV1 besides the ones always there.
  EXPECT_EQ(textsOf(v), (std::vector<std::string>{"Auto", "VP8", "VP9", "AV1"}));
  // A codec that is not offered is not bound either, so its chord cannot select something the two
  // sides do not share.
  EXPECT_FALSE(ffi->shortcutModel->hasHandler("codec_h264"));
  const int64_t changes = core.calls("session_change_prefer_codec");
  ffi->shortcutModel->onTriggered("codec_av1");
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_change_prefer_codec") == changes + 1; }));
  EXPECT_EQ(bind().mainGetPeerOptionSync(testing::kWindowsPeer, "codec-preference"), "av1");
  EXPECT_EQ(textsOf(run(toolbarCodec(ffi->id, ffi))), (std::vector<std::string>{"Auto", "VP8", "VP9", "AV1*"}));
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

TEST_F(ToolbarDisplay, BuildingTheCursorEntriesOnlyReadsAndAPickFlipsTheOption) {
  auto ffi = connect(testing::kWindowsPeer);
  const Uuid sid = ffi->sessionId;
  for (const char* o : {"show-remote-cursor", "follow-remote-cursor", "zoom-cursor", "follow-remote-window"})
    written.emplace_back(testing::kWindowsPeer, o);
  written.emplace_back(testing::kWindowsPeer, "view_style");
  // Following on while the remote cursor is off.
  await(bind().sessionToggleOption(sid, "follow-remote-cursor"));
  // Makes sure of the unusual starting point, following on and showing off. A build that tried to
  // put this right would change the option, and the checks below would see it.
  ASSERT_TRUE(bind().sessionGetToggleOptionSync(sid, "follow-remote-cursor"));
  ASSERT_FALSE(bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"));
  // Two builds at once change nothing.
  auto a = testing::startFlow(*scope, toolbarCursor(ffi->id, ffi));
  // Overlaps the first build, which has not been pumped to its end yet: two builds that each acted
  // on what they read could both flip the option.
  auto b = testing::startFlow(*scope, toolbarCursor(ffi->id, ffi));
  ASSERT_TRUE(pumpUntil([&] { return a->done() && b->done(); }));
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"));
  auto v = run(toolbarCursor(ffi->id, ffi));
  std::vector<std::string> texts;
  // A star marks an entry that is on, "(off)" one that cannot be changed because it has no action.
  for (const auto& e : v) texts.push_back(e.text.toStdString() + (e.value ? "*" : "") + (e.onChanged ? "" : "(off)"));
  // The original view style offers no zoom cursor; following locks the show entry.
  EXPECT_EQ(texts, (std::vector<std::string>{"Show remote cursor(off)", "Follow remote cursor*",
                                             "Follow remote window focus"}));
  // A pick of following off flips that option only.
  ffi->shortcutModel->onTriggered("toggle_follow_remote_cursor");
  ASSERT_TRUE(pumpUntil([&] { return !ShowRemoteCursorLockState::find(scope->locator(), ffi->id)(); }));
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(sid, "follow-remote-cursor"));
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"));
  // Turning following on by a pick shows the remote cursor.
  v = run(toolbarCursor(ffi->id, ffi));
  ASSERT_TRUE(v[0].onChanged) << "unlocked again";
  v[1].onChanged(true);
  ASSERT_TRUE(pumpUntil([&] { return bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"); }));
  EXPECT_TRUE(pumpUntil([&] { return ShowRemoteCursorState::find(scope->locator(), ffi->id)(); }));
  // Another view style offers the zoom cursor, whose pick flips it.
  await(bind().sessionSetViewStyle(sid, "adaptive"));
  v = run(toolbarCursor(ffi->id, ffi));
  ASSERT_EQ(v.back().text.toStdString(), "Zoom cursor");
  // The pick passes false and the option still comes on: the action flips what is stored and does
  // not take the passed value as the new state.
  v.back().onChanged(false);
  ASSERT_TRUE(pumpUntil([&] { return bind().sessionGetToggleOptionSync(sid, "zoom-cursor"); }));
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

TEST_F(ToolbarDisplay, TurningFollowingOffGivesShowingBackWhatItWas) {
  auto ffi = connect(testing::kWindowsPeer);
  const Uuid sid = ffi->sessionId;
  for (const char* o : {"show-remote-cursor", "follow-remote-cursor"}) written.emplace_back(testing::kWindowsPeer, o);
  auto showing = [&] { return bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"); };
  auto following = [&] { return bind().sessionGetToggleOptionSync(sid, "follow-remote-cursor"); };
  // Both starting points are needed. Started from hidden alone, code that simply hides the cursor
  // after following would pass; started from shown alone, code that leaves it shown would.
  for (const bool shownBefore : {false, true}) {
    SCOPED_TRACE(shownBefore ? "shown before" : "hidden before");
    auto& shownState = ShowRemoteCursorState::find(scope->locator(), ffi->id);
    auto& lock = ShowRemoteCursorLockState::find(scope->locator(), ffi->id);
    auto v = run(toolbarCursor(ffi->id, ffi));
    // Brings the peer to the starting point through the entry itself, then builds again, because
    // the old entries carry the value from before.
    if (showing() != shownBefore) {
      v.at(0).onChanged(shownBefore);
      ASSERT_TRUE(pumpUntil([&] { return shownState() == shownBefore; }));
      v = run(toolbarCursor(ffi->id, ffi));
    }
    // Following on through the menu's entry, then off again through the same entry of a later build.
    ASSERT_EQ(v.at(1).text.toStdString(), "Follow remote cursor");
    v[1].onChanged(true);
    // Following forces showing on and locks it, so three things are awaited: the lock, the stored
    // option and the observable.
    ASSERT_TRUE(pumpUntil([&] { return lock() && showing() && shownState(); }));
    v = run(toolbarCursor(ffi->id, ffi));
    EXPECT_FALSE(v[0].onChanged) << "showing is locked while following";
    v[1].onChanged(false);
    ASSERT_TRUE(pumpUntil([&] { return !following() && !lock(); }));
    EXPECT_TRUE(pumpUntil([&] { return showing() == shownBefore && shownState() == shownBefore; }))
        << "the entry shows what the core holds";
    // The state may be right for a moment and then change through a late write. Checking again
    // once the work has settled catches that.
    ASSERT_TRUE(idle());
    EXPECT_EQ(showing(), shownBefore);
  }
}

TEST_F(ToolbarDisplay, ShortcutsBoundAtTheFirstImageWorkBothWaysBeforeAnyMenuWasBuilt) {
  auto ffi = connect(testing::kWindowsPeer);
  const Uuid sid = ffi->sessionId;
  written.emplace_back(testing::kWindowsPeer, "view_style");
  written.emplace_back(testing::kWindowsPeer, "zoom-cursor");
  await(bind().sessionSetViewStyle(sid, "adaptive"));
  // Plays the page: the registration lasts as long as this widget, which the end of the test makes
  // use of.
  auto context = std::make_unique<QWidget>(root);
  registerToolbarShortcuts(context.get(), ffi->id, ffi);
  // Two rounds, on and then off, with no menu built by the test between them: the binding has to
  // work from the current value and not from the one at registration.
  for (bool expected : {true, false}) {
    ffi->shortcutModel->onTriggered("toggle_zoom_cursor");
    ASSERT_TRUE(pumpUntil([&] { return bind().sessionGetToggleOptionSync(sid, "zoom-cursor") == expected; }));
    ASSERT_TRUE(pumpUntil([&] { return PeerBoolOption::find(scope->locator(), ffi->id, "zoom-cursor")() == expected; }));
  }
  ffi->shortcutModel->onTriggered("view_mode_original");
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetViewStyle(sid)) == "original"; }));
  // The Controls group too: Lock reaches the peer without the menu.
  ffi->shortcutModel->onTriggered("insert_lock");
  ASSERT_TRUE(pumpUntil([&] { return actions("lock-screen") == 1; }));
  // Once the page is gone, the next chord clears the session's shortcuts and does nothing.
  context.reset();
  ffi->shortcutModel->onTriggered("insert_lock");
  ASSERT_TRUE(pumpUntil([&] { return !ffi->shortcutModel->hasRefresher("insert_lock"); }));
  EXPECT_FALSE(ffi->shortcutModel->hasHandler("view_mode_adaptive"));
  handled(*ffi);
  // Still the one lock from before; read after pending events are handled, or a late second one
  // would go unseen.
  EXPECT_EQ(actions("lock-screen"), 1u);
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

TEST_F(ToolbarDisplay, KeyboardTogglesFollowThePeerAndViewOnlyMode) {
  // Here "(off)" comes before the star, so an entry that is on but locked ends in "(off)*".
  auto names = [](const std::vector<TToggleMenu>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.text.toStdString() + (e.onChanged ? "" : "(off)") + (e.value ? "*" : ""));
    return out;
  };
  auto mac = connect(testing::kMacPeer);
  written.emplace_back(testing::kMacPeer, "swap-left-right-mouse");
  written.emplace_back(testing::kMacPeer, "reverse_mouse_wheel");
  auto v = toolbarKeyboardToggles(mac);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.front().text.toStdString(), "Swap control-command key");
  EXPECT_TRUE(mac->shortcutModel->hasHandler("toggle_swap_ctrl_cmd"));
  // A bound shortcut flips the option both ways, refreshed first.
  auto context = std::make_unique<QWidget>(root);
  registerToolbarShortcuts(context.get(), mac->id, mac);
  for (bool expected : {true, false}) {
    mac->shortcutModel->onTriggered("toggle_swap_left_right_mouse");
    ASSERT_TRUE(pumpUntil([&] {
      return bind().sessionGetToggleOptionSync(mac->sessionId, "swap-left-right-mouse") == expected;
    }));
  }
  // The reversed wheel: the session's own setting wins over the default.
  for (auto& e : toolbarKeyboardToggles(mac))
    if (e.text == "Reverse mouse wheel") e.onChanged(true);
  ASSERT_TRUE(pumpUntil([&] { return bind().sessionGetReverseMouseWheelSync(mac->sessionId) == "Y"; }));
  auto after = names(toolbarKeyboardToggles(mac));
  EXPECT_NE(std::find(after.begin(), after.end(), "Reverse mouse wheel*"), after.end());
  // View-only: the switches show but do not act, and their shortcuts go.
  mac->ffiModel->setViewOnly(testing::kMacPeer, true);
  v = toolbarKeyboardToggles(mac);
  // The entry keeps its place in view-only mode and just loses its action; without an action there
  // is nothing to bind, so the handler is gone as well.
  EXPECT_EQ(names(v).front(), "Swap control-command key(off)");
  EXPECT_FALSE(mac->shortcutModel->hasHandler("toggle_swap_ctrl_cmd"));
  mac->ffiModel->setViewOnly(testing::kMacPeer, false);
  // A Windows peer gets no swap of Control and Command.
  auto win = connect(testing::kWindowsPeer);
  auto w = names(toolbarKeyboardToggles(win));
  EXPECT_EQ(std::find(w.begin(), w.end(), "Swap control-command key"), w.end());
}

}  // namespace
}  // namespace zr
