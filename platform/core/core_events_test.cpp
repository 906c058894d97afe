// The edition, the global event stream of each window and translation.
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace zr {
namespace {

using nlohmann::json;
using testing::coreControl;
using testing::pumpUntil;

using testing::await;

// Checks the name the core reports, how global events find their windows, and how texts are
// translated. Edition sets the name through a settings file, an environment variable and a direct
// control, and undoes all three after each test. GlobalEvents opens a bridge and a stream for each
// Window, then emits events through the core and compares what each window collected. Events
// arrive asynchronously, so those tests pump until the expected number is there before they
// compare.
class Edition : public ::testing::Test, protected testing::BridgeFixture {
protected:
  // Asks the core where its configuration lives, so the test writes the same file that the core
  // reads.
  QString settingsFile() {
    return QDir(QString::fromStdString(coreControl(core, "config_dir"))).filePath("settings.json");
  }
  // Replaces the whole file. It must be closed before the core is told of the change, or the text
  // could still be in the buffer when the core reads it. A failed open returns from this helper
  // only, not from the test that called it.
  void writeSettings(const json& settings) {
    QFile f(settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(settings.dump()));
    f.close();
    coreControl(core, "config_changed");
  }
  // Undoes all three sources of the name, whichever of them were used; removing a file that does
  // not exist does no harm. The core is told after the file is gone, so that it drops the old
  // setting.
  void TearDown() override {
    QFile::remove(settingsFile());
    coreControl(core, "config_changed");
    qunsetenv("ZANTORREMOTE_APP_NAME");
    coreControl(core, "set_app_name", {{"name", nullptr}});
  }
};

TEST_F(Edition, TheNameComesFromTheSettingAndEachEditionIsAnswered) {
  EXPECT_EQ(bridge->mainGetAppNameSync(), "ZantorRemote") << "neutral when nothing is set";

  // Listed from the weakest source to the strongest, which is the order in which they are applied
  // below.
  const std::function<void(const std::string&)> sources[] = {
      [&](const std::string& name) {
        writeSettings({{"app-name", name}});
      },
      [&](const std::string& name) { qputenv("ZANTORREMOTE_APP_NAME", QByteArray::fromStdString(name)); },
      [&](const std::string& name) {
        coreControl(core, "set_app_name", {{"name", name}});
      },
  };
  // Each source overrides the one before it.
  for (const auto& name : {"ZantorRemoteHost", "ZantorRemoteTechnician", "zantorremotehost", "ZantorRemote"}) {
    for (const auto& source : sources) {
      source(name);
      // The name comes back exactly as written, including the all-lowercase spelling.
      EXPECT_EQ(bridge->mainGetAppNameSync(), name);
      EXPECT_EQ(await(bridge->mainGetAppName()), name);
    }
    // Clears the sources before the next name. Otherwise the name set directly in this round would
    // still win over the settings file in the next one.
    TearDown();
  }
}

TEST_F(Edition, ATestCanChangeTheNameWhileRunning) {
  for (const auto& name : {"ZantorRemoteTechnician", "ZantorRemoteHost", "Other"}) {
    coreControl(core, "set_app_name", {{"name", name}});
    EXPECT_EQ(bridge->mainGetAppNameSync(), name);
  }
  // The same bridge goes on answering after the reset; only the core's state is forgotten.
  core.reset();
  EXPECT_EQ(bridge->mainGetAppNameSync(), "ZantorRemote") << "a reset forgets the test's name";
}

// A window with its bridge and its global event stream.
struct Window {
  // Members are destroyed in reverse order, so the subscription goes before the events it fills,
  // and the bridge before the object it was created with.
  QObject object;
  std::unique_ptr<CorvidexImpl> bridge;
  std::vector<json> events;
  // Optional because the stream comes from the bridge and is filled in the constructor's body,
  // once the bridge exists.
  std::optional<CoreStream<std::string>> stream;
  StreamSubscription subscription;

  Window(testing::CoreLibrary& core, const std::string& appType)
      : bridge(CorvidexImpl::create(&object, core.lookup())) {
    stream.emplace(bridge->startGlobalEventStream(appType));
    // The callback holds this, so a Window must stay at one address for as long as it listens.
    subscription = stream->listen([this](std::string e) { events.push_back(json::parse(e)); });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("name", ""));
    return out;
  }
  // Returns the first event of that name, or null. The pointer leads into events, so it holds only
  // until another event is appended.
  const json* find(const std::string& name) const {
    for (const auto& e : events)
      if (e.value("name", "") == name) return &e;
    return nullptr;
  }
};

class GlobalEvents : public ::testing::Test {
protected:
  testing::CoreLibrary core;
  // The reset also gives a fresh start to the call count that the first test waits on.
  GlobalEvents() { core.reset(); }
};

TEST_F(GlobalEvents, TwoWindowsReceiveTheirOwnEventsOnly) {
  Window home(core, "main"), remote(core, "remote,3");
  // Starting a stream reaches the core some time after the window is built. An event emitted
  // before both have arrived would find no listener.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("start_global_event_stream") == 2; }));

  // The answer is the number of streams reached. "remote,4" reaches none although "remote,3" is
  // open, so the whole type has to match.
  EXPECT_EQ(coreControl(core, "emit_global", {{"appType", "remote,3"}, {"event", {{"name", "for_remote"}}}}), 1);
  EXPECT_EQ(coreControl(core, "emit_global", {{"appType", "main"}, {"event", {{"name", "for_main"}}}}), 1);
  EXPECT_EQ(coreControl(core, "emit_global", {{"appType", "remote,4"}, {"event", {{"name", "for_nobody"}}}}), 0);

  // Answers of the peer and update operations go to the main window, whoever asks.
  await(remote.bridge->mainLoadRecentPeers());
  await(home.bridge->mainLoadFavPeers());
  await(home.bridge->mainLoadLanPeers());
  await(home.bridge->mainGetSoftwareUpdateUrl());
  await(home.bridge->queryOnlines({"123456789"}));
  // Theme and language reach the other windows.
  await(home.bridge->mainChangeTheme("dark"));
  await(home.bridge->mainChangeLanguage("de"));

  // Six are the direct event and the five answers; three are the direct event, the theme and the
  // language.
  ASSERT_TRUE(pumpUntil([&] { return home.events.size() == 6 && remote.events.size() == 3; }));
  // Whatever else the core posted for those calls came before its answer to a later one.
  testing::coreTurn(*home.bridge);
  EXPECT_EQ(home.names(), (std::vector<std::string>{"for_main", "load_recent_peers", "load_fav_peers", "load_lan_peers",
                                                    "check_software_update_finish", "callback_query_onlines"}));
  // The main window asked for the new theme and language but is not told of them itself, as its
  // list above shows.
  EXPECT_EQ(remote.names(), (std::vector<std::string>{"for_remote", "theme", "language"}));
  EXPECT_EQ(remote.find("theme")->value("dark", ""), "dark");
  // The peers are JSON text inside the JSON event, so a reader has to parse them a second time.
  EXPECT_TRUE(home.find("load_recent_peers")->at("peers").is_string());
  EXPECT_TRUE(home.find("check_software_update_finish")->at("url").is_string());
  EXPECT_EQ(home.find("callback_query_onlines")->value("offlines", ""), "123456789");

  // A window that stops listening receives nothing more.
  remote.subscription.cancel();
  // The count is 0, so the core itself has dropped the listener; the event is not merely ignored
  // by the window.
  EXPECT_EQ(coreControl(core, "emit_global", {{"appType", "remote,3"}, {"event", {{"name", "late"}}}}), 0);
}

TEST_F(GlobalEvents, EveryWindowKindHasItsOwnStream) {
  const char* kinds[] = {"main",          "cm",          "remote,1",     "remote,2",
                         "file transfer", "view camera", "port forward", "terminal"};
  // Held by pointer so that a growing vector does not move windows whose callbacks hold their
  // address.
  std::vector<std::unique_ptr<Window>> windows;
  for (const char* kind : kinds) windows.push_back(std::make_unique<Window>(core, kind));
  // Each event is named after the kind it is sent to, so a misdirected one shows up in the wrong
  // window's list.
  for (const char* kind : kinds)
    EXPECT_EQ(coreControl(core, "emit_global", {{"appType", kind}, {"event", {{"name", kind}}}}), 1) << kind;
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& w : windows)
      if (w->events.empty()) return false;
    return true;
  }));
  ASSERT_TRUE(testing::pumpPosted());  // the events were posted at once, each to its stream
  // Exactly one event is allowed, so a window that also received another kind's event fails.
  for (size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(windows[i]->names(), std::vector<std::string>{kinds[i]});
}

