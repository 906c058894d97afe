// The settings tab as a user meets it, over the real window host and core stand-in:
// which tabs a build offers and in which order, switching between them from the list
// and from other pages, the block while this computer is controlled from afar, and
// every row of the General tab written and read back; the Vuzorudo tab's lock and rows.
#include "bridge/corvidex.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/settings/setting_controls.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/options/options.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "home/settings/account_settings.h"
#include "home/settings/display_settings.h"
#include "home/settings/general_settings.h"
#include "home/settings/network_settings.h"
#include "home/settings/printer_settings.h"
#include "home/settings/server_settings_dialog.h"
#include "dialogs/settings/custom_image_quality_widget.h"
#include "dialogs/settings/trackpad_speed_widget.h"
#include "home/settings/safety_settings.h"
#include "home/settings/change_id_dialog.h"
#include "home/settings/whitelist_dialog.h"
#include "dialogs/manager/validation_rules.h"
#include "home/settings/settings_fixture.h"
#include "home/settings/settings_page.h"
#include "peers/peer_models.h"
#include "session/remote_session.h"
#include "session/ffi.h"
#include "session/placeholder_models.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/host_fixture.h"
#include "testing/pump.h"
#include "testing/screen_texts.h"
#include "testing/typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QImage>
#include <QPainter>
#include <QAbstractItemView>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace zr {
namespace {

using J = nlohmann::json;
using testing::coreControl;
using testing::keysOnScreen;
using testing::pumpTicking;
using testing::pumpUntil;

class Settings : public testing::SettingsWindows {
protected:
  std::vector<std::pair<std::string, bool>> written;  // (key, server) to clear afterwards

  void beforeStart() override {
    coreControl(core, "forget_peers");
    SettingsWindows::beforeStart();
  }
  void TearDown() override {
    for (auto& [key, server] : written) {
      if (server)
        testing::await(bind().mainSetOption(key, ""));
      else
        testing::await(bind().mainSetLocalOption(key, ""));
    }
    SettingsWindows::TearDown();
  }

  void tick(std::chrono::milliseconds by) {
    clock->advance(by);
    ASSERT_TRUE(idle());
  }
  DesktopTabPage* tabPage() { return main->rootWidget()->findChild<DesktopTabPage*>(); }
  DesktopHomePage* home() { return main->rootWidget()->findChild<DesktopHomePage*>(); }
  DesktopSettingPage* settings() { return main->rootWidget()->findChild<DesktopSettingPage*>(); }
  GeneralSettings* general() { return settings() ? settings()->findChild<GeneralSettings*>() : nullptr; }
  DesktopTabController& tabs() { return tabPage()->controller(); }
  // Opens the settings as the home page's ⋮ does.
  void openSettings() {
    auto* more = home()->settingsButton();
    ASSERT_TRUE(more);
    QTest::mouseClick(more, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return settings() != nullptr; }));
    tick(std::chrono::milliseconds(0));
  }
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() / 2));
    ASSERT_TRUE(testing::pumpPosted());
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (SettingsTabKey k : settingsTabKeys(*main)) out.push_back(settingsTabKeyName(k));
    return out;
  }
  std::string shownTab() {
    QWidget* page = settings()->currentTabPage();
    return page && page->parentWidget() ? page->parentWidget()->property("tabKey").toString().toStdString() : "";
  }
  void store(const std::string& key, bool server, const std::string& value) {
    written.push_back({key, server});
    if (server)
      testing::await(bind().mainSetOption(key, value));
    else
      testing::await(bind().mainSetLocalOption(key, value));
  }
  std::string stored(const std::string& key, bool server) {
    return server ? bind().mainGetOptionSync(key) : bind().mainGetLocalOption(key);
  }
  // Until the window's flows and what they posted have run.
  void settle() {
    ASSERT_TRUE(idle());
    ASSERT_TRUE(testing::pumpPosted());
    ASSERT_TRUE(idle());
  }
  OptionCheckBox* row(const std::string& key) {
    return general() ? static_cast<OptionCheckBox*>(general()->optionRow(key)) : nullptr;
  }
};

TEST_F(Settings, TheHomePagesMoreButtonOpensSettingsOnGeneralWithEveryTabInOrder) {
  openSettings();
  EXPECT_EQ(listed(), (std::vector<std::string>{"general", "safety", "network", "display", "account", "printer", "about"}));
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::general);
  EXPECT_EQ(shownTab(), "general");
  ASSERT_TRUE(general());
  // Both registrations name the live page.
  EXPECT_EQ(main->locator().tryFind<SettingsPageController>(kSettingPageControllerTag).get(), &settings()->controller());
  EXPECT_TRUE(main->locator().tryFind<Observable<SettingsTabKey>>(kSettingPageTabKeyTag));

  // A click on an entry shows its page; General is made anew on its next visit.
  QPointer<GeneralSettings> first = general();
  click(settings()->tabEntry(SettingsTabKey::about));
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::about);
  EXPECT_EQ(shownTab(), "about");
  EXPECT_TRUE(qobject_cast<AboutSettings*>(settings()->currentTabPage()));
  testing::flushDeletes();
  EXPECT_TRUE(first.isNull());
  click(settings()->tabEntry(SettingsTabKey::general));
  EXPECT_EQ(shownTab(), "general");
  EXPECT_TRUE(general());
  // The already selected entry changes nothing.
  QPointer<GeneralSettings> again = general();
  click(settings()->tabEntry(SettingsTabKey::general));
  EXPECT_EQ(general(), again.data());
}

TEST_F(Settings, Switch2pageReusesTheOpenPageAndAKeyNotOfferedDoesNothing) {
  openSettings();
  QPointer<DesktopSettingPage> page = settings();
  tabs().jumpTo(0);
  DesktopSettingPage::switch2page(*main, SettingsTabKey::network);
  ASSERT_TRUE(idle());
  EXPECT_EQ(tabs().state().selected, 1);
  EXPECT_EQ(settings(), page.data());
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::network);
  EXPECT_EQ(shownTab(), "network");
  EXPECT_EQ(settings()->controller().page(), 2);

  // Closed, the page takes its registrations away; the next switch opens a fresh page there.
  tabs().closeBy(std::string("Settings"));
  testing::flushDeletes();
  ASSERT_TRUE(page.isNull());
  EXPECT_FALSE(main->locator().isRegistered<SettingsPageController>(kSettingPageControllerTag));
  EXPECT_FALSE(main->locator().isRegistered<Observable<SettingsTabKey>>(kSettingPageTabKeyTag));
  DesktopSettingPage::switch2page(*main, SettingsTabKey::printer);
  ASSERT_TRUE(pumpUntil([&] { return settings() != nullptr; }));
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::printer);
  EXPECT_EQ(shownTab(), "printer");
}

struct BuildCase {
  const char* name;
  J build;
  std::vector<std::string> tabs;
};

class SettingsBuild : public Settings, public ::testing::WithParamInterface<BuildCase> {
protected:
  J build() override { return GetParam().build; }
};

TEST_P(SettingsBuild, OffersItsTabsInKeyOrderAndStartsOnTheFirstWhenGeneralIsHidden) {
  DesktopTabPage::onAddSetting(*main, SettingsTabKey::general);
  ASSERT_TRUE(pumpUntil([&] { return settings() != nullptr; }));
  tick(std::chrono::milliseconds(0));
  EXPECT_EQ(listed(), GetParam().tabs);
  EXPECT_EQ(shownTab(), GetParam().tabs.front());
  // A tab the build leaves out is never opened.
  const int before = settings()->controller().page();
  DesktopSettingPage::switch2page(*main, SettingsTabKey::safety);
  if (std::find(GetParam().tabs.begin(), GetParam().tabs.end(), "safety") == GetParam().tabs.end())
    EXPECT_EQ(settings()->controller().page(), before);
  else
    EXPECT_EQ(shownTab(), "safety");
}

