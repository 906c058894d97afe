// The session dialogs over the real core stand-in: what each one sends to the
// core, and each one opened from a remote tab's menu in the running windows.
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/prompts/conn_end_note.h"
#include "dialogs/settings/custom_image_quality_widget.h"
#include "dialogs/settings/trackpad_speed_widget.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/startup/default_services.h"
#include "input/input_model.h"
#include "remote/connection_tab_page.h"
#include "remote/remote_page.h"
#include "remote/session_dialogs.h"
#include "session/remote_session.h"
#include "testing/core_control.h"
#include "testing/log_capture.h"
#include "testing/session_fixture.h"
#include "remote/remote_fixture.h"
#include "testing/session_windows_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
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

// Sends a key to the focused widget if it lies within the dialog, else to the alert dialog itself,
// so Escape works even when nothing in the dialog has focus. Pending events are processed before
// it returns.
void press(QWidget* layer, int key) {
  QWidget* target = layer->window()->focusWidget();
  if (!target || !layer->isAncestorOf(target)) target = layer->findChild<QWidget*>("customAlertDialog");
  QTest::keyClick(target, Qt::Key(key));
  QCoreApplication::processEvents();
}
// Picks the entries of the core's action log with this name, in logged order, so back() is the
// latest. Tests that repeat an action compare the count with one taken before.
std::vector<J> actionsNamed(testing::CoreLibrary& core, const std::string& name) {
  std::vector<J> out;
  for (const auto& a : coreControl(core, "actions"))
    if (a.value("action", "") == name) out.push_back(a);
  return out;
}

// Runs the dialogs on a session window whose tab-closing hook is replaced by a recorder. Peer
// options that a test writes or reads through the helpers are noted and cleared again, so one
// test's settings don't reach the next.
class SessionDialogs : public testing::SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    auto hooks = std::make_shared<TabCloseHooks>();
    // closeConnection ends here instead of closing a tab, which lets a test see the key it was
    // given.
    hooks->closeBy = [this](std::optional<std::string> key) { closedTabs.push_back(key); };
    scope->locator().put(hooks);
  }
  void TearDown() override {
    // The options are cleared through the core's bindings, so this has to come before the base
    // class tears down. An option noted twice is cleared twice, with no further effect.
    for (const auto& [peer, key] : written) await(bind().mainSetPeerOption(peer, key, ""));
    await(bind().mainSetOption("custom-rendezvous-server", ""));
    SessionWindow::TearDown();
  }
  // A simulated peer like the Windows one with the given version and connection.
  std::string putPeer(const std::string& id, const std::string& version, bool direct) {
    J peer;
    // Starts from a copy of the Windows peer's record and overwrites three fields. Without a match
    // the record stays null JSON and turns into an object holding just those three.
    for (const auto& p : coreControl(core, "sim_peers"))
      if (p.value("id", "") == testing::kWindowsPeer) peer = p;
    peer["id"] = id;
    peer["version"] = version;
    peer["connection"]["direct"] = direct;
    coreControl(core, "sim_peer_put", peer);
    return id;
  }
  std::shared_ptr<FFI> connect(const std::string& peer) {
    FFI& ffi = startSession(peer);
    waitConnected(ffi);
    return sessions.back();
  }
  void setPeerOption(const std::string& peer, const std::string& key, const std::string& value) {
    written.emplace_back(peer, key);
    await(bind().mainSetPeerOption(peer, key, value));
  }
  std::string peerOption(const std::string& peer, const std::string& key) {
    // Reading notes the option as well, because the dialog may have written one that setPeerOption
    // did not note.
    written.emplace_back(peer, key);
    return bind().mainGetPeerOptionSync(peer, key);
  }
  // Pumps events until the topmost dialog satisfies the test, looking it up anew each round
  // because the session may put up others first. On a timeout the expectation fails, but the
  // dialog last on top is still returned.
  template <class F>
  QWidget* waitFor(F&& ok) {
    QWidget* found = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
      found = topDialog(root);
      return found && ok(found);
    }));
    return found;
  }
  QWidget* waitForChild(const char* name) {
    return waitFor([name](QWidget* l) { return l->findChild<QWidget*>(name) != nullptr; });
  }
  // The session may show dialogs of its own underneath: only this one counts.
  bool gone(QPointer<QWidget> layer) {
    // A deleted layer and a hidden one both count; the QPointer turns null on deletion.
    return pumpUntil([&] { return !layer || !layer->isVisible(); });
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto* l : root->findChildren<QLabel*>("toastText")) out.push_back(l->text().toStdString());
    return out;
  }
  std::vector<std::optional<std::string>> closedTabs;
  std::vector<std::pair<std::string, std::string>> written;
};