TEST_F(GlobalEvents, TranslationFollowsTheLanguage) {
  QObject window;
  auto bridge = CorvidexImpl::create(&window, core.lookup());
  // "de_DE" and "de" give the same text. An unknown key comes back unchanged, and a name in braces
  // within the key is put into the translated sentence. One text is expected in English even for
  // "de".
  struct Case {
    const char* key;
    const char* locale;
    const char* text;
  } cases[] = {
      {"Close", "en_US", "Close"},
      {"Close", "de_DE", "Schließen"},
      {"Close", "de", "Schließen"},
      {"install_daemon_tip", "en", "For starting on boot, you need to install the system service."},
      {"preset_password_warning", "de",
       "This build comes with a preset password. Anyone who knows it can take full control of this computer."},
      {"a key nobody knows", "de", "a key nobody knows"},
      {"new-version-of-{ZantorRemoteHost}-tip", "en", "There is a new version of ZantorRemoteHost available"},
      {"new-version-of-{ZantorRemoteHost}-tip", "de", "Eine neue Version von ZantorRemoteHost ist verfügbar"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge->translate(c.key, c.locale), c.text) << c.key << " " << c.locale;

  // The language chosen in the settings wins over the process's locale.
  await(bridge->mainSetLocalOption("lang", "de"));
  EXPECT_EQ(bridge->translate("Close", "en_US"), "Schließen");
  // The value "default" hands the choice back to the locale passed in.
  await(bridge->mainSetLocalOption("lang", "default"));
  EXPECT_EQ(bridge->translate("Close", "en_US"), "Close");
  await(bridge->mainSetLocalOption("lang", ""));
}

}  // namespace
}  // namespace zr