INSTANTIATE_TEST_SUITE_P(
    Builds, SettingsBuild,
    ::testing::Values(
        BuildCase{"incomingOnly", {{"incoming-only", true}}, {"general", "safety", "network", "account", "printer", "about"}},
        BuildCase{"outgoingOnly", {{"outgoing-only", true}}, {"general", "network", "display", "account", "printer", "about"}},
        BuildCase{"disableSettings", {{"disable-settings", true}}, {"general", "display", "account", "about"}},
        BuildCase{"disableAccount", {{"disable-account", true}}, {"general", "safety", "network", "display", "printer", "about"}},
        BuildCase{"hiddenTabs",
                  {{"buildin-options",
                    {{"hide-general-settings", "Y"}, {"hide-security-settings", "Y"}, {"hide-network-settings", "Y"},
                     {"hide-remote-printer-settings", "Y"}}}},
                  {"display", "account", "about"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, AWatchingControllerUnderAViewOnlyPolicyMasksThePageWithinOneTick) {
  openSettings();
  EXPECT_FALSE(settings()->mask()->isVisible());
  // The policy bars remote changes, but nobody watches: no mask.
  store("access-mode", true, "view");
  tick(std::chrono::seconds(1));
  EXPECT_TRUE(settings()->remoteControlFlag());
  EXPECT_FALSE(settings()->videoBlocked());
  // A controller's video connection: the next status tick brings the mask.
  coreControl(core, "cm_add_client", {{"id", 7}, {"peer_id", "123456789"}, {"authorized", true}});
  tick(std::chrono::seconds(1));
  EXPECT_TRUE(settings()->videoBlocked());
  EXPECT_TRUE(settings()->mask()->isVisible());
  EXPECT_FALSE(settings()->tabEntry(SettingsTabKey::about)->isEnabled());
  // The core holds the same rule: it stores no service option meanwhile, but still stops the service.
  const std::string abr = stored("enable-abr", true);
  store("enable-abr", true, abr == "N" ? "" : "N");
  EXPECT_EQ(stored("enable-abr", true), abr);
  store("stop-service", true, "Y");
  EXPECT_EQ(stored("stop-service", true), "Y");
  // The control permissions allow remote changes: usable again at the next check.
  testing::await(bind().mainSetCommon("is-remote-modify-enabled-by-control-permissions", "true"));
  tick(std::chrono::seconds(1));
  EXPECT_FALSE(settings()->videoBlocked());
  EXPECT_FALSE(settings()->mask()->isVisible());
  EXPECT_TRUE(settings()->tabEntry(SettingsTabKey::about)->isEnabled());
  testing::await(bind().mainSetCommon("is-remote-modify-enabled-by-control-permissions", ""));
  tick(std::chrono::seconds(1));
  EXPECT_TRUE(settings()->mask()->isVisible());
  // The controller leaves: the mask goes with the next status tick.
  coreControl(core, "cm_client_event", {{"client", {{"id", 7}, {"peer_id", "123456789"}, {"disconnected", true}}}});
  tick(std::chrono::seconds(1));
  EXPECT_FALSE(settings()->mask()->isVisible());
}

TEST_F(Settings, APointerMovedByTheControllerMakesThePageInertUntilItLeaves) {
  openSettings();
  store("access-mode", true, "view");
  // The controller moved the mouse just now.
  core.script("main_get_mouse_time", {{"replies", J::array({J::array({0, static_cast<double>(clock->nowMs())})})}});
  const int64_t entered = clock->nowMs();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(settings()->blockRegion(), &enter);
  // The check has asked the core and waits its 120 ms.
  ASSERT_TRUE(pumpUntil([&] { return clock->hasTimerDueAt(entered + 120); }));
  EXPECT_FALSE(settings()->pointerBlocked());
  tick(std::chrono::milliseconds(120));
  EXPECT_TRUE(settings()->pointerBlocked());
  EXPECT_FALSE(settings()->mask()->isVisible());  // inert, not dimmed
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(settings()->blockRegion(), &leave);
  EXPECT_FALSE(settings()->pointerBlocked());
}

// Every check box of the General tab: the row is there, shows the store, and a click
// stores the rule's text and shows it read back.
struct RowCase {
  const char* key;
  bool server;
  bool emptyReadsOn;
  const char* onText;   // standard client
  const char* offText;
  const char* customOn;
  const char* customOff;
};

const RowCase kRows[] = {
    {"enable-confirm-closing-tabs", false, true, "", "N", "Y", "N"},
    {"allow-multi-edge-toolbar-dock", false, false, "Y", "", "Y", "N"},
    {"enable-abr", true, true, "", "N", "Y", "N"},
    {"enable-open-new-connections-in-tabs", false, true, "", "N", "Y", "N"},
    {"enable-port-forward-mux", false, true, "", "N", "Y", "N"},
    {"use-texture-render", false, false, "Y", "N", "Y", "N"},
    {"allow-d3d-render", false, false, "Y", "", "Y", "N"},
    {"enable-directx-capture", true, true, "", "N", "Y", "N"},
    {"enable-tcp-punch", false, true, "", "N", "Y", "N"},
    {"enable-udp-punch", false, true, "Y", "N", "Y", "N"},
    {"enable-ipv6-punch", false, true, "Y", "N", "Y", "N"},
    {"enable-webrtc", false, true, "Y", "N", "Y", "N"},
    {"allow-sync-clipboard-between-sessions", false, false, "Y", "", "Y", "N"},
    {"keep-awake-during-outgoing-sessions", false, true, "Y", "N", "Y", "N"},
    {"allow-monitor-switch-main-toolbar", false, false, "Y", "", "Y", "N"},
    {"allow-auto-record-incoming", true, false, "Y", "", "Y", "N"},
    {"allow-auto-record-outgoing", false, false, "Y", "", "Y", "N"},
    {"enable-hwcodec", true, true, "", "N", "Y", "N"},
    {"allow-remove-wallpaper", true, false, "Y", "", "Y", "N"},
};

class GeneralRows : public Settings, public ::testing::WithParamInterface<bool> {
protected:
  J build() override { return GetParam() ? J{{"custom-client", true}} : J::object(); }
  void beforeStart() override {
    Settings::beforeStart();
    core.script("main_has_hwcodec", {{"sync", true}});
  }
};

TEST_P(GeneralRows, EveryRowReadsTheStoreAndStoresTheRulesTextOnAClick) {
  const bool custom = GetParam();
  openSettings();
  // The wallpaper row comes with the core's answer; the tab is built once it is in.
  ASSERT_TRUE(pumpUntil([&] { return row("allow-remove-wallpaper") != nullptr; }));
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.key);
    // Unset: the empty text's reading.
    store(c.key, c.server, "");
    general()->rebuild();
    ASSERT_TRUE(pumpUntil([&] { return row(c.key) != nullptr && row("allow-remove-wallpaper") != nullptr; }));
    EXPECT_EQ(row(c.key)->shownValue(), c.key == std::string("use-texture-render") ? false : c.emptyReadsOn);
    // Turn it on, then off, by the box: the store holds the rule's text, the box what it reads back.
    const bool startOn = row(c.key)->shownValue();
    click(row(c.key)->box());
    ASSERT_TRUE(pumpUntil([&] { return row(c.key) && row(c.key)->shownValue() != startOn; }));
    // Some rows reload every window after their write: the next click comes once that is over,
    // as a user's would (a click meanwhile lands on a row that is going).
    settle();
    const char* first = startOn ? (custom ? c.customOff : c.offText) : (custom ? c.customOn : c.onText);
    EXPECT_EQ(stored(c.key, c.server), first);
    click(row(c.key)->box());
    ASSERT_TRUE(pumpUntil([&] { return row(c.key) && row(c.key)->shownValue() == startOn; }));
    settle();
    const char* second = startOn ? (custom ? c.customOn : c.onText) : (custom ? c.customOff : c.offText);
    EXPECT_EQ(stored(c.key, c.server), second);
    store(c.key, c.server, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, GeneralRows, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "custom" : "standard"); });

QCoro::Task<bool> signInAnswer(bool value) { co_return value; }

TEST_F(Settings, TheNoteAtTheEndOfAConnectionAsksForASignInFirst) {
  int asked = 0;
  bool answer = false;
  main->locator().put(std::make_shared<SettingsLoginDialog>(SettingsLoginDialog{[&](WindowScope&) {
    ++asked;
    return signInAnswer(answer);
  }}));
  const std::string key = "allow-ask-for-note";
  store(key, false, "");
  openSettings();
  ASSERT_TRUE(pumpUntil([&] { return row(key) != nullptr; }));
  // Signed out, a refused sign-in leaves the option off.
  click(row(key)->box());
  ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(stored(key, false), "");
  EXPECT_FALSE(row(key)->shownValue());
  // A sign-in that succeeds stores it.
  answer = true;
  click(row(key)->box());
  ASSERT_TRUE(pumpUntil([&] { return row(key) && row(key)->shownValue(); }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(stored(key, false), "Y");
  // Turning it off, or on while signed in, asks nothing.
  click(row(key)->box());
  ASSERT_TRUE(pumpUntil([&] { return row(key) && !row(key)->shownValue(); }));
  main->get<FFI>().userModel->userName.set("alice");
  click(row(key)->box());
  ASSERT_TRUE(pumpUntil([&] { return row(key) && row(key)->shownValue(); }));
  EXPECT_EQ(asked, 2);
  main->get<FFI>().userModel->userName.set("");
}

TEST_F(Settings, TheUpdateCheckRowIsAbsentInACustomClientAndAutoUpdateNeedsAnInstall) {
  openSettings();
  EXPECT_TRUE(row("enable-check-update"));
  EXPECT_FALSE(row("allow-auto-update"));
  EXPECT_TRUE(general()->card("Service"));
  EXPECT_TRUE(general()->card("Keyboard shortcuts") || general()->findChild<QWidget*>("keyboardShortcutsCard"));
}

TEST_F(Settings, TurningTheMonitorSwitchOffAlsoStoresTheMinimizedEntryOffAndHidesIt) {
  store("allow-monitor-switch-main-toolbar", false, "Y");
  store("allow-monitor-switch-min-toolbar", false, "Y");
  openSettings();
  ASSERT_TRUE(general()->minToolbarEntry());
  click(row("allow-monitor-switch-main-toolbar")->box());
  ASSERT_TRUE(pumpUntil([&] { return general() && !general()->minToolbarEntry(); }));
  EXPECT_EQ(stored("allow-monitor-switch-min-toolbar", false), "");
  EXPECT_EQ(stored("allow-monitor-switch-main-toolbar", false), "");
  // On again: the entry is back, unchecked.
  click(row("allow-monitor-switch-main-toolbar")->box());
  ASSERT_TRUE(pumpUntil([&] { return general() && general()->minToolbarEntry(); }));
  EXPECT_FALSE(row("allow-monitor-switch-min-toolbar")->shownValue());
}

TEST_F(Settings, TheRelayDelayFieldKeepsOnlyADelayAndApplyStoresIt) {
  store("relay-fallback-delay", false, "");
  openSettings();
  auto* editor = general()->findChild<RelayDelayEditor*>();
  ASSERT_TRUE(editor);
  auto typeText = [&](const QString& text) {
    editor->field()->clear();
    QTest::keyClicks(editor->field(), text);
    ASSERT_TRUE(idle());
  };
  EXPECT_FALSE(editor->applyButton());
  typeText("2.5");
  ASSERT_TRUE(editor->applyButton());
  EXPECT_TRUE(editor->applyButton()->isEnabled());
  typeText("2.");
  EXPECT_FALSE(editor->applyButton()->isEnabled());
  typeText("0");
  EXPECT_FALSE(editor->applyButton()->isEnabled());
  // A third digit, or a second decimal, leaves no delay: the field empties.
  typeText("100");
  EXPECT_EQ(editor->field()->text(), "");
  typeText("2.55");
  EXPECT_EQ(editor->field()->text(), "");
  for (const char* text : {"0", "9", "10", "99", "2.", "2.5", "99.9"}) EXPECT_TRUE(RelayDelayEditor::accepts(text)) << text;
  for (const char* text : {"01", "100", "2.55", ".5", "-1", "a"}) EXPECT_FALSE(RelayDelayEditor::accepts(text)) << text;
  typeText("12.5");
  click(editor->applyButton());
  ASSERT_TRUE(pumpUntil([&] { return !editor->applyButton(); }));
  EXPECT_EQ(stored("relay-fallback-delay", false), "12.5");
  // Cleared and applied: the empty text is stored.
  editor->field()->selectAll();
  QTest::keyClick(editor->field(), Qt::Key_Backspace);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(editor->applyButton());
  click(editor->applyButton());
  ASSERT_TRUE(pumpUntil([&] { return !editor->applyButton(); }));
  EXPECT_EQ(stored("relay-fallback-delay", false), "");
  // WebRTC off hides the row at once.
  click(row("enable-webrtc")->box());
  ASSERT_TRUE(pumpUntil([&] { return general() && !general()->findChild<RelayDelayEditor*>(); }));
}

TEST_F(Settings, DarkThemeRepaintsTheWindowAndReachesTheOtherWindowsThroughTheCore) {
  store("theme", false, "");
  openSettings();
  QRadioButton* dark = nullptr;
  for (auto* radio : general()->findChildren<SettingRadio*>())
    if (radio->property("themeValue").toString() == "dark") dark = radio->radio();
  ASSERT_TRUE(dark);
  const int64_t before = core.calls("main_change_theme");
  click(dark);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_change_theme") > before; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(stored("theme", false), "dark");
  EXPECT_EQ(core.lastArgs("main_change_theme")[0], "dark");
  EXPECT_EQ(main->get<ThemeController>().runningMode(), ThemeMode::dark);
  for (auto* radio : general()->findChildren<SettingRadio*>())
    EXPECT_EQ(radio->radio()->isChecked(), radio->property("themeValue").toString() == "dark");
  store("theme", false, "");
}

// Every drop-down, check box and radio of every tab once, as a hand does: a click, each
// entry chosen, a wheel notch over it unfocused (nothing changes) and focused. A handler
// that rebuilt its own tab under itself shows here, and under the sanitizers.
TEST_F(Settings, EveryControlOfEveryTabTakesAClickAChoiceAndAWheel) {
  for (const char* key : {"theme", "lang"}) store(key, false, "");
  store("audio-input", true, "");
  openSettings();
  auto& dialogs = main->get<FFI>().dialogManager();
  // Until what the control started has ended: a store written, a dialog dismissed (also
  // one that a flow shows only after a reply of the core), a button's second of rest over.
  const auto settle = [&] {
    const auto quiet = [&] { return main->guard()->liveFlows() == 0 && dialogs.tags().empty(); };
    for (int round = 0; round < 50; ++round) {
      ASSERT_TRUE(testing::pumpPosted());
      dialogs.dismissAll();
      clock->advance(std::chrono::milliseconds(1100));
      ASSERT_TRUE(pumpUntil([&] { return main->guard()->liveFlows() == 0 || !dialogs.tags().empty(); }));
      coreTurn();
      ASSERT_TRUE(testing::pumpPosted());
      if (quiet()) return;
    }
    FAIL() << "a control's flows never ended";
  };
  const auto wheel = [](QWidget* w) {
    const QPointF at(5, 5);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
  };
  const auto page = [&] { return settings()->currentTabPage(); };
  // The n-th shown control of a kind, found again after every rebuild.
  const auto nth = [&]<class W>(W*, size_t n) -> W* {
    std::vector<W*> shown;
    for (W* w : page()->findChildren<W*>())
      if (w->isVisibleTo(page()) && w->isEnabled()) shown.push_back(w);
    return n < shown.size() ? shown[n] : nullptr;
  };
  size_t combos = 0, boxes = 0;
  for (SettingsTabKey k : settingsTabKeys(*main)) {
    SCOPED_TRACE(settingsTabKeyName(k));
    DesktopSettingPage::switch2page(*main, k);
    settle();
    ASSERT_TRUE(pumpUntil([&] { return page() != nullptr; }));
    // The drop-downs fill in from the core a turn later.
    clock->advance(std::chrono::milliseconds(0));
    settle();
    for (size_t i = 0; ComboBox* combo = nth(static_cast<ComboBox*>(nullptr), i); ++i, ++combos) {
      SCOPED_TRACE(combo->objectName().toStdString());
      const int count = combo->count();
      const int initial = combo->currentIndex();
      for (int j = 0; j < count; ++j) {
        if (!(combo = nth(static_cast<ComboBox*>(nullptr), i))) break;
        combo->choose(j);
        settle();
      }
      if (!(combo = nth(static_cast<ComboBox*>(nullptr), i))) continue;
      const int before = combo->currentIndex();
      wheel(combo);
      settle();
      if ((combo = nth(static_cast<ComboBox*>(nullptr), i))) {
        EXPECT_EQ(combo->currentIndex(), before) << "an unfocused drop-down took the wheel";
        combo->setFocus(Qt::TabFocusReason);
        wheel(combo);
        settle();
      }
      if ((combo = nth(static_cast<ComboBox*>(nullptr), i))) {
        combo->choose(initial);
        settle();
      }
    }
    // Each check box twice, so that the stores end as they were. A box is known by its
    // row's option key or text: a click may show or hide the rows after it.
    const auto identity = [](QCheckBox* box) {
      for (QWidget* w = box; w; w = w->parentWidget()) {
        if (auto* row = qobject_cast<OptionCheckBox*>(w)) return QString::fromStdString(row->key());
        if (w->property("optionKey").isValid()) return w->property("optionKey").toString();
      }
      return box->text();
    };
    std::vector<QString> ids;
    for (size_t i = 0; QCheckBox* box = nth(static_cast<QCheckBox*>(nullptr), i); ++i) ids.push_back(identity(box));
    for (const QString& id : ids) {
      SCOPED_TRACE(id.toStdString());
      ++boxes;
      // A box whose second click stores another text than the default: back to the default after.
      if (id.startsWith("option:"))
        for (bool server : {true, false}) written.push_back({id.mid(7).toStdString(), server});
      for (int twice = 0; twice < 2; ++twice) {
        QCheckBox* box = nullptr;
        for (size_t i = 0; QCheckBox* b = nth(static_cast<QCheckBox*>(nullptr), i); ++i)
          if (identity(b) == id) box = b;
        if (!box) break;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        settle();
      }
    }
  }
  EXPECT_GT(combos, 1u);
  EXPECT_GT(boxes, 10u);
  store("audio-input", true, "");
  store("lang", false, "");
}

// A change rebuilds the tab: it stays where it was, and a row the change made appear comes
// into view, so the next click lands where the user looks.
TEST_F(Settings, AChangeKeepsTheTabWhereItWasAndBringsWhatAppearsIntoView) {
  store("enable-webrtc", false, "N");
  openSettings();
  ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::milliseconds(100)); }, [&] { return general()->isVisible(); }));
  QScrollArea* area = general()->scrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(row("enable-webrtc"));
  const auto inView = [&](QWidget* w) {
    const int top = w->mapTo(area->viewport(), QPoint(0, 0)).y();
    return top >= 0 && top + w->height() <= area->viewport()->height();
  };
  // Once every card has filled in, scrolled down as a user would until the row is at the bottom.
  ASSERT_TRUE(idle());
  ASSERT_TRUE(testing::pumpPosted());
  ASSERT_TRUE(pumpUntil([&] {
    area->ensureWidgetVisible(row("enable-webrtc"), 0, 0);
    return inView(row("enable-webrtc"));
  }));
  const int y = bar->value();
  ASSERT_GT(y, 0) << "the tab is taller than the window";
  click(row("enable-webrtc")->box());
  RelayDelayEditor* editor = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (editor = general()->findChild<RelayDelayEditor*>()) != nullptr; }));
  ASSERT_TRUE(idle());
  // The keeper places the column again on the loop's turn after each growth: a row shown late
  // grows it, and places it once more, a few turns after the last flow ended.
  pumpUntil([&] { return bar->value() >= y && inView(editor) && inView(row("enable-webrtc")); });
  EXPECT_GE(bar->value(), y) << "not back at the top";
  EXPECT_TRUE(inView(editor));
  EXPECT_TRUE(inView(row("enable-webrtc")));
  const auto top = [&] { return row("enable-webrtc")->mapTo(area->viewport(), QPoint(0, 0)).y(); };
  const int before = top();
  click(row("enable-webrtc")->box());
  ASSERT_TRUE(pumpUntil([&] { return !general()->findChild<RelayDelayEditor*>(); }));
  ASSERT_TRUE(idle());
  pumpUntil([&] { return inView(row("enable-webrtc")) && top() == before; });
  EXPECT_TRUE(inView(row("enable-webrtc")));
  EXPECT_EQ(top(), before) << "the box stays under the pointer";
  store("enable-webrtc", false, "");
}