TEST_F(SessionDialogs, TheRestartDialogAsksWithThePeersNamesAndOnlyOKRestarts) {
  auto ffi = connect(testing::kWindowsPeer);
  const auto& pi = ffi->pi();
  EXPECT_EQ(restartRemoteDeviceText("Are you sure you want to restart", pi, "111111111"),
            "Are you sure you want to restart \n" + pi.username + "@" + pi.hostname + "(111111111) ?");
  // OK comes last because the action log keeps growing: a restart in an earlier round would still
  // be counted in the later ones.
  for (const char* how : {"cancel", "esc", "ok"}) {
    SCOPED_TRACE(how);
    auto out = testing::startFlow(*scope, showRestartRemoteDevice(pi, ffi->id, ffi->sessionId, ffi->dialogManager()));
    QWidget* layer = waitForChild("restartText");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->findChild<QLabel*>("restartText")->text().toStdString(),
              "Are you sure you want to restart \n" + pi.username + "@" + pi.hostname + "(111111111) ?");
    EXPECT_FALSE(out->done()) << "it completes when the dialog has closed";
    if (std::string(how) == "cancel") click(keyed(layer, "Cancel"));
    if (std::string(how) == "esc") press(layer, Qt::Key_Escape);
    if (std::string(how) == "ok") click(keyed(layer, "OK"));
    ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
    // The restart call is spawned, not awaited, so it may still be on its way when the flow is
    // done.
    EXPECT_TRUE(idle());
    EXPECT_EQ(actionsNamed(core, "restart-remote-device").size(), std::string(how) == "ok" ? 1u : 0u);
  }
}

struct QualityCase {
  const char* name;
  const char* version;
  bool direct;
  bool publicServer;
  const char* storedQuality;
  const char* storedFps;
  const char* how;  // "close", "esc" or "fps 60"
  bool fpsShown;
  bool moreShown;
  double shownQuality;
  // Sent to the core, "" for nothing.
  const char* quality;
  const char* fps;
};

