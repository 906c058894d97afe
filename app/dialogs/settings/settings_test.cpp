// The setting controls over the real core stand-in: what each control shows
// after a write is what the store holds, in a standard and a custom client.
#include "dialogs/settings/custom_image_quality_widget.h"
#include "dialogs/settings/server_config_buttons.h"
#include "dialogs/settings/setting_controls.h"
#include "dialogs/settings/trackpad_speed_widget.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "testing/core_control.h"
#include "testing/dialog_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::pumpUntil;
using J = nlohmann::json;

// Gives each test a dialog window with default settings. Options and the settings file live in the
// core behind the window, so TearDown clears both by hand.
class SettingControls : public ::testing::Test {
protected:
  void SetUp() override { useSettings(J::object()); }
  void TearDown() override {
    for (const auto& key : serverKeys) await(bind().mainSetOption(key, ""));
    for (const auto& key : localKeys) await(bind().mainSetLocalOption(key, ""));
    writeSettings(J::object());
  }

  WindowScope& scope() { return window.scope(); }
  Corvidex& bind() { return window.bind(); }
  // The build's settings, and fresh option helpers that read them.
  void useSettings(const J& settings) {
    // The order matters: the file is written and announced before ClientInfo is built from the
    // core, and Options is built from that ClientInfo. Controls look Options up in the locator, so
    // build them after this call.
    writeSettings(settings);
    auto info = scope().locator().put(std::make_shared<ClientInfo>(bind()));
    scope().locator().put(std::make_shared<Options>(scope(), bind(), *info));
  }
  void writeSettings(const J& settings) {
    const QString path =
        QDir(QString::fromStdString(testing::coreControl(window.core(), "config_dir"))).filePath("settings.json");
    // Empty settings mean no file at all, which is the standard client.
    if (settings.empty()) {
      QFile::remove(path);
    } else {
      QFile f(path);
      // A failed ASSERT returns from this helper only, so the core is not told of a change and the
      // test itself runs on. ASSERT also needs the helper to return void.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(settings.dump()));
    }
    // `f` has left its block by now, so the text is flushed and the file closed before the core
    // hears of the change.
    testing::coreControl(window.core(), "config_changed");
  }
  std::string stored(const std::string& key, bool server) {
    return server ? bind().mainGetOptionSync(key) : bind().mainGetLocalOption(key);
  }
  // Waits for the write to finish, so a control built on the next line reads the new value.
  void store(const std::string& key, bool server, const std::string& value) {
    if (server)
      await(bind().mainSetOption(key, value));
    else
      await(bind().mainSetLocalOption(key, value));
  }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // Shown in the window, so that clicks land as a user's do.
  template <class W>
  W* shown(W* w) {
    // setParent hides a widget, so show must follow it. The events are processed so that the
    // layout has given the children their places before a click is aimed at them. A test that
    // keeps the widget in a unique_ptr deletes it before the window goes, which also takes it off
    // the parent's child list.
    w->setParent(window.root());
    w->move(10, 10);
    w->resize(400, 40);
    w->show();
    QCoreApplication::processEvents();
    return w;
  }
  // Lists the toasts that exist now. The tests look at back(), which needs at least one toast to
  // be there.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto* l : window.root()->findChildren<QLabel*>("toastText")) out.push_back(l->text().toStdString());
    return out;
  }

  testing::DialogWindow window;
  // TearDown empties exactly these keys. A test that stores another option must add its key here,
  // or the value may be met by a later test.
  std::vector<std::string> serverKeys{
      "enable-lan-discovery",     "allow-auto-disconnect", "enable-audio", "direct-server",
      "custom-rendezvous-server", "relay-server",          "api-server",   "key"};
  std::vector<std::string> localKeys{"enable-confirm-closing-tabs", "allow-remote-cm-modification"};
};

// One row of the table below. `before` and `storedAfter` are the raw strings in the store, while
// the two shown values are what the box displays, after negation when `reverse` is set.
struct CheckBoxCase {
  const char* name;
  const char* key;
  bool server;
  bool reverse;
  bool custom;
  const char* before;  // stored before the box is built
  bool shownBefore;
  const char* storedAfter;  // after one click
  bool shownAfter;
};