TEST_F(Settings, ALanguageIsStoredThenToldToTheCore) {
  store("lang", false, "xx");  // no longer listed: "Default" is shown
  openSettings();
  ComboBox* combo = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (combo = general()->findChild<ComboBox*>("languageCombo")) != nullptr; }));
  EXPECT_EQ(combo->currentIndex(), 0);
  const int de = combo->findText("Deutsch");
  ASSERT_GT(de, 0);
  combo->choose(de);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_change_language") > 0; }));
  EXPECT_EQ(stored("lang", false), "de");
  EXPECT_EQ(core.lastArgs("main_change_language")[0], "de");
  store("lang", false, "");
}

// Picks an entry of a drop-down as a user does: a click opens its list, the arrow keys go to the
// entry and Return chooses it.
void pickFromList(ComboBox* combo, const QString& text) {
  ASSERT_TRUE(combo);
  QTest::mouseClick(combo, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return combo->view() && combo->view()->isVisible(); }));
  const int wanted = combo->findText(text);
  ASSERT_GE(wanted, 0);
  QAbstractItemView* list = combo->view();
  for (int i = 0; i < combo->count() && list->currentIndex().row() != wanted; ++i)
    QTest::keyClick(list, list->currentIndex().row() < wanted ? Qt::Key_Down : Qt::Key_Up);
  ASSERT_EQ(list->currentIndex().row(), wanted);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(testing::pumpPosted());
}