TEST_F(SessionDialogs, TheCustomQualityDialogOffersWhatThePeerTakesAndSendsEachInitialValueOnce) {
  // Traced through the dialog: peer 1.2.1 caps the quality below the stored 1500, so it opens at
  // 50, and with no stored frame rate 30 is sent. A stored rate of 200 is above the limit and
  // becomes 30. In the last case moving the rate to 60 sends 60 plus the untouched quality 70.
  const QualityCase cases[] = {
      {"current peer keeps 1500", "1.4.9", true, false, "1500", "45", "close", true, true, 1500, "1500", "45"},
      {"below 1.2.2: no More, 1500 becomes 50", "1.2.1", true, false, "1500", "", "close", true, false, 50, "50", "30"},
      {"below 1.2.0: no frame rate", "1.1.9", true, false, "70", "60", "close", false, false, 70, "70", ""},
      {"public server over relay: no frame rate", "1.4.9", false, true, "70", "60", "close", false, false, 70, "70",
       ""},
      {"public server but direct", "1.4.9", true, true, "", "200", "close", true, true, 50, "50", "30"},
      {"Esc sends nothing", "1.4.9", true, false, "70", "60", "esc", true, true, 70, "", ""},
      {"only the frame rate moved", "1.4.9", true, false, "70", "45", "fps 60", true, true, 70, "70", "60"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own peer, 911000000 upwards, so options stored by one can't show up in
    // another.
    const std::string peer = putPeer("91100000" + std::to_string(n++), c.version, c.direct);
    // Leaving the server option empty is how a case selects the public server.
    await(bind().mainSetOption("custom-rendezvous-server", c.publicServer ? "" : "rs.example.com"));
    setPeerOption(peer, "custom_image_quality", c.storedQuality);
    // Both options have to be in place before the dialog opens, since it reads them once at the
    // start.
    setPeerOption(peer, "custom-fps", c.storedFps);
    auto ffi = connect(peer);
    // Counted after connecting, so that calls made by the connection itself don't enter the
    // difference.
    const int64_t qualityCalls = core.calls("session_set_custom_image_quality");
    const int64_t fpsCalls = core.calls("session_set_custom_fps");
    customImageQualityDialog(ffi->sessionId, peer, ffi);
    QWidget* layer = waitForChild("customImageQualityWidget");
    ASSERT_TRUE(layer);
    auto* control = layer->findChild<CustomImageQualityWidget*>();
    EXPECT_EQ(control->fpsSlider() != nullptr, c.fpsShown);
    EXPECT_EQ(control->moreBox() != nullptr, c.moreShown);
    EXPECT_EQ(control->quality(), c.shownQuality);
    const std::string how = c.how;
    if (how == "close") click(keyed(layer, "Close"));
    if (how == "esc") press(layer, Qt::Key_Escape);
    if (how == "fps 60") {
      // Position 12 stands for 60 frames per second, five per step.
      control->fpsSlider()->setValue(12);
      // Moves the test clock on by a second so that a value the control holds back is sent before
      // the counts are read.
      clock->advance(std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(idle());
    const std::string quality = c.quality, fps = c.fps;
    // The call count shows a value sent twice, which the stored option alone would hide.
    EXPECT_EQ(core.calls("session_set_custom_image_quality") - qualityCalls, quality.empty() ? 0 : 1);
    EXPECT_EQ(core.calls("session_set_custom_fps") - fpsCalls, fps.empty() ? 0 : 1);
    if (!quality.empty()) {
      EXPECT_EQ(peerOption(peer, "custom_image_quality"), quality);
    }
    if (!fps.empty()) {
      EXPECT_EQ(peerOption(peer, "custom-fps"), fps);
    }
    if (how == "fps 60") {
      // Closing now sends nothing more: each initial value went once.
      click(keyed(layer, "Close"));
      EXPECT_TRUE(idle());
      EXPECT_EQ(core.calls("session_set_custom_image_quality") - qualityCalls, 1);
      EXPECT_EQ(core.calls("session_set_custom_fps") - fpsCalls, 1);
    }
    ffi->dialogManager().dismissAll();
    runClose(*ffi);
  }
}

struct PasswordCase {
  const char* name;
  bool login;
  const char* typed;
  bool autoLogin;
  const char* stored;
  bool typedOnPeer;
};

TEST_F(SessionDialogs, TheOSPasswordIsStoredTrimmedSealedAndTypedOnlyForALogin) {
  auto ffi = connect(testing::kWindowsPeer);
  const std::string peer = testing::kWindowsPeer;
  const PasswordCase cases[] = {
      {"login, blanks around", true, "  s3cret pass  ", true, "s3cret pass", true},
      {"login with an empty field", true, "", false, "", false},
      {"editing only", false, "other-Secret", false, "other-Secret", false},
  };
  // Captures the log from here to the end of the test, so the checks at the bottom cover each
  // case.
  testing::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t typedBefore = actionsNamed(core, "input-os-password").size();
    bool closed = false;
    showSetOSPassword(ffi->sessionId, c.login, ffi->dialogManager(), std::nullopt, [&] { closed = true; });
    QWidget* layer = waitForChild("osPasswordDialog");
    ASSERT_TRUE(layer);
    auto* password = layer->findChild<PasswordWidget*>();
    EXPECT_TRUE(password->field()->isObscured()) << "never shown in clear by default";
    password->edit()->setText(c.typed);
    auto* autoLogin = layer->findChild<QCheckBox*>("osPasswordAutoLogin");
    // Set in both directions, because the dialog opens with the choice stored by the case before.
    autoLogin->setChecked(c.autoLogin);
    click(keyed(layer, "OK"));
    // Checked before the core settles: submit calls the callback itself, without waiting for the
    // options to be stored.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(idle());
    // Blanks at the ends are gone and the inner one stays; the empty field replaces the password
    // stored by the first case.
    EXPECT_EQ(peerOption(peer, "os-password"), c.stored);
    EXPECT_EQ(peerOption(peer, "auto-login"), c.autoLogin ? "Y" : "");
    const auto typed = actionsNamed(core, "input-os-password");
    ASSERT_EQ(typed.size() - typedBefore, c.typedOnPeer ? 1u : 0u);
    if (c.typedOnPeer) {
      // The log holds a hash in place of the password, so the core is asked to match it, and the
      // entry must not contain the password as typed.
      EXPECT_TRUE(coreControl(core, "password_matches",
                              {{"password", c.stored}, {"hash", typed.back()["details"].value("password_hash", "")}})
                      .get<bool>());
      EXPECT_EQ(typed.back().dump().find(c.stored), std::string::npos);
    }
  }
  // The next dialog shows the stored one, obscured; Cancel changes nothing.
  showSetOSPassword(ffi->sessionId, true, ffi->dialogManager(), std::nullopt);
  QWidget* layer = waitForChild("osPasswordDialog");
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->findChild<PasswordWidget*>()->text(), "other-Secret");
  press(layer, Qt::Key_Escape);
  EXPECT_TRUE(gone(layer));
  EXPECT_EQ(peerOption(peer, "os-password"), "other-Secret");
  // Neither the log nor the core's file holds it in clear.
  EXPECT_FALSE(logs.mentions("s3cret"));
  EXPECT_FALSE(logs.mentions("other-Secret"));
  // Reads the core's own options file, because the bindings return the password in clear.
  QFile file(QDir(QString::fromStdString(coreControl(core, "config_dir"))).filePath("peer_options.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray onDisk = file.readAll();
  EXPECT_FALSE(onDisk.contains("other-Secret"));
  EXPECT_FALSE(onDisk.contains("s3cret"));
}

TEST_F(SessionDialogs, TheTrackpadSpeedDialogRefusesBadSpeedsAndSavesOnlyAChangedOne) {
  auto ffi = connect(testing::kWindowsPeer);
  const std::string peer = testing::kWindowsPeer;
  setPeerOption(peer, "trackpad-speed", "");
  // Clearing the option does not change the speed the input model already holds; it has to read it
  // again to reach the default of 100.
  testing::runFlow(*scope, ffi->inputModel->updateTrackpadSpeed());
  ASSERT_EQ(ffi->inputModel->trackpadSpeed(), 100);
  const int64_t before = core.calls("session_set_trackpad_speed");
  trackpadSpeedDialog(ffi->sessionId, ffi);
  QWidget* layer = waitForChild("trackpadSpeedWidget");
  ASSERT_TRUE(layer);
  auto* field = layer->findChild<QLineEdit*>("trackpadSpeedField");
  EXPECT_EQ(field->text(), "100");
  // 5 and 1001 miss the range by value, 12ab is no number. Return takes the onTextSubmitted path,
  // while later steps use OK.
  for (const char* bad : {"5", "1001", "12ab"}) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, bad);
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts().back(), "Invalid format: 10-1000") << bad;
    EXPECT_TRUE(topDialog(root)) << bad;
  }
  // OK with the unchanged speed closes without a call.
  field->selectAll();
  // Equal to the speed the dialog opened with, so saveTrackpadSpeed skips the core and just
  // closes.
  QTest::keyClicks(field, "100");
  click(keyed(layer, "OK"));
  EXPECT_TRUE(gone(layer));
  EXPECT_EQ(core.calls("session_set_trackpad_speed"), before);

  // Both ends of the range are valid. Starting from 100, then 1000, each is a change and reaches
  // the core.
  for (int speed : {1000, 10}) {
    trackpadSpeedDialog(ffi->sessionId, ffi);
    layer = waitForChild("trackpadSpeedWidget");
    ASSERT_TRUE(layer);
    field = layer->findChild<QLineEdit*>("trackpadSpeedField");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(speed));
    click(keyed(layer, "OK"));
    EXPECT_TRUE(gone(layer));
    EXPECT_TRUE(idle());
    EXPECT_EQ(peerOption(peer, "trackpad-speed"), std::to_string(speed));
    EXPECT_EQ(ffi->inputModel->trackpadSpeed(), speed) << "the input model read it back";
  }

  // While a save runs a second submit does nothing; a failed save lets the user try again.
  core.script("session_set_trackpad_speed", {{"silent", true}});
  // The scripted core gives no reply, which holds the save in flight for the checks that follow.
  trackpadSpeedDialog(ffi->sessionId, ffi);
  layer = waitForChild("trackpadSpeedWidget");
  field = layer->findChild<QLineEdit*>("trackpadSpeedField");
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "300");
  const int64_t held = core.calls("session_set_trackpad_speed");
  QTest::keyClick(field, Qt::Key_Return);
  coreTurn();
  EXPECT_EQ(core.calls("session_set_trackpad_speed"), held + 1);
  EXPECT_FALSE(keyed(layer, "OK")->isEnabled());
  EXPECT_FALSE(keyed(layer, "Cancel")->isEnabled());
  // A click, Return and Escape in turn: the button is disabled, submit returns early and onCancel
  // does nothing while isSubmitting is set.
  click(keyed(layer, "OK"));
  QTest::keyClick(field, Qt::Key_Return);
  press(layer, Qt::Key_Escape);
  coreTurn();
  EXPECT_EQ(core.calls("session_set_trackpad_speed"), held + 1);
  EXPECT_EQ(topDialog(root), layer);
  // Dismissing goes round onCancel, so it closes the dialog even during the save.
  ffi->dialogManager().dismissAll();
  EXPECT_TRUE(gone(layer));

  core.script("session_set_trackpad_speed", {{"replies", J::array({J::array({1, "E_STORE", "cannot store"})})}});
  trackpadSpeedDialog(ffi->sessionId, ffi);
  layer = waitForChild("trackpadSpeedWidget");
  field = layer->findChild<QLineEdit*>("trackpadSpeedField");
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "400");
  click(keyed(layer, "OK"));
  // The toast comes before the flag is cleared, so the buttons are waited for separately.
  ASSERT_TRUE(pumpUntil([&] { return !toasts().empty() && toasts().back() == "Failed"; }));
  EXPECT_TRUE(pumpUntil([&] { return keyed(layer, "OK")->isEnabled(); }));
  EXPECT_EQ(topDialog(root), layer);
  // Drops the scripted failure. The dialog still holds 400, and since the initial speed is
  // unchanged the second OK sends it again.
  core.reset();
  click(keyed(layer, "OK"));
  EXPECT_TRUE(gone(layer));
  EXPECT_EQ(peerOption(peer, "trackpad-speed"), "400");
}