TEST_F(SettingControls, ACheckBoxShowsWhatTheStoreHoldsAfterEachWrite) {
  // In the first row "N" reads as off and is shown negated, so ticked. The click asks for
  // unticked, which negates to on; the standard client stores that as an empty string, the custom
  // client in the second row as "Y". Turning off shows the same split between clients:
  // direct-server goes from "Y" to empty in the standard one, allow-auto-disconnect to "N" in the
  // custom one.
  const CheckBoxCase cases[] = {
      {"reverse enable- key, standard", "enable-lan-discovery", true, true, false, "N", true, "", false},
      {"reverse enable- key, custom", "enable-lan-discovery", true, true, true, "N", true, "Y", false},
      {"unset enable- key reads on", "enable-audio", true, false, false, "", true, "N", false},
      {"allow- key, standard", "allow-auto-disconnect", true, false, false, "", false, "Y", true},
      {"allow- key off again, custom", "allow-auto-disconnect", true, false, true, "Y", true, "N", false},
      {"direct-server, standard", "direct-server", true, false, false, "Y", true, "", false},
      {"local enable- key", "enable-confirm-closing-tabs", false, false, false, "", true, "N", false},
      {"local allow- key, custom", "allow-remote-cm-modification", false, false, true, "", false, "Y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings come before the stored value and the box, because the box reads the store once
    // in its constructor.
    useSettings(c.custom ? J{{"custom-client", true}} : J::object());
    store(c.key, c.server, c.before);
    std::vector<bool> updates;
    // `updates` is declared before the box, so it outlives the callback that refers to it.
    std::unique_ptr<OptionCheckBox> holder(shown(new OptionCheckBox(
        scope(), "Label", c.key,
        {.update = [&](bool v) { updates.push_back(v); }, .reverse = c.reverse, .isServer = c.server})));
    OptionCheckBox& box = *holder;
    EXPECT_EQ(box.box()->isChecked(), c.shownBefore);
    EXPECT_TRUE(box.box()->isEnabled());
    EXPECT_FALSE(box.label()->property("greyed").toBool());
    click(box.box());
    // The box does not flip by itself: it waits for the store.
    ASSERT_TRUE(pumpUntil([&] { return !updates.empty(); }));
    // The box is refreshed before `update` is called, so once an update has been heard both the
    // store and the box can be checked without more waiting.
    EXPECT_EQ(stored(c.key, c.server), c.storedAfter);
    EXPECT_EQ(box.box()->isChecked(), c.shownAfter);
    // `update` hears the stored value: in the first row the box ends unticked, yet the callback
    // gets true.
    EXPECT_EQ(updates, std::vector<bool>{c.reverse ? !c.shownAfter : c.shownAfter}) << "the stored value";
    // A click on the row toggles back from the shown value.
    click(box.label());
    ASSERT_TRUE(pumpUntil([&] { return updates.size() == 2; }));
    EXPECT_EQ(box.box()->isChecked(), c.shownBefore);
  }
}

TEST_F(SettingControls, AFixedOptionShowsItsValueAndCannotBeChanged) {
  // An unset enable-audio reads as on, so the unticked box below can only come from the fixed "N".
  useSettings({{"fixed-options", {{"enable-audio", "N"}}}});
  // Writes are counted from here, so whatever the set-up wrote does not matter.
  const int64_t writes = window.core().calls("main_set_option");
  std::unique_ptr<OptionCheckBox> holder(shown(new OptionCheckBox(scope(), "Enable audio", "enable-audio")));
  OptionCheckBox& box = *holder;
  EXPECT_TRUE(box.isFixed());
  EXPECT_FALSE(box.box()->isChecked());
  EXPECT_FALSE(box.box()->isEnabled());
  EXPECT_FALSE(box.label()->property("greyed").toBool()) << "a fixed option keeps its label's colour";
  // Tries both ways in: the row's mouse handler and a direct toggle(). Both end at the `fixed_`
  // check, and the count is compared only once the window is idle, when a started write would have
  // been seen.
  click(box.label());
  box.toggle();
  EXPECT_TRUE(window.idle());
  EXPECT_EQ(window.core().calls("main_set_option"), writes);
  EXPECT_FALSE(box.box()->isChecked());
}

TEST_F(SettingControls, AFakeValueIsShownDisabledWhateverTheStoreHolds) {
  for (bool fake : {true, false}) {
    // The store is set to the opposite of the fake value: "N" is off against a fake true, and an
    // empty value reads as on against a fake false. A box that read the store would fail in both
    // rounds.
    store("enable-audio", true, fake ? "N" : "");
    std::unique_ptr<OptionCheckBox> holder(
        shown(new OptionCheckBox(scope(), "Enable audio", "enable-audio", {.fakeValue = fake})));
    OptionCheckBox& box = *holder;
    EXPECT_EQ(box.box()->isChecked(), fake);
    EXPECT_FALSE(box.box()->isEnabled());
    // Unlike a fixed option, a fake value clears `enabled_`, and that is what greys the label.
    EXPECT_TRUE(box.label()->property("greyed").toBool());
    click(box.label());
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(stored("enable-audio", true), fake ? "N" : "");
  }
}

// Finishes normally without storing, as a setter does when the user says no.
QCoro::Task<> declineToWrite(std::string, bool) { co_return; }
// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore kept in the task and thrown at the co_await, not at the call.
QCoro::Task<> failToWrite(std::string, bool) {
  throw std::runtime_error("the store refused");
  co_return;
}

TEST_F(SettingControls, ASetterThatDeclinesOrFailsLeavesTheStoredValueShown) {
  store("allow-auto-disconnect", true, "");
  std::vector<bool> updates;
  std::unique_ptr<OptionCheckBox> holder(
      shown(new OptionCheckBox(scope(), "Label", "allow-auto-disconnect",
                               {.update = [&](bool v) { updates.push_back(v); }, .optSetter = declineToWrite})));
  OptionCheckBox& declined = *holder;
  click(declined.box());
  // The read back runs although nothing was written, so `update` is still heard, with the old
  // value false.
  ASSERT_TRUE(pumpUntil([&] { return !updates.empty(); }));
  EXPECT_FALSE(declined.box()->isChecked());
  EXPECT_EQ(updates, std::vector<bool>{false});

  std::unique_ptr<OptionCheckBox> failedHolder(
      shown(new OptionCheckBox(scope(), "Label", "allow-auto-disconnect", {.optSetter = failToWrite})));
  OptionCheckBox& failed = *failedHolder;
  click(failed.box());
  // A failed write skips the read back and `update`, so there is no callback to wait for and the
  // test waits for the window to be idle.
  EXPECT_TRUE(window.idle());
  // The click handler put the box back before the write began, so it is right even without a read
  // back.
  EXPECT_FALSE(failed.box()->isChecked());
  EXPECT_EQ(stored("allow-auto-disconnect", true), "");
}

TEST_F(SettingControls, ARadioLabelChoosesEvenWhenChosenAndWithoutAHandlerNothingHappens) {
  std::vector<std::string> chosen;
  // The type is spelled out because a string literal and a lambda would not let the compiler
  // deduce T as std::string.
  std::unique_ptr<SettingRadio> a(
      shown(settingRadio<std::string>(scope(), "a", "a", "A", [&](std::string v) { chosen.push_back(v); })));
  std::unique_ptr<SettingRadio> b(
      shown(settingRadio<std::string>(scope(), "b", "a", "B", [&](std::string v) { chosen.push_back(v); })));
  // The empty handler stays empty inside settingRadio, and that is what disables the radio and
  // greys its label.
  std::unique_ptr<SettingRadio> off(shown(settingRadio<std::string>(scope(), "c", "a", "C", {})));
  EXPECT_TRUE(a->radio()->isChecked());
  EXPECT_FALSE(b->radio()->isChecked());
  click(a->label());
  click(b->radio());
  click(off->label());
  // "a" was chosen already and is still reported, by its label; "b" comes from its radio; "c" has
  // no handler and adds nothing.
  EXPECT_EQ(chosen, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(b->radio()->isChecked()) << "the caller's value decides what is chosen";
  EXPECT_FALSE(off->radio()->isEnabled());
  EXPECT_TRUE(off->label()->property("greyed").toBool());
}

TEST_F(SettingControls, TheTrackpadSpeedControlClampsSubmitsAndDebouncesOnTheWindowsClock) {
  // Shared with the control, so the test can read the value the control writes.
  auto speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
  std::vector<int> settled;
  auto control = std::make_unique<TrackpadSpeedWidget>(
      scope(), TrackpadSpeedWidgetOptions{.value = speed, .onDebouncer = [&](int v) { settled.push_back(v); }});
  EXPECT_EQ(control->field()->text(), "100");
  // One slider step is worth ten: 25 gives 250.
  control->slider()->setValue(25);
  EXPECT_EQ(control->field()->text(), "250");
  EXPECT_EQ(speed->value, 250);
  // The second move restarts the wait. The 250 from time 0 would be due at 1000, but the move at
  // 600 puts the only call at 1600, with 300.
  window.advance(600);
  control->slider()->setValue(30);
  window.advance(999);
  EXPECT_TRUE(settled.empty());
  window.advance(1);
  EXPECT_EQ(settled, std::vector<int>{300});

  // Typing moves the slider only for a number in range, and never reaches the debouncer.
  control->field()->setText("5");
  control->updateTextValue("5");
  // 5 is below the lowest speed of 10, so the slider stays at 30; 420 is in range and moves it to
  // 42.
  EXPECT_EQ(control->slider()->value(), 30);
  control->updateTextValue("420");
  EXPECT_EQ(control->slider()->value(), 42);
  // Submitting text that is no number changes nothing, while a number out of range is clamped: 5
  // becomes 10, in the shared value and in the field.
  control->submitTextValue("abc");
  EXPECT_EQ(speed->value, 420);
  control->submitTextValue("5");
  EXPECT_EQ(speed->value, 10);
  EXPECT_EQ(control->field()->text(), "10");
  window.advance(1000);
  // The submitted 10 reaches the debouncer; the typed 420 never does.
  EXPECT_EQ(settled, (std::vector<int>{300, 10}));

  // A value still waiting when the view goes is passed on then, and nothing fires later.
  control->slider()->setValue(70);
  // Destroying the control hands over the waiting 700 at once, without the clock moving.
  control.reset();
  EXPECT_EQ(settled, (std::vector<int>{300, 10, 700}));
  window.advance(5000);
  EXPECT_EQ(settled, (std::vector<int>{300, 10, 700}));
}

TEST_F(SettingControls, WithTextCallbacksTheTrackpadFieldHandsItsTextToTheCaller) {
  auto speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
  std::vector<QString> changed, submitted;
  std::unique_ptr<TrackpadSpeedWidget> holder(
      shown(new TrackpadSpeedWidget(scope(), {.value = speed,
                                              .onTextChanged = [&](const QString& t) { changed.push_back(t); },
                                              .onTextSubmitted = [&](const QString& t) { submitted.push_back(t); }})));
  TrackpadSpeedWidget& control = *holder;
  control.field()->setFocus();
  // With the old "100" selected, typing "5" replaces it in one change, so the callback is heard
  // once, with "5".
  control.field()->selectAll();
  QTest::keyClicks(control.field(), "5");
  QTest::keyClick(control.field(), Qt::Key_Return);
  EXPECT_EQ(changed, std::vector<QString>{"5"});
  EXPECT_EQ(submitted, std::vector<QString>{"5"});
  // With text callbacks set, typing and submitting leave the shared value alone; taking it over is
  // the caller's part.
  EXPECT_EQ(speed->value, 100);
  // A slider move rewrites the field, and that text goes through the same callback.
  control.slider()->setValue(20);
  EXPECT_EQ(changed.back(), "200");
}

TEST_F(SettingControls, TheQualityControlKeepsItsRangesAndStoresALoweredQualityASecondLater) {
  struct Case {
    double quality, fps;
    bool more;
    double shownQuality, shownFps;
    bool moreChecked;
  };
  // A value out of range is replaced by a default, not clamped: quality 2500 or 5 becomes 50, and
  // fps 200 or 4 becomes 30. Quality 1500 is accepted only while "More" is offered, and the box
  // starts ticked for 1500 but not for 100.
  const Case cases[] = {{1500, 200, true, 1500, 30, true},
                        {1500, 60, false, 50, 60, false},
                        {5, 4, true, 50, 30, false},
                        {2500, 120, true, 50, 120, false},
                        {100, 5, true, 100, 5, false}};
  for (const auto& c : cases) {
    CustomImageQualityWidget w(scope(), {.initQuality = c.quality,
                                         .initFps = c.fps,
                                         .setQuality = [](double) {},
                                         .setFps = [](double) {},
                                         .showMoreQuality = c.more});
    EXPECT_EQ(w.quality(), c.shownQuality) << c.quality;
    EXPECT_EQ(w.fps(), c.shownFps) << c.fps;
    EXPECT_EQ(w.more(), c.moreChecked);
    EXPECT_EQ(w.moreBox() != nullptr, c.more);
  }
  std::vector<double> qualities;
  CustomImageQualityWidget w(
      scope(), {.initQuality = 1500, .setQuality = [&](double v) { qualities.push_back(v); }, .setFps = [](double) {}});
  // Without "More" the quality ends at 100, so 1500 drops to 100. The text changes at once; the
  // setter is called 1000 ms later.
  w.moreBox()->setChecked(false);
  EXPECT_EQ(w.qualityText()->text(), "100%");
  window.advance(999);
  EXPECT_TRUE(qualities.empty());
  window.advance(1);
  EXPECT_EQ(qualities, std::vector<double>{100});
  // Ticking "More" again keeps 100: nothing is stored twice.
  w.moreBox()->setChecked(true);
  window.advance(2000);
  EXPECT_EQ(qualities, std::vector<double>{100});
  // The slider steps by 10 with "More", by 5 without.
  w.qualitySlider()->setValue(77);
  // "More" is ticked here, so 77 steps of 10 make 770.
  EXPECT_EQ(w.quality(), 770);
  window.advance(1000);
  EXPECT_EQ(qualities.back(), 770);
}

// Adds four fields and the two buttons. The window owns all of these widgets; `controllers` merely
// points to the fields.
class ServerConfigImport : public SettingControls {
protected:
  void SetUp() override {
    // The base comes first, so that Options is in place before the buttons are built.
    SettingControls::SetUp();
    for (int i = 0; i < 4; ++i) {
      fields[size_t(i)] = new QLineEdit(window.root());
      controllers[size_t(i)] = fields[size_t(i)];
    }
    // buttons[0] imports and buttons[1] exports; the tests rely on this order.
    buttons = serverConfigImportExportWidgets(scope(), window.manager(), controllers, errors);
    for (auto* b : buttons) shown(b)->resize(30, 30);
  }
  void fill(const std::array<const char*, 4>& texts) {
    for (size_t i = 0; i < 4; ++i) fields[i]->setText(texts[i]);
  }
  // Follows the order of kServerOptionKeys, so index 0 is the ID server and index 2 the API
  // server.
  std::array<std::string, 4> storedServers() {
    std::array<std::string, 4> out;
    for (size_t i = 0; i < 4; ++i) out[i] = bind().mainGetOptionSync(kServerOptionKeys[i]);
    return out;
  }
  // The dialog opens some time after the click, so this pumps events until the top layer holds the
  // confirmation. The result may be null, so callers assert it before use.
  QWidget* confirmLayer() {
    QWidget* layer = nullptr;
    pumpUntil([&] {
      layer = testing::topLayer(window.root());
      return layer && layer->findChild<QWidget*>("importServerConfigConfirm");
    });
    return layer;
  }
  std::array<QLineEdit*, 4> fields{};
  ServerConfigControllers controllers;
  std::shared_ptr<ServerConfigErrors> errors = std::make_shared<ServerConfigErrors>();
  std::vector<QWidget*> buttons;
};

TEST_F(ServerConfigImport, AnExportedConfigurationImportsBackAfterTheUserSawWhatChanges) {
  // The spaces around the ID server and the slash after the relay server are there on purpose: the
  // spaces are gone after decoding, the slash only once the text is imported.
  fill({" id.example.com ", "relay.example.com/", "https://api.example.com", "PUBKEY="});
  click(buttons[1]);
  // Read right after the click, so the export must have filled the clipboard before the click
  // returns.
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(toasts().back(), "Export server configuration successfully");
  const ServerConfig decoded = ServerConfig::decode(text);
  EXPECT_EQ(decoded.idServer, "id.example.com");
  EXPECT_EQ(decoded.relayServer, "relay.example.com/") << "exported as typed";

  // Cancel stores nothing and leaves the fields.
  fill({"", "", "", ""});
  click(buttons[0]);
  QWidget* layer = confirmLayer();
  ASSERT_TRUE(layer);
  std::vector<std::string> lines;
  for (auto* l : layer->findChildren<QLabel*>("importChange")) lines.push_back(l->text().toStdString());
  // The key is reported as replaced and its text is not shown.
  EXPECT_EQ(lines, (std::vector<std::string>{"ID Server: (none) \u2192 id.example.com",
                                             "Relay Server: (none) \u2192 relay.example.com",
                                             "API Server: (none) \u2192 https://api.example.com", "Key: replaced"}));
  EXPECT_EQ(layer->findChild<QWidget*>("importPlainHttpWarning"), nullptr);
  click(testing::button(layer, "Cancel"));
  EXPECT_TRUE(window.idle());
  EXPECT_EQ(storedServers(), (std::array<std::string, 4>{"", "", "", ""}));
  EXPECT_EQ(fields[0]->text(), "");

  // The clipboard still holds the exported text, so the import can be run again after Cancel.
  click(buttons[0]);
  layer = confirmLayer();
  ASSERT_TRUE(layer);
  click(testing::button(layer, "OK"));
  ASSERT_TRUE(pumpUntil([&] { return !storedServers()[0].empty(); }));
  // The first stored option shows only that storing has begun. Waiting for idle lets the other
  // options, the fields and the toast follow before they are checked.
  EXPECT_TRUE(window.idle());
  EXPECT_EQ(storedServers(),
            (std::array<std::string, 4>{"id.example.com", "relay.example.com", "https://api.example.com", "PUBKEY="}));
  // The field gets the form that was stored, without the slash.
  EXPECT_EQ(fields[1]->text(), "relay.example.com");
  EXPECT_EQ(toasts().back(), "Import server configuration successfully");

  // The same text again changes nothing, and says so.
  click(buttons[0]);
  layer = confirmLayer();
  ASSERT_TRUE(layer);
  // The dialog opens even when nothing would change; it just has no change lines.
  EXPECT_TRUE(layer->findChildren<QLabel*>("importChange").empty());
  click(testing::button(layer, "Cancel"));
}

TEST_F(ServerConfigImport, APlainHttpApiServerIsStoredOnlyOnceTheUserAgreesTheTokenTravelsInClear) {
  QGuiApplication::clipboard()->setText(
      QString::fromStdString(ServerConfig("id.example.com", "", "http://api.example.com", "").encode()));
  click(buttons[0]);
  QWidget* layer = confirmLayer();
  ASSERT_TRUE(layer);
  ASSERT_TRUE(layer->findChild<QWidget*>("importPlainHttpWarning"));
  auto* ok = testing::button(layer, "OK");
  // OK stays disabled until the box about the token is ticked.
  EXPECT_FALSE(ok->isEnabled());
  // Enter is handled at once: the dialog stays, and a store could only start once it closed.
  testing::pressKey(layer, Qt::Key_Return);
  EXPECT_EQ(testing::topLayer(window.root()), layer) << "Enter does not pass the warning";
  EXPECT_EQ(storedServers()[2], "");
  auto* agree = layer->findChild<QCheckBox*>("importPlainHttpAgree");
  agree->setChecked(true);
  EXPECT_TRUE(ok->isEnabled());
  click(ok);
  // The store is written after the dialog closes, so the value has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return storedServers()[2] == "http://api.example.com"; }));
}

TEST_F(ServerConfigImport, EmptyOrBrokenClipboardTextsAreToldAndNothingIsAsked) {
  // The third text is well-formed JSON but has an empty host, and gets the same answer as text
  // that is no configuration at all.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Clipboard is empty"},
      {"not a configuration", "Invalid server configuration"},
      {"{\"host\":\"\",\"relay\":\"r.example.com\"}", "Invalid server configuration"}};
  for (const auto& [text, toast] : cases) {
    QGuiApplication::clipboard()->setText(text);
    click(buttons[0]);
    // Waits until the import has ended, so a dialog opened late would still be counted below.
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(toasts().back(), toast) << text;
    EXPECT_EQ(testing::visibleLayers(window.root()).size(), 0u);
  }
  // Empty fields still export a configuration.
  fill({"", "", "", ""});
  click(buttons[1]);
  EXPECT_EQ(ServerConfig::decode(QGuiApplication::clipboard()->text().toStdString()), ServerConfig());
  EXPECT_EQ(toasts().back(), "Export server configuration successfully");
}

}  // namespace
}  // namespace zr