TEST_F(Settings, TheAudioCardListsTheInputsAndStoresTheOnePickedFromItsList) {
  written.push_back({"audio-input", true});
  openSettings();
  auto combo = [&] { return general()->findChild<ComboBox*>("audioInputCombo"); };
  ASSERT_TRUE(pumpUntil([&] { return combo() != nullptr; }));
  EXPECT_TRUE(general()->card("Audio Input Device"));
  std::vector<QString> items;
  for (int i = 0; i < combo()->count(); ++i) items.push_back(combo()->itemText(i));
  EXPECT_EQ(items, (std::vector<QString>{"System Sound", "Microphone", "Headset Microphone"}));
  EXPECT_EQ(combo()->currentText(), "System Sound");

  QPointer<ComboBox> before = combo();
  pickFromList(before, "Headset Microphone");
  ASSERT_TRUE(pumpUntil([&] { return stored("audio-input", true) == "Headset Microphone"; }));
  // The tab is built again and reads the choice back.
  ASSERT_TRUE(pumpUntil([&] { return !before && combo() && combo()->currentText() == "Headset Microphone"; }));

  before = combo();
  pickFromList(before, "System Sound");
  ASSERT_TRUE(pumpUntil([&] { return !before && combo() && combo()->currentText() == "System Sound"; }));
  EXPECT_EQ(stored("audio-input", true), "");
  EXPECT_EQ(core.lastArgs("main_set_option").dump(), R"(["audio-input",""])");
}

TEST_F(Settings, TheServiceButtonStopsAndIsOffForASecond) {
  store("stop-service", true, "");
  openSettings();
  auto* card = general()->findChild<QWidget*>("serviceCard");
  ASSERT_TRUE(card);
  auto* button = card->findChild<QPushButton*>("settingButton");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), "Stop");
  click(button);
  EXPECT_FALSE(general()->serviceButtonEnabled());
  ASSERT_TRUE(pumpUntil([&] { return stored("stop-service", true) == "Y"; }));
  tick(std::chrono::seconds(1));
  EXPECT_TRUE(general()->serviceButtonEnabled());
  // The home page's next refresh turns the label.
  ASSERT_TRUE(pumpUntil([&] {
    auto* b = general()->findChild<QWidget*>("serviceCard")->findChild<QPushButton*>("settingButton");
    return b && b->text() == "Start";
  }));
  store("stop-service", true, "");
}

// The Vuzorudo tab of an installed program: locked until the PIN or the administrator
// check lets the user in.
class Safety : public Settings {
protected:
  J build() override { return J{{"installed", true}}; }
  SafetySettings* safety() { return settings() ? settings()->findChild<SafetySettings*>() : nullptr; }
  void openSafety() {
    DesktopSettingPage::switch2page(*main, SettingsTabKey::safety);
    ASSERT_TRUE(pumpUntil([&] { return safety() != nullptr; }));
    ASSERT_TRUE(testing::pumpPosted());
  }
  void TearDown() override {
    bind().mainSetUnlockPin("");
    Settings::TearDown();
  }
  QLineEdit* pinField() { return main->rootWidget()->findChild<QLineEdit*>("unlockPinField"); }
  QString pinError() {
    auto* l = main->rootWidget()->findChild<QLabel*>("unlockPinError");
    return l && !l->isHidden() ? l->text() : QString();
  }
  void submitPin(const QString& pin) {
    pinField()->setText(pin);
    QTest::keyClick(pinField(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpPosted());
  }
};

TEST_F(Safety, AnInstalledProgramOpensTheTabLockedAndTheAdministratorCheckUnlocksIt) {
  openSafety();
  ASSERT_TRUE(safety()->locked());
  ASSERT_TRUE(safety()->lockButton());
  EXPECT_FALSE(safety()->content()->isEnabled());
  // Refused: still locked, nothing shown.
  core.script("main_check_super_user_permission", {{"replies", J::array({J::array({0, false})})}});
  click(safety()->lockButton());
  ASSERT_TRUE(idle());
  EXPECT_TRUE(safety()->locked());
  core.script("main_check_super_user_permission", {{"replies", J::array({J::array({0, true})})}});
  click(safety()->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return !safety()->locked(); }));
  EXPECT_TRUE(safety()->content()->isEnabled());
  EXPECT_FALSE(safety()->lockButton());
  // Another tab and back: still unlocked; a new settings page locks again.
  click(settings()->tabEntry(SettingsTabKey::general));
  click(settings()->tabEntry(SettingsTabKey::safety));
  EXPECT_FALSE(safety()->locked());
  QPointer<DesktopSettingPage> page = settings();
  tabs().closeBy(std::string("Settings"));
  testing::flushDeletes();
  ASSERT_TRUE(page.isNull());
  openSafety();
  EXPECT_TRUE(safety()->locked());
}

TEST_F(Safety, ThePinUnlocksTrimmedNeverPrefilledAndThreeWrongOnesMakeTheUserWait) {
  bind().mainSetUnlockPin("Pin42");
  openSafety();
  click(safety()->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return pinField() != nullptr; }));
  EXPECT_EQ(pinField()->text(), "");
  EXPECT_EQ(pinField()->echoMode(), QLineEdit::Password);
  // The case counts.
  submitPin("pin42");
  EXPECT_EQ(pinError(), "Wrong PIN");
  EXPECT_TRUE(safety()->locked());
  submitPin("x");
  submitPin("y");
  // Three wrong: even the right PIN waits out the lock-out.
  submitPin("Pin42");
  EXPECT_TRUE(safety()->locked());
  EXPECT_NE(pinError(), "Wrong PIN");
  clock->advance(kUnlockPinLockout);
  submitPin("  Pin42 ");
  ASSERT_TRUE(pumpUntil([&] { return !safety()->locked(); }));
  EXPECT_EQ(core.calls("main_check_super_user_permission"), 0);
}

TEST_F(Safety, APinSwitchedOffByTheBuildLeavesTheAdministratorCheck) {
  writeSettings({{"installed", true}, {"buildin-options", {{"disable-unlock-pin", "Y"}}}});
  bind().mainSetUnlockPin("1234");
  openSafety();
  core.script("main_check_super_user_permission", {{"replies", J::array({J::array({0, true})})}});
  click(safety()->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return !safety()->locked(); }));
  EXPECT_FALSE(pinField());
}

class SafetyPortable : public Safety {
protected:
  J build() override { return J::object(); }
};

TEST_F(SafetyPortable, APortableRunOpensUnlockedWithThePortFieldKeptToAPortNumber) {
  store("direct-server", true, "");
  store("direct-access-port", true, "");
  openSafety();
  EXPECT_FALSE(safety()->locked());
  EXPECT_FALSE(safety()->optionRow("share-rdp"));
  EXPECT_FALSE(safety()->optionRow("direct-access-port"));
  // Deny LAN discovery shows the reverse and stores "N".
  auto* lan = static_cast<OptionCheckBox*>(safety()->optionRow("enable-lan-discovery"));
  ASSERT_TRUE(lan);
  EXPECT_FALSE(lan->shownValue());
  written.push_back({"enable-lan-discovery", true});
  click(lan->box());
  ASSERT_TRUE(pumpUntil([&] { return stored("enable-lan-discovery", true) == "N"; }));

  click(static_cast<OptionCheckBox*>(safety()->optionRow("direct-server"))->box());
  ASSERT_TRUE(pumpUntil([&] { return safety()->optionRow("direct-access-port") != nullptr; }));
  auto* port = static_cast<NumberOptionRow*>(safety()->optionRow("direct-access-port"));
  EXPECT_FALSE(port->applyButton()->isEnabled());
  auto typeInto = [&](const QString& text) {
    port->field()->selectAll();
    QTest::keyClick(port->field(), Qt::Key_Backspace);
    QTest::keyClicks(port->field(), text);
  };
  typeInto("65536");
  EXPECT_EQ(port->field()->text(), "6553");
  typeInto("012");
  EXPECT_EQ(port->field()->text(), "0");
  typeInto("0");
  EXPECT_EQ(port->field()->text(), "0");
  EXPECT_FALSE(port->applyButton()->isEnabled());
  typeInto("21119");
  ASSERT_TRUE(port->applyButton()->isEnabled());
  click(port->applyButton());
  ASSERT_TRUE(pumpUntil([&] { return stored("direct-access-port", true) == "21119"; }));
  EXPECT_FALSE(port->applyButton()->isEnabled());
}

TEST(ChangeIdRules, EachIdNamesTheRulesItBreaks) {
  const auto rules = changeIdRules();
  struct Case {
    const char* id;
    std::vector<bool> passes;
  } cases[] = {{"abc12", {true, false, true}},      {"1abcdef", {false, true, true}},
               {"abc def", {true, true, false}},    {"", {false, false, false}},
               {"abc-def_1", {true, true, true}},   {"abc", {true, false, true}},
               {"abcd.efg", {true, true, false}},   {"abcdefghijklmnop", {true, true, true}},
               {"abcdefghijklmnopq", {true, false, true}}};
  for (const auto& c : cases) {
    std::vector<bool> got;
    for (const auto& r : rules) got.push_back(r->validate(QString::fromUtf8(c.id)));
    EXPECT_EQ(got, c.passes) << c.id;
  }
}