TEST_F(SessionDialogs, TheNoteDialogStartsFromTheLastNoteAndSendsWhatOKFinds) {
  auto ffi = connect(testing::kWindowsPeer);
  await(bind().sessionSendNote(ffi->sessionId, "first note"));
  // Cancel must leave the note alone; the empty round shows that OK with no text replaces the note
  // rather than being ignored.
  for (const char* how : {"cancel", "edit", "empty"}) {
    SCOPED_TRACE(how);
    const std::string last = bind().sessionGetLastAuditNote(ffi->sessionId);
    showAuditDialog(ffi);
    QWidget* layer = waitForChild("auditNoteBox");
    ASSERT_TRUE(layer);
    auto* edit = layer->findChild<QPlainTextEdit*>("noteEdit");
    EXPECT_EQ(edit->toPlainText().toStdString(), last);
    const std::string h = how;
    if (h == "cancel") {
      edit->setPlainText("not sent");
      click(keyed(layer, "Cancel"));
    } else {
      edit->setPlainText(h == "edit" ? "second note" : "");
      click(keyed(layer, "OK"));
    }
    EXPECT_TRUE(gone(layer));
    EXPECT_TRUE(idle());
    EXPECT_EQ(bind().sessionGetLastAuditNote(ffi->sessionId),
              h == "cancel" ? last : (h == "edit" ? "second note" : ""));
  }
}