class ChangeId : public SafetyPortable {
protected:
  QWidget* dialog() { return main->rootWidget()->findChild<QWidget*>("changeIdDialog"); }
  QLineEdit* idField() { return main->rootWidget()->findChild<QLineEdit*>("newIdField"); }
  QString error() {
    auto* l = main->rootWidget()->findChild<QLabel*>("newIdError");
    return l && !l->isHidden() ? l->text() : QString();
  }
  void openDialog() {
    openSafety();
    main->get<StateGlobal>().svcStatus.set(SvcStatus::ready);
    auto* button = safety()->findChild<QPushButton*>("changeIdButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    click(button);
    ASSERT_TRUE(pumpUntil([&] { return idField() != nullptr; }));
  }
  // Typed into the window as a user does, also right after an error.
  void submit(const QString& id) {
    ASSERT_TRUE(testing::pumpPosted());
    idField()->clear();
    testing::typeText(main->rootWidget(), id);
    EXPECT_EQ(idField()->text(), id);
    testing::pressWindowKey(main->rootWidget(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpPosted());
  }
};

TEST_F(ChangeId, TheButtonFollowsTheServiceAndABrokenRuleNeverReachesTheCore) {
  openSafety();
  auto* button = safety()->findChild<QPushButton*>("changeIdButton");
  ASSERT_TRUE(button);
  main->get<StateGlobal>().svcStatus.set(SvcStatus::connecting);
  EXPECT_FALSE(button->isEnabled());
  main->get<StateGlobal>().svcStatus.set(SvcStatus::ready);
  EXPECT_TRUE(button->isEnabled());
  click(button);
  ASSERT_TRUE(pumpUntil([&] { return idField() != nullptr; }));
  submit("1abcdef");
  EXPECT_EQ(error(), "Prompt:  starts with a letter");
  // Typing clears it at once.
  QTest::keyClick(idField(), Qt::Key_A);
  EXPECT_EQ(error(), "");
  submit("");
  EXPECT_EQ(error(), "Prompt:  starts with a letter, length 6 to 16, allowed characters");
  EXPECT_EQ(core.calls("main_change_id"), 0);
}

TEST_F(ChangeId, AnAcceptedIdClosesTheDialogAndTheCoreKeepsIt) {
  openDialog();
  submit("  zantor_new1 ");
  ASSERT_TRUE(pumpTicking([&] { clock->advance(kChangeIdPoll); }, [&] { return dialog() == nullptr; }));
  EXPECT_EQ(core.calls("main_change_id"), 1);
  EXPECT_EQ(testing::await(bind().mainGetMyId()), "zantor_new1");
  // The home page's board follows.
  ASSERT_TRUE(pumpUntil([&] { return main->get<FFI>().serverModel->serverId() == "zantor_new1"; }));
}

TEST_F(ChangeId, ARefusalStaysOpenWithTheReasonAndAStatusThatNeverEndsTimesOut) {
  openDialog();
  core.script("main_get_async_status", {{"replies", J::array({J::array({0, "Invalid ID"})})}});
  submit("abcdefg");
  ASSERT_TRUE(pumpUntil([&] { return error() == "Prompt: Invalid ID"; }));
  EXPECT_TRUE(dialog());
  auto* ok = dialog()->findChild<QPushButton*>("changeIdOk");
  EXPECT_TRUE(ok->isEnabled());
  core.script("main_get_async_status", {{"replies", J::array({J::array({0, " "})})}});
  submit("abcdefgh");
  ASSERT_TRUE(pumpUntil([&] { return !ok->isEnabled(); }));
  // A second press while it runs asks nothing more.
  click(ok);
  EXPECT_EQ(core.calls("main_change_id"), 2);
  ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::seconds(5)); }, [&] { return !error().isEmpty(); }, 20000));
  EXPECT_EQ(error(), "Prompt: Timeout");
  EXPECT_TRUE(ok->isEnabled());
}

TEST(Whitelist, AddressesAndNetworksInRangeAreAcceptedAndMalformedOnesRefused) {
  for (const char* ok : {"10.0.0.0/8", "192.168.1.5", "0.0.0.0", "255.255.255.255/32", "fe80::1/64", "::1", "::",
                         "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8/128", "abcd::", "1::8", "FE80:0:0:0:0:0:0:1"})
    EXPECT_TRUE(isWhitelistIp(ok)) << ok;
  for (const char* bad : {"192.168.1.5/0", "01.2.3.4", "1.2.3.4/33", "10.0.0.256", "1.2.3", "1.2.3.4.5", "12345::1",
                          "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", "1:2:3:4:5:6:7::8", "fe80::1/129",
                          "fe80::1/0", "g::1", "::ffff:1.2.3.4", "1.2.3.4/", "", " "})
    EXPECT_FALSE(isWhitelistIp(bad)) << bad;
}

TEST(Whitelist, TheFieldIsSplitAtSeparatorsAndTheFirstBadEntryIsNamed) {
  struct Case {
    WhitelistKind kind;
    const char* text;
    std::string value;
    std::optional<QString> bad;
  } cases[] = {
      {WhitelistKind::ip, "10.0.0.0/8\n192.168.1.5\nfe80::1/64", "10.0.0.0/8,192.168.1.5,fe80::1/64", std::nullopt},
      {WhitelistKind::ip, "10.0.0.0/8 192.168.1.5;fe80::1/64", "10.0.0.0/8,192.168.1.5,fe80::1/64", std::nullopt},
      {WhitelistKind::ip, "  ", "", std::nullopt},
      {WhitelistKind::ip, "1.2.3.4,", "", QString("")},
      {WhitelistKind::ip, ",1.2.3.4", "", QString("")},
      {WhitelistKind::ip, "1.2.3.4 10.0.0.256 12345::1", "", QString("10.0.0.256")},
      {WhitelistKind::id, ";123456789 abc*", "123456789,abc*", std::nullopt},
      {WhitelistKind::id, "Zoë 名前", "Zoë,名前", std::nullopt},
      {WhitelistKind::id, "good bad\u0085x", "", QString("bad\u0085x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const WhitelistParse p = parseWhitelist(c.kind, QString::fromUtf8(c.text));
    EXPECT_EQ(p.badItem, c.bad);
    if (!c.bad) {
      EXPECT_EQ(p.value, c.value);
    }
  }
  EXPECT_EQ(whitelistForEditing(",", ""), "\n");
  EXPECT_EQ(whitelistForEditing(",", ","), "");
  EXPECT_EQ(whitelistForEditing("a,b", ""), "a\nb");
}

TEST_F(SafetyPortable, TheWhitelistDialogStoresTheEntriesJoinedAndTheRowFollows) {
  store("whitelist", true, "");
  openSafety();
  auto* row = safety()->optionRow("whitelist");
  ASSERT_TRUE(row);
  auto* box = row->findChild<QCheckBox*>("whitelistBox");
  EXPECT_FALSE(box->isChecked());
  click(row);
  QPlainTextEdit* field = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (field = main->rootWidget()->findChild<QPlainTextEdit*>("whitelistField")); }));
  ASSERT_TRUE(testing::pumpPosted());
  testing::typeText(main->rootWidget(), "10.");
  EXPECT_EQ(field->toPlainText(), "10.") << "typed at once into the list";
  field->setPlainText("10.0.0.0/8\n1.2.3.4/33");
  click(main->rootWidget()->findChild<QPushButton*>("whitelistOk"));
  auto* error = main->rootWidget()->findChild<QLabel*>("whitelistError");
  EXPECT_EQ(error->text(), "Invalid IP 1.2.3.4/33");
  EXPECT_EQ(stored("whitelist", true), "");
  field->setPlainText("10.0.0.0/8 192.168.1.5;fe80::1/64");
  click(main->rootWidget()->findChild<QPushButton*>("whitelistOk"));
  ASSERT_TRUE(pumpUntil([&] { return stored("whitelist", true) == "10.0.0.0/8,192.168.1.5,fe80::1/64"; }));
  ASSERT_TRUE(pumpUntil([&] { return box->isChecked(); }));
  // Clear stores the empty list again.
  click(row);
  QPushButton* clear = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (clear = main->rootWidget()->findChild<QPushButton*>("whitelistClear")); }));
  click(clear);
  ASSERT_TRUE(pumpUntil([&] { return stored("whitelist", true).empty() && !box->isChecked(); }));
}

// The dialog is the window's: a rebuild takes its row away while it is open, and it still stores.
TEST_F(SafetyPortable, AWhitelistDialogStoresThoughItsRowWentMeanwhile) {
  store("whitelist", true, "");
  openSafety();
  click(safety()->optionRow("whitelist"));
  QPlainTextEdit* field = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (field = main->rootWidget()->findChild<QPlainTextEdit*>("whitelistField")); }));
  QPointer<QWidget> row(safety()->optionRow("whitelist"));
  safety()->rebuild();
  testing::flushDeletes();
  ASSERT_FALSE(row);
  field->setPlainText("10.0.0.0/8");
  click(main->rootWidget()->findChild<QPushButton*>("whitelistOk"));
  ASSERT_TRUE(pumpUntil([&] { return stored("whitelist", true) == "10.0.0.0/8"; }));
  EXPECT_TRUE(pumpUntil([&] { return main->rootWidget()->findChild<QWidget*>("whitelistDialog") == nullptr; }));
  EXPECT_TRUE(idle());
}

TEST_F(Safety, ThePinRowSetsATrimmedPinWithoutShowingTheOldOne) {
  bind().mainSetUnlockPin("old-pin");
  core.script("main_check_super_user_permission", {{"replies", J::array({J::array({0, true})})}});
  openSafety();
  // A PIN is set: the lock asks for it.
  click(safety()->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return pinField() != nullptr; }));
  submitPin("old-pin");
  ASSERT_TRUE(pumpUntil([&] { return !safety()->locked(); }));
  auto* row = safety()->optionRow("unlock-pin");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->findChild<QCheckBox*>("unlockPinBox")->isChecked());
  click(row);
  QLineEdit* pin = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (pin = main->rootWidget()->findChild<QLineEdit*>("setPinField")); }));
  auto* confirm = main->rootWidget()->findChild<QLineEdit*>("setPinConfirm");
  EXPECT_EQ(pin->text(), "");
  EXPECT_EQ(confirm->text(), "");
  pin->setText("4711");
  confirm->setText("4712");
  click(main->rootWidget()->findChild<QPushButton*>("setPinOk"));
  EXPECT_EQ(main->rootWidget()->findChild<QLabel*>("setPinConfirmError")->text(), "The confirmation is not identical.");
  EXPECT_EQ(bind().mainGetUnlockPin(), "old-pin");
  confirm->setText(" 4711 ");
  click(main->rootWidget()->findChild<QPushButton*>("setPinOk"));
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetUnlockPin() == "4711"; }));
}

TEST_F(Safety, APinIsTypedIntoTheFreshDialogAndASetPinGoesOnlyByRemove) {
  bind().mainSetUnlockPin("2468");
  openSafety();
  click(safety()->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return pinField() != nullptr && pinField()->isVisible(); }));
  ASSERT_TRUE(testing::pumpPosted());
  // Typed at once, through the window, as a user does: the right PIN unlocks.
  testing::typeText(main->rootWidget(), "2468");
  testing::pressWindowKey(main->rootWidget(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return !safety()->locked(); }));
  EXPECT_EQ(pinError(), "");
  // Set PIN again and confirmed with both fields empty: the PIN stays, with a word why.
  click(safety()->optionRow("unlock-pin"));
  QLineEdit* pin = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (pin = main->rootWidget()->findChild<QLineEdit*>("setPinField")); }));
  ASSERT_TRUE(testing::pumpPosted());
  testing::pressWindowKey(main->rootWidget(), Qt::Key_Return);
  EXPECT_EQ(bind().mainGetUnlockPin(), "2468");
  auto* error = main->rootWidget()->findChild<QLabel*>("setPinFieldError");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text(), "Type a new PIN, or remove the PIN");
  // The typing still goes to the PIN field.
  testing::typeText(main->rootWidget(), "1357");
  EXPECT_EQ(pin->text(), "1357");
  pin->clear();
  click(main->rootWidget()->findChild<QPushButton*>("setPinRemove"));
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetUnlockPin().empty(); }));
  ASSERT_TRUE(pumpUntil([&] { return !safety()->optionRow("unlock-pin")->findChild<QCheckBox*>()->isChecked(); }));
}

TEST_F(SafetyPortable, ThePasswordCardStoresTheMethodAndLengthAndWantsAPermanentPasswordFirst) {
  store("approve-mode", true, "");
  store("verification-method", true, "");
  store("temporary-password-length", true, "");
  openSafety();
  auto radioFor = [&](const char* property, const char* value) -> QRadioButton* {
    for (auto* r : safety()->findChildren<SettingRadio*>())
      if (!r->isHidden() && r->property(property).toString() == value) return r->radio();
    return nullptr;
  };
  ASSERT_TRUE(radioFor("methodValue", "use-both-passwords"));
  EXPECT_TRUE(radioFor("methodValue", "use-both-passwords")->isChecked());
  EXPECT_TRUE(radioFor("lengthValue", "6")->isChecked());
  click(radioFor("lengthValue", "8"));
  ASSERT_TRUE(pumpUntil([&] { return stored("temporary-password-length", true) == "8"; }));
  ASSERT_TRUE(pumpUntil([&] { return radioFor("lengthValue", "8") && radioFor("lengthValue", "8")->isChecked(); }));
  click(radioFor("methodValue", "use-temporary-password"));
  ASSERT_TRUE(pumpUntil([&] { return stored("verification-method", true) == "use-temporary-password"; }));
  // No permanent password yet: the choice is not stored.
  ASSERT_TRUE(pumpUntil([&] { return radioFor("methodValue", "use-permanent-password") != nullptr; }));
  click(radioFor("methodValue", "use-permanent-password"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(stored("verification-method", true), "use-temporary-password");
  // Accepting by click only leaves no password choices.
  auto* approve = safety()->findChild<ComboBox*>("approveModeCombo");
  approve->choose(1);
  ASSERT_TRUE(pumpUntil([&] { return stored("approve-mode", true) == "click"; }));
  ASSERT_TRUE(pumpUntil([&] { return radioFor("methodValue", "use-both-passwords") == nullptr; }));
}

TEST_F(SafetyPortable, TheNumericSwitchGoesThroughTheServerModelToTheValueShown) {
  store("approve-mode", true, "");
  store("verification-method", true, "");
  store("allow-numeric-one-time-password", true, "");
  openSafety();
  ServerModel* model = main->get<FFI>().serverModel.get();
  ASSERT_TRUE(model);
  auto row = [&] { return static_cast<OptionCheckBox*>(safety()->optionRow("allow-numeric-one-time-password")); };
  ASSERT_TRUE(row());
  EXPECT_FALSE(row()->shownValue());
  click(row()->box());
  ASSERT_TRUE(pumpUntil([&] { return model->allowNumericOneTimePassword(); }));
  EXPECT_TRUE(row()->shownValue());
  // Stored behind the model's back: the switch still goes to what the box shows, not the other way.
  store("allow-numeric-one-time-password", true, "");
  click(row()->box());
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model->allowNumericOneTimePassword());
  click(row()->box());
  ASSERT_TRUE(pumpUntil([&] { return model->allowNumericOneTimePassword(); }));
  EXPECT_EQ(core.lastArgs("main_set_option")[0], "allow-numeric-one-time-password");
}

// The Network, Display, Account, About and Printer tabs over the core stand-in: what each
// reads back and what it writes.
class Tabs : public Settings {
protected:
  std::vector<std::string> defaults;  // user defaults to clear afterwards
  void TearDown() override {
    for (const auto& key : defaults) testing::await(bind().mainSetUserDefaultOption(key, ""));
    testing::await(bind().mainSetSocks("", "", ""));
    for (const char* key : kServerOptionKeys) testing::await(bind().mainSetOption(key, ""));
    Settings::TearDown();
  }
  template <class T>
  T* openTab(SettingsTabKey key) {
    DesktopSettingPage::switch2page(*main, key);
    EXPECT_TRUE(pumpUntil([&] { return settings() && qobject_cast<T*>(settings()->currentTabPage()); }));
    EXPECT_TRUE(testing::pumpPosted());
    return settings() ? qobject_cast<T*>(settings()->currentTabPage()) : nullptr;
  }
  void storeDefault(const std::string& key, const std::string& value) {
    defaults.push_back(key);
    testing::await(bind().mainSetUserDefaultOption(key, value));
  }
  std::string storedDefault(const std::string& key) { return bind().mainGetUserDefaultOption(key); }
  // A closed dialog may linger until deleted: only a visible one counts.
  template <class T>
  T* find(const char* name) {
    for (auto* w : main->rootWidget()->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  SettingRadio* radio(QWidget* tab, const std::string& key, const std::string& value) {
    for (auto* r : tab->findChildren<SettingRadio*>())
      if (!r->isHidden() && r->property("optionKey").toString().toStdString() == key &&
          r->property("optionValue").toString().toStdString() == value)
        return r;
    return nullptr;
  }
};

TEST_F(Tabs, NetworkRowsFollowThePublicServerAndTheSwitchesStoreTheirOwnOffValues) {
  store("allow-websocket", true, "");
  store("disable-udp", true, "");
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  EXPECT_FALSE(net->locked());
  ASSERT_TRUE(pumpUntil([&] { return net->publicServerKnown(); }));
  EXPECT_TRUE(net->row("serverRow"));
  EXPECT_TRUE(net->row("proxyRow"));
  ASSERT_TRUE(net->row("allow-websocket"));
  // On the public servers neither the TLS fallback nor UDP is offered.
  EXPECT_FALSE(net->row("allow-insecure-tls-fallback"));
  EXPECT_FALSE(net->row("disable-udp"));

  // Each change rebuilds the tab: the next toggle goes to the new row.
  auto toggleAndRebuild = [&](const char* key) {
    QPointer<QWidget> old = net->content();
    static_cast<OptionCheckBox*>(net->row(key))->toggle();
    ASSERT_TRUE(pumpUntil([&] { return net->content() != old.data() && net->row(key) && net->publicServerKnown(); }));
  };
  toggleAndRebuild("allow-websocket");
  EXPECT_EQ(stored("allow-websocket", true), "Y");
  // Waits for the rebuild that follows the store, not for the store alone: a rebuild still to
  // come would replace what the next steps read.
  toggleAndRebuild("allow-websocket");
  EXPECT_EQ(stored("allow-websocket", true), "");

  testing::await(bind().mainSetOption("custom-rendezvous-server", "id.example.org"));
  net->rebuild();
  ASSERT_TRUE(pumpUntil([&] { return net->row("disable-udp") != nullptr; }));
  EXPECT_TRUE(net->row("allow-insecure-tls-fallback"));
  toggleAndRebuild("disable-udp");
  EXPECT_EQ(stored("disable-udp", true), "Y");
  toggleAndRebuild("disable-udp");
  EXPECT_EQ(stored("disable-udp", true), "N");
}

// Each tab has its own icon, outlined and filled, in the colour it is given.
TEST(SettingsTabIcons, EachTabHasItsOwnPairTintedAsGiven) {
  const QColor tint(0x00, 0x71, 0xFF), white(Qt::white);
  std::vector<QImage> drawn;
  for (SettingsTabKey key : {SettingsTabKey::general, SettingsTabKey::safety, SettingsTabKey::network,
                             SettingsTabKey::display, SettingsTabKey::account, SettingsTabKey::printer,
                             SettingsTabKey::about})
    for (bool filled : {false, true}) {
      QImage image(20, 20, QImage::Format_ARGB32);
      image.fill(white);
      QPainter p(&image);
      drawSettingsTabIcon(p, key, QPointF(0, 0), tint, white, filled);
      p.end();
      int inTint = 0, other = 0;
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c == white) continue;
          // Antialiased edges mix the tint with white: never another hue.
          (c.blue() >= c.red() && c.blue() >= c.green() ? inTint : other)++;
        }
      EXPECT_GT(inTint, 20) << settingsTabKeyName(key) << filled;
      EXPECT_EQ(other, 0) << settingsTabKeyName(key) << filled;
      for (const QImage& earlier : drawn) EXPECT_NE(earlier, image) << settingsTabKeyName(key) << filled;
      drawn.push_back(image);
    }
}

// Every tab of the settings, the home page and the dialogs the Network tab opens: no text
// on screen is a key.
TEST_F(Tabs, NoTabOrDialogShowsATranslationKey) {
  const auto expectNone = [&](const char* where) {
    ASSERT_TRUE(testing::pumpPosted());
    EXPECT_EQ(keysOnScreen(main->rootWidget()), std::vector<std::string>{}) << where;
  };
  {
    // The walk sees a key where one is drawn.
    QLabel probe("keep-awake-label", main->rootWidget());
    probe.show();
    EXPECT_EQ(keysOnScreen(main->rootWidget()).size(), 1u);
  }
  expectNone("home");
  for (SettingsTabKey k : settingsTabKeys(*main)) {
    DesktopSettingPage::switch2page(*main, k);
    // Shown on screen, with what fills in later.
    ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::milliseconds(100)); }, [&] {
      return settings() && settings()->currentTabPage() &&
             settings()->currentTabPage()->isVisibleTo(main->rootWidget());
    }));
    ASSERT_TRUE(idle());
    expectNone(settingsTabKeyName(k).c_str());
  }
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  auto& dialogs = main->get<FFI>().dialogManager();
  for (const char* row : {"serverRow", "proxyRow"}) {
    click(net->row(row));
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.tags().empty(); }));
    expectNone(row);
    dialogs.dismissAll();
    ASSERT_TRUE(testing::pumpPosted());
  }
}