TEST_F(SessionDialogs, SwitchSidesAsksThenAsksThePeerAndClosesTheTab) {
  auto ffi = connect(testing::kWindowsPeer);
  showConfirmSwitchSidesDialog(ffi->sessionId, ffi->id, ffi->dialogManager());
  QWidget* layer = waitFor([](QWidget* l) { return keyed(l, "OK") != nullptr; });
  ASSERT_TRUE(layer);
  // Escape first, to show that neither the peer nor the tab is touched without an OK.
  press(layer, Qt::Key_Escape);
  EXPECT_TRUE(gone(layer));
  EXPECT_TRUE(idle());
  EXPECT_TRUE(actionsNamed(core, "switch-sides").empty());
  EXPECT_TRUE(closedTabs.empty());

  showConfirmSwitchSidesDialog(ffi->sessionId, ffi->id, ffi->dialogManager());
  layer = waitFor([](QWidget* l) { return keyed(l, "OK") != nullptr; });
  ASSERT_TRUE(layer);
  click(keyed(layer, "OK"));
  // The tab is closed after the core call has completed, so the action is in the log by now.
  ASSERT_TRUE(pumpUntil([&] { return !closedTabs.empty(); }));
  EXPECT_EQ(actionsNamed(core, "switch-sides").size(), 1u);
  EXPECT_EQ(closedTabs, std::vector<std::optional<std::string>>{std::string(testing::kWindowsPeer)});
}