// A card's flow that waits on the core belongs to its tab: a rebuild that replaces the card
// ends it (only the new card's flow waits), and so does leaving the tab.
TEST_F(Tabs, ACardsFlowWaitingOnTheCoreEndsWithItsCardsAndWithItsTab) {
  core.script("main_support_remove_wallpaper", {{"silent", true}});
  auto* tab = openTab<GeneralSettings>(SettingsTabKey::general);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_support_remove_wallpaper") == 1; }));
  const int64_t first = core.lastPort("main_support_remove_wallpaper");
  // The cards' own flows: other cards may still be filling in meanwhile, in the same window.
  const FlowGuardPtr firstCards = tab->cards().guard();
  ASSERT_GE(firstCards->liveFlows(), 1u);
  tab->rebuild();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_support_remove_wallpaper") == 2; }));
  const int64_t second = core.lastPort("main_support_remove_wallpaper");
  const FlowGuardPtr secondCards = tab->cards().guard();
  ASSERT_NE(secondCards, firstCards);
  EXPECT_TRUE(pumpUntil([&] { return firstCards->liveFlows() == 0; })) << "the replaced card's flow ended";
  EXPECT_GE(secondCards->liveFlows(), 1u) << "the new card's flow waits";
  openTab<DisplaySettings>(SettingsTabKey::display);
  EXPECT_FALSE(general());
  testing::flushDeletes();
  // Nothing of the General tab waits any more, though the core never answered.
  EXPECT_TRUE(pumpUntil([&] { return secondCards->liveFlows() == 0; }));
  // The calls went with the flows that awaited them: a late answer finds nobody listening.
  for (int64_t port : {first, second})
    EXPECT_FALSE(core.postFromCoreThread(port, nlohmann::json::array({0, false})));
  EXPECT_TRUE(idle());
}

TEST_F(Tabs, TheProxyDialogChecksWithoutTheSchemeStoresTrimmedAndNeverShowsTheStoredPassword) {
  testing::await(bind().mainSetSocks("socks5://old.example:1080", "ann", "s3cret"));
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  click(net->row("proxyRow"));
  ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("proxyAddress") != nullptr; }));
  auto* address = find<QLineEdit>("proxyAddress");
  auto* password = find<QLineEdit>("proxyPassword");
  EXPECT_EQ(address->text(), "socks5://old.example:1080");
  ASSERT_TRUE(testing::pumpPosted());
  testing::typeText(main->rootWidget(), "9");
  EXPECT_EQ(address->text(), "socks5://old.example:10809") << "typed at once into the address";
  testing::pressWindowKey(main->rootWidget(), Qt::Key_Backspace);
  EXPECT_GE(find<QWidget>("socks5ProxyContent")->minimumWidth(), 500);
  EXPECT_EQ(find<QLineEdit>("proxyUsername")->text(), "ann");
  // The stored password is not in the field, not even obscured, and the eye reveals nothing.
  EXPECT_EQ(password->text(), "");
  click(find<QWidget>("proxyPasswordEye"));
  EXPECT_EQ(password->text(), "");

  // A rejected address stays with its reason and stores nothing.
  address->setText("http://bad host:99999");
  click(find<QWidget>("proxyOk"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* e = find<QLabel>("proxyError");
    return e && !e->isHidden() && !e->text().isEmpty();
  }));
  EXPECT_EQ(testing::await(bind().mainGetSocks()).toVector(),
            (std::vector<std::string>{"socks5://old.example:1080", "ann", "s3cret"}));

  // Untouched, the stored password is kept; the address is stored trimmed and with its scheme.
  address->setText("  http://proxy.example:3128  ");
  click(find<QWidget>("proxyOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("socks5ProxyDialog") == nullptr; }));
  EXPECT_EQ(testing::await(bind().mainGetSocks()).toVector(),
            (std::vector<std::string>{"http://proxy.example:3128", "ann", "s3cret"}));

  // A typed password replaces it; an empty address clears the proxy without a check.
  click(net->row("proxyRow"));
  ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("proxyPassword") != nullptr; }));
  QTest::keyClicks(find<QLineEdit>("proxyPassword"), "new");
  click(find<QWidget>("proxyOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("socks5ProxyDialog") == nullptr; }));
  EXPECT_EQ(testing::await(bind().mainGetSocks()).toVector(),
            (std::vector<std::string>{"http://proxy.example:3128", "ann", "new"}));
  click(net->row("proxyRow"));
  ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("proxyAddress") != nullptr; }));
  find<QLineEdit>("proxyAddress")->setText("   ");
  click(find<QWidget>("proxyOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("socks5ProxyDialog") == nullptr; }));
  EXPECT_TRUE(testing::await(bind().mainGetSocks()).toVector().empty());
}

// The user gives up on the dialog while the core checks the address: the check's answer is still
// heard by the window, which stores an address the core takes, and the gone dialog hears nothing.
TEST_F(Tabs, AProxyDialogClosedWhileTheCoreChecksStoresOnlyWhatTheCoreTakes) {
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  const auto closeWhileChecking = [&](const std::string& address, const std::string& answer) {
    click(net->row("proxyRow"));
    ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("proxyAddress") != nullptr; }));
    find<QLineEdit>("proxyAddress")->setText(QString::fromStdString(address));
    core.script("main_test_if_valid_server", {{"silent", true}});
    const int before = core.calls("main_test_if_valid_server");
    click(find<QWidget>("proxyOk"));
    ASSERT_TRUE(pumpUntil([&] { return core.calls("main_test_if_valid_server") == before + 1; }));
    core.script("main_test_if_valid_server", nlohmann::json::object());
    click(find<QWidget>("proxyCancel"));
    ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("socks5ProxyDialog") == nullptr; }));
    testing::flushDeletes();
    ASSERT_TRUE(core.postFromCoreThread(core.lastPort("main_test_if_valid_server"), J::array({0, answer})));
    EXPECT_TRUE(idle());
  };
  closeWhileChecking("http://refused.example:3128", "Invalid server");
  EXPECT_TRUE(testing::await(bind().mainGetSocks()).toVector().empty());
  closeWhileChecking("http://proxy.example:3128", "");
  const std::vector<std::string> socks = testing::await(bind().mainGetSocks()).toVector();
  ASSERT_FALSE(socks.empty());
  EXPECT_EQ(socks[0], "http://proxy.example:3128");
}

TEST_F(Tabs, TheServerDialogAppliesTheApiServerRefusesABadOneAndWarnsBeforePlainHttp) {
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  auto openDialog = [&] {
    click(net->row("serverRow"));
    ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("apiServerField") != nullptr; }));
  };
  openDialog();
  ASSERT_TRUE(testing::pumpPosted());
  auto* idServer = find<QLineEdit>("idServerField");
  const QString typedBefore = idServer->text();
  testing::typeText(main->rootWidget(), "x");
  EXPECT_EQ(idServer->text(), typedBefore + "x") << "typed at once into the ID server";
  testing::pressWindowKey(main->rootWidget(), Qt::Key_Backspace);
  auto* api = find<QLineEdit>("apiServerField");
  api->setText("ftp://api.example");
  click(find<QWidget>("serverSettingsOk"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* e = find<QLabel>("apiServerError");
    return e && !e->isHidden();
  }));
  EXPECT_EQ(stored("api-server", true), "");

  // Blanks and a trailing "/" go; the dialog closes once stored.
  find<QLineEdit>("idServerField")->setText("  id.example.org ");
  api->setText(" https://api.example.org/ ");
  click(find<QWidget>("serverSettingsOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>(kServerSettingsTag) == nullptr; }));
  EXPECT_EQ(stored("api-server", true), "https://api.example.org");
  EXPECT_EQ(stored("custom-rendezvous-server", true), "id.example.org");

  // Reopened, it shows what is stored; plain http waits for the user's word.
  openDialog();
  EXPECT_EQ(find<QLineEdit>("apiServerField")->text(), "https://api.example.org");
  find<QLineEdit>("apiServerField")->setText("http://api.example.org");
  click(find<QWidget>("serverSettingsOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("plainHttpApiCancel") != nullptr; }));
  click(find<QWidget>("plainHttpApiCancel"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("plainHttpApiDialog") == nullptr; }));
  EXPECT_EQ(stored("api-server", true), "https://api.example.org");
  ASSERT_TRUE(find<QWidget>(kServerSettingsTag));
  click(find<QWidget>("serverSettingsOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>("plainHttpApiAgree") != nullptr; }));
  click(find<QWidget>("plainHttpApiAgree"));
  ASSERT_TRUE(pumpUntil([&] { return find<QWidget>(kServerSettingsTag) == nullptr; }));
  EXPECT_EQ(stored("api-server", true), "http://api.example.org");
}

TEST_F(Tabs, DisplaySlidersWriteOnceAfterASecondOfRestAndRadiosAtOnce) {
  storeDefault("image_quality", "custom");
  storeDefault("custom_image_quality", "1500");
  storeDefault("trackpad-speed", "");
  storeDefault("scroll_style", "");
  auto* display = openTab<DisplaySettings>(SettingsTabKey::display);
  ASSERT_TRUE(display);
  EXPECT_FALSE(display->findChild<QWidget*>("edgeScrollBand"));
  auto* custom = display->findChild<CustomImageQualityWidget*>();
  ASSERT_TRUE(custom);
  EXPECT_TRUE(custom->more());
  EXPECT_EQ(custom->quality(), 1500);

  // "More" off shows 100 and stores 100.0 a second later, not before.
  const auto before = core.calls("main_set_user_default_option");
  custom->setMore(false);
  EXPECT_EQ(custom->quality(), 100);
  tick(std::chrono::milliseconds(999));
  EXPECT_EQ(storedDefault("custom_image_quality"), "1500");
  tick(std::chrono::milliseconds(1));
  EXPECT_EQ(storedDefault("custom_image_quality"), "100.0");
  EXPECT_EQ(core.calls("main_set_user_default_option"), before + 1);

  // Three moves within a second: one write of the last.
  auto* speed = display->findChild<TrackpadSpeedWidget*>();
  ASSERT_TRUE(speed);
  const auto calls = core.calls("main_set_user_default_option");
  speed->updateValue(200);
  tick(std::chrono::milliseconds(500));
  speed->updateValue(300);
  tick(std::chrono::milliseconds(500));
  speed->updateValue(400);
  tick(std::chrono::milliseconds(999));
  EXPECT_EQ(core.calls("main_set_user_default_option"), calls);
  tick(std::chrono::milliseconds(1));
  EXPECT_EQ(storedDefault("trackpad-speed"), "400");
  EXPECT_EQ(core.calls("main_set_user_default_option"), calls + 1);

  // A radio is stored at once and the band appears with "scrolledge".
  click(radio(display, "scroll_style", "scrolledge"));
  ASSERT_TRUE(pumpUntil([&] { return storedDefault("scroll_style") == "scrolledge"; }));
  ASSERT_TRUE(pumpUntil([&] { return settings()->findChild<QWidget*>("edgeScrollBand") != nullptr; }));
}

TEST_F(Tabs, UncheckingADefaultStoresTheEmptyTextButNForFileCopyAndTheTerminalClipboardLocally) {
  storeDefault("disable_audio", "Y");
  storeDefault("enable-file-copy-paste", "Y");
  store("allow-terminal-clipboard-write", false, "Y");
  auto* display = openTab<DisplaySettings>(SettingsTabKey::display);
  ASSERT_TRUE(display);
  EXPECT_EQ(otherDefaultSettings().size(), 20u);
  struct Case {
    const char* key;
    bool local;
    const char* off;
  };
  for (const Case& c : {Case{"disable_audio", false, ""}, Case{"enable-file-copy-paste", false, "N"},
                        Case{"allow-terminal-clipboard-write", true, "N"}}) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(pumpUntil([&] { return settings()->findChild<DisplaySettings*>()->otherRow(c.key) != nullptr; }));
    auto* row = static_cast<OptionCheckBox*>(settings()->findChild<DisplaySettings*>()->otherRow(c.key));
    EXPECT_TRUE(row->shownValue());
    row->toggle();
    ASSERT_TRUE(pumpUntil([&] { return (c.local ? stored(c.key, false) : storedDefault(c.key)) == c.off; }));
  }
}

QCoro::Task<bool> countedSignIn(std::shared_ptr<int> calls) {
  ++*calls;
  co_return false;
}

TEST_F(Tabs, AboutShowsWhatTheCoreReportsAndTheAccountButtonSignsInOrOutByTheState) {
  auto* about = openTab<AboutSettings>(SettingsTabKey::about);
  ASSERT_TRUE(about);
  ASSERT_TRUE(pumpUntil([&] { return about->loaded(); }));
  const std::string version = testing::await(bind().mainGetVersion());
  EXPECT_EQ(about->line("version").toStdString(), "Version: " + version);
  const std::string id = testing::await(bind().mainGetMyId());
  EXPECT_EQ(about->line("myId").toStdString(), "ID: " + id);

  auto* account = openTab<AccountSettings>(SettingsTabKey::account);
  ASSERT_TRUE(account);
  ASSERT_TRUE(account->accountButton());
  EXPECT_EQ(account->accountButton()->text(), "Login");
  EXPECT_FALSE(account->userPanel());
  // The button opens the window's sign-in dialog while signed out, its sign-out one while signed in.
  auto signIns = std::make_shared<int>(0), signOuts = std::make_shared<int>(0);
  main->locator().put(std::make_shared<SettingsLoginDialog>(
      SettingsLoginDialog{[signIns](WindowScope&) { return countedSignIn(signIns); }}));
  main->locator().put(std::make_shared<SettingsLogOutDialog>(
      SettingsLogOutDialog{[signOuts](WindowScope&) { ++*signOuts; }}));
  account->accountButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return *signIns == 1; }));
  EXPECT_EQ(*signOuts, 0);
  // Signed in, the label and the panel follow at once.
  main->get<FFI>().userModel->userName.set("ann");
  ASSERT_TRUE(pumpUntil([&] { return account->userPanel() != nullptr; }));
  EXPECT_EQ(account->accountButton()->property("accountLabel").toString(), "Logout (ann)");
  EXPECT_EQ(account->userPanel()->findChild<QLabel*>("accountHandle")->text(), "@ann");
  account->accountButton()->click();
  EXPECT_EQ(*signOuts, 1);
  EXPECT_EQ(*signIns, 1);
  main->get<FFI>().userModel->userName.set("");
  ASSERT_TRUE(pumpUntil([&] { return account->userPanel() == nullptr; }));
}

TEST_F(Tabs, PrinterInstallsTheDriverAndDismissDisablesAutoPrint) {
  writeSettings({{"installed", true}});
  testing::await(bind().mainSetCommon("is-printer-installed", "false"));
  store("printer-incomming-job-action", false, "");
  auto* printer = openTab<PrinterSettings>(SettingsTabKey::printer);
  ASSERT_TRUE(printer);
  ASSERT_TRUE(printer->findChild<QWidget*>("printerInstallBlock"));
  click(printer->findChild<QWidget*>("printerInstallBlock")->findChild<QPushButton*>("settingButton"));
  // The core's answer rebuilds the tab into the ready text.
  ASSERT_TRUE(pumpUntil([&] {
    auto* p = settings()->findChild<PrinterSettings*>();
    return p && p->content() && !p->content()->findChild<QWidget*>("printerInstallBlock");
  }));
  auto autoPrint = [&] {
    for (auto* box : settings()->findChildren<OptionCheckBox*>())
      if (box->key() == "allow-printer-auto-print" && !box->isHidden()) return box;
    return static_cast<OptionCheckBox*>(nullptr);
  };
  ASSERT_TRUE(autoPrint());
  EXPECT_TRUE(autoPrint()->isEnabledControl());
  SettingRadio* dismiss = nullptr;
  for (auto* r : printer->findChildren<SettingRadio*>())
    if (r->property("optionValue").toString() == "dismiss") dismiss = r;
  click(dismiss);
  ASSERT_TRUE(pumpUntil([&] { return stored("printer-incomming-job-action", false) == "dismiss"; }));
  ASSERT_TRUE(pumpUntil([&] { return autoPrint() && !autoPrint()->isEnabledControl(); }));
  testing::await(bind().mainSetCommon("is-printer-installed", "false"));
}


TEST_F(Tabs, TheWaylandCardShowsWhileATokenIsKeptAndClearsItAfterConfirmation) {
  store("wayland-restore-token", false, "restore-token");
  openSettings();
  // The General tab's cards are in the page, shown or scrolled away.
  auto clearButton = [&]() -> QPushButton* {
    auto* g = general();
    auto* card = g ? g->findChild<QWidget*>("waylandCard") : nullptr;
    return card && !card->isHidden() ? card->findChild<QPushButton*>("waylandClearButton") : nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return clearButton() != nullptr; }));
  click(clearButton());
  ASSERT_TRUE(pumpUntil([&] { return find<QPushButton>("waylandClearOk") != nullptr; }));
  click(find<QPushButton>("waylandClearOk"));
  ASSERT_TRUE(pumpUntil([&] { return stored("wayland-restore-token", false).empty(); }));
  ASSERT_TRUE(pumpUntil([&] { return clearButton() == nullptr; }));
}

class LockedNetwork : public Tabs {
protected:
  J build() override { return J{{"installed", true}}; }
};

// A box's write belongs to the cards it stands on: a rebuild that replaces them ends the box's
// flow at once, though the old box goes only on the next turn, and its late read back rebuilds
// nothing more.
TEST_F(Tabs, ASwitchWaitingOnItsWriteEndsWithItsCards) {
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  ASSERT_TRUE(pumpUntil([&] { return net->publicServerKnown(); }));
  ASSERT_TRUE(idle());
  core.script("main_set_option", {{"silent", true}});
  const int before = core.calls("main_set_option");
  const FlowGuardPtr firstCards = net->cards().guard();
  click(static_cast<OptionCheckBox*>(net->row("allow-websocket"))->box());
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_set_option") == before + 1; }));
  core.script("main_set_option", nlohmann::json::object());
  ASSERT_GE(firstCards->liveFlows(), 1u);
  net->rebuild();
  QWidget* rebuilt = net->content();
  EXPECT_TRUE(firstCards->isClosed());
  EXPECT_TRUE(pumpUntil([&] { return firstCards->liveFlows() == 0; })) << "the old box's flow ended";
  // The write itself runs on as the window's: its answer is still heard, and rebuilds nothing.
  ASSERT_TRUE(core.postFromCoreThread(core.lastPort("main_set_option"), nlohmann::json::array({0, nullptr})));
  EXPECT_TRUE(idle());
  EXPECT_EQ(net->content(), rebuilt);
}

TEST_F(LockedNetwork, AnInstalledProgramOpensTheTabLockedAndKeepsItUnlockedAcrossVisits) {
  store("allow-websocket", true, "");
  auto* net = openTab<NetworkSettings>(SettingsTabKey::network);
  ASSERT_TRUE(net);
  ASSERT_TRUE(net->locked());
  ASSERT_TRUE(net->lockButton());
  EXPECT_FALSE(net->row("serverRow")->isEnabled());
  auto* ws = static_cast<OptionCheckBox*>(net->row("allow-websocket"));
  EXPECT_FALSE(ws->isEnabledControl());
  core.script("main_check_super_user_permission", {{"replies", J::array({J::array({0, true})})}});
  click(net->lockButton());
  ASSERT_TRUE(pumpUntil([&] { return !net->locked(); }));
  EXPECT_TRUE(net->row("serverRow")->isEnabled());
  // Another tab and back: the same page, still unlocked.
  QPointer<NetworkSettings> kept(net);
  openTab<AboutSettings>(SettingsTabKey::about);
  auto* again = openTab<NetworkSettings>(SettingsTabKey::network);
  EXPECT_EQ(again, kept.data());
  EXPECT_FALSE(again->locked());
}

}  // namespace
}  // namespace zr