// ---- from the remote tab's menu, in the running windows

class TabMenuDialogs : public testing::RemoteWindowsTest {
protected:
  void TearDown() override {
    // These are stored for the shared Windows peer and are cleared while the core is still
    // reachable.
    for (const char* key : {"os-password", "auto-login", "trackpad-speed", "custom_image_quality", "custom-fps"})
      testing::await(main->get<PlatformFFI>().bind().mainSetPeerOption(testing::kWindowsPeer, key, ""));
    RemoteWindowsTest::TearDown();
  }
  RemotePage* page() { return pageOf(1, testing::kWindowsPeer); }
  // Opens the tab's menu and chooses the entry with that text.
  void choose(const std::string& text) {
    // Goes through the real tab menu of window 1, so the entries and their callbacks are tested
    // along with the dialogs.
    auto* tabs = ConnectionTabPageState::of(*scopeOf(1));
    QWidget* context = scopeOf(1)->rootWidget();
    QWidget* menu = tabs->tabMenuBuilder(testing::kWindowsPeer, context);
    ASSERT_TRUE(menu);
    menu->setParent(context);
    menu->show();
    QWidget* entry = nullptr;
    // The text sits in a label inside the entry, so the search climbs from the label to the
    // nearest ancestor named menuEntryButton, which is the one that takes the click.
    for (auto* l : menu->findChildren<QLabel*>())
      if (l->text().toStdString() == text)
        for (QWidget* w = l; w && !entry; w = w->parentWidget())
          if (w->objectName() == "menuEntryButton") entry = w;
    ASSERT_TRUE(entry) << text;
    click(entry);
    // Deleted after the click, as the test took the menu from the builder and reparented it.
    delete menu;
  }
  QWidget* dialogWith(const char* child) {
    QWidget* found = nullptr;
    EXPECT_TRUE(run([&] {
      found = topDialog(scopeOf(1)->rootWidget());
      return found && found->findChild<QWidget*>(child);
    })) << child;
    return found;
  }
  bool gone(QPointer<QWidget> layer) {
    return run([&] { return !layer || !layer->isVisible(); });
  }
  Corvidex& coreBind() { return main->get<PlatformFFI>().bind(); }
};

TEST_F(TabMenuDialogs, EachSessionDialogOpensFromTheTabMenuAndItsResultReachesTheCore) {
  std::string peer = testing::kWindowsPeer;
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return page() && page()->ffi() && page()->ffi()->pi().isSet(); }));
  auto& type = ConnectionTypeState::find(scopeOf(1)->locator(), peer);
  ASSERT_TRUE(run([&] { return type.isValid(); }));
  std::shared_ptr<FFI> ffi = page()->ffi();
  // The connection's own dialogs go once the picture shows.
  ASSERT_TRUE(run([&] { return !ffi->ffiModel->waitForFirstImage() && !topDialog(scopeOf(1)->rootWidget()); }));

  choose("OS Password");
  QWidget* layer = dialogWith("osPasswordDialog");
  ASSERT_TRUE(layer);
  layer->findChild<PasswordWidget*>()->edit()->setText(" hunter2 ");
  click(keyed(layer, "OK"));
  ASSERT_TRUE(run([&] { return coreBind().mainGetPeerOptionSync(peer, "os-password") == "hunter2"; }));
  // The menu entry passes login as true, hence the password is typed on the peer as well.
  ASSERT_TRUE(run([&] { return actionsNamed(core, "input-os-password").size() == 1; }));

  choose("Custom Image Quality");
  layer = dialogWith("customImageQualityWidget");
  ASSERT_TRUE(layer);
  // Position 16 stands for quality 80, again five per step. The value goes out without Close being
  // pressed.
  layer->findChild<CustomImageQualityWidget*>()->qualitySlider()->setValue(16);
  ASSERT_TRUE(run([&] { return coreBind().mainGetPeerOptionSync(peer, "custom_image_quality") == "80"; }));
  click(keyed(layer, "Close"));
  EXPECT_TRUE(gone(layer));

  choose("Trackpad speed");
  layer = dialogWith("trackpadSpeedWidget");
  ASSERT_TRUE(layer);
  layer->findChild<TrackpadSpeedWidget*>()->slider()->setValue(25);
  click(keyed(layer, "OK"));
  ASSERT_TRUE(run([&] { return coreBind().mainGetPeerOptionSync(peer, "trackpad-speed") == "250"; }));
  EXPECT_TRUE(gone(layer));

  choose("Note");
  layer = dialogWith("auditNoteBox");
  ASSERT_TRUE(layer);
  layer->findChild<QPlainTextEdit*>("noteEdit")->setPlainText("checked the printer");
  click(keyed(layer, "OK"));
  ASSERT_TRUE(run([&] { return coreBind().sessionGetLastAuditNote(ffi->sessionId) == "checked the printer"; }));

  choose("Restart remote device");
  layer = dialogWith("restartText");
  ASSERT_TRUE(layer);
  // The simulated peer restarts: the session connects again, waits for the picture once more, and its
  // dialogs go once the picture is back.
  int waits = 0;
  // Subscribed before the click so that the change to waiting can't be missed; each true adds one.
  auto sub = ffi->ffiModel->waitForFirstImage.listen([&](const bool& waiting) { waits += waiting; });
  click(keyed(layer, "OK"));
  ASSERT_TRUE(run([&] { return actionsNamed(core, "restart-remote-device").size() == 1; }));
  // The old picture alone could satisfy the other conditions at once; waits above zero shows that
  // the session has begun waiting for a new one.
  ASSERT_TRUE(run([&] {
    return waits > 0 && !ffi->ffiModel->waitForFirstImage() && !ffi->ffiModel->restartReconnectTimer.isActive() &&
           !topDialog(scopeOf(1)->rootWidget());
  }));
  sub.reset();

  // Comes last, because it closes the tab that the other entries are chosen from.
  choose("Switch Sides");
  layer = dialogWith("msgboxContent");
  ASSERT_TRUE(layer);
  click(keyed(layer, "OK"));
  ASSERT_TRUE(run([&] { return actionsNamed(core, "switch-sides").size() == 1; }));
  EXPECT_TRUE(run([&] { return page() == nullptr; })) << "the tab closes after switching sides";
}

}  // namespace
}  // namespace zr
