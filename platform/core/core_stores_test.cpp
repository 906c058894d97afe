// The core's text stores seen from two windows of one process and across a
// restart of the process.
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zr {
namespace {

using testing::pumpUntil;

using testing::await;

// One text store as a pair of calls, so a single test body can run over stores whose own calls
// differ in name and in whether they answer at once or through a future.
struct Store {
  const char* name;
  // Done by the time it returns: the rows whose call gives a future await it here, so a read that
  // follows needs no waiting of its own.
  std::function<void(Corvidex&, const std::string& key, const std::string& value)> write;
  std::function<std::string(Corvidex&, const std::string& key)> read;
};

// Server options and peer options each appear twice, to cover both their immediate and their
// future calls. The place of a row in this table also becomes part of the key its test uses.
const Store kStores[] = {
    {"server options", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetOption(k, v)); },
     [](Corvidex& b, auto& k) { return b.mainGetOptionSync(k); }},
    {"server options (future read)", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetOption(k, v)); },
     [](Corvidex& b, auto& k) { return await(b.mainGetOption(k)); }},
    {"local options", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetLocalOption(k, v)); },
     [](Corvidex& b, auto& k) { return b.mainGetLocalOption(k); }},
    {"user-default options", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetUserDefaultOption(k, v)); },
     [](Corvidex& b, auto& k) { return b.mainGetUserDefaultOption(k); }},
    {"local user-interface options", [](Corvidex& b, auto& k, auto& v) { await(b.setLocalFrondOption(k, v)); },
     [](Corvidex& b, auto& k) { return b.getLocalFrondOption(k); }},
    {"peer options", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetPeerOption("123456789", k, v)); },
     [](Corvidex& b, auto& k) { return b.mainGetPeerOptionSync("123456789", k); }},
    {"peer options (at once)",
     [](Corvidex& b, auto& k, auto& v) { EXPECT_TRUE(b.mainSetPeerOptionSync("987654321", k, v)); },
     [](Corvidex& b, auto& k) { return await(b.mainGetPeerOption("987654321", k)); }},
    {"peer user-interface options",
     [](Corvidex& b, auto& k, auto& v) { b.mainSetPeerFrondOptionSync("123456789", k, v); },
     [](Corvidex& b, auto& k) { return b.mainGetPeerFrondOptionSync("123456789", k); }},
    {"generic channel", [](Corvidex& b, auto& k, auto& v) { await(b.mainSetCommon(k, v)); },
     [](Corvidex& b, auto& k) { return b.mainGetCommonSync(k); }},
    {"environment", [](Corvidex& b, auto& k, auto& v) { b.mainSetEnv(k, v); },
     [](Corvidex& b, auto& k) { return b.mainGetEnv(k); }},
};

// Two bridges over one core: BridgeFixture brings the core and the first bridge, and the second is
// created from the same core's lookup. Base classes are constructed before members, so the core
// exists by the time bridge2 is initialised.
class TwoWindows : public ::testing::Test, protected testing::BridgeFixture {
protected:
  // Declared ahead of bridge2 because members are destroyed in reverse order: the bridge goes
  // first and the object it was created with outlives it.
  QObject window2;
  std::unique_ptr<CorvidexImpl> bridge2 = CorvidexImpl::create(&window2, core.lookup());
};

// The value crosses in both directions: the first window writes and the second reads, then the
// second clears and the first reads.
TEST_F(TwoWindows, AValueWrittenInOneWindowIsReadInTheOtherAndEmptyClears) {
  for (const auto& store : kStores) {
    SCOPED_TRACE(store.name);
    // The key comes from the row's index, so "server options" uses shared-0 and its future-read
    // twin shared-1. Rows that reach the same store therefore never meet each other's values.
    const std::string key = std::string("shared-") + std::to_string(&store - kStores);
    // A key that was never written reads as empty text, just as a cleared one does; a reader
    // cannot tell the two apart.
    EXPECT_EQ(store.read(*bridge2, key), "") << "never written";
    store.write(*bridge, key, "Y");
    EXPECT_EQ(store.read(*bridge2, key), "Y");
    EXPECT_EQ(store.read(*bridge, key), "Y");
    store.write(*bridge2, key, "");
    EXPECT_EQ(store.read(*bridge, key), "");
  }
}

// Futures are collected rather than awaited, so many local-option writes may be pending while the
// immediate peer writes go on between them.
TEST_F(TwoWindows, InterleavedWritesFromBothWindowsAllLand) {
  std::vector<CoreFuture<void>> writes;
  for (int i = 0; i < 50; ++i) {
    // Odd numbers go through the second window, even ones through the first.
    Corvidex& b = i % 2 ? *bridge2 : *bridge;
    writes.push_back(b.mainSetLocalOption("interleaved-" + std::to_string(i), std::to_string(i)));
    b.mainSetPeerFrondOptionSync("interleaved", std::to_string(i), "v" + std::to_string(i));
  }
  // Reading before every future is ready could miss a write still under way, so the test stops
  // here if they do not all finish.
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& w : writes)
      if (!w.isReady()) return false;
    return true;
  }));
  // Each store is read through one window only, so half of its values come from the other: local
  // option 6 was written by the first window and is read by the second, peer value 7 the reverse.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(bridge2->mainGetLocalOption("interleaved-" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(bridge->mainGetPeerFrondOptionSync("interleaved", std::to_string(i)), "v" + std::to_string(i));
  }
}

// Set in the first window and cleared in the second, with the opposite window reading each time.
TEST_F(TwoWindows, TheProxyIsOneForAllWindows) {
  await(bridge->mainSetSocks("socks5://127.0.0.1:1080", "user", "proxy-pass"));
  // The list comes back in the order it was set: address, user, password.
  EXPECT_EQ(await(bridge2->mainGetSocks()).toVector(),
            (std::vector<std::string>{"socks5://127.0.0.1:1080", "user", "proxy-pass"}));
  EXPECT_TRUE(await(bridge2->mainGetProxyStatus()));
  // Three empty texts remove the proxy: the list is then empty, not three empty entries, and the
  // status turns false.
  await(bridge2->mainSetSocks("", "", ""));
  EXPECT_TRUE(await(bridge->mainGetSocks()).empty());
  EXPECT_FALSE(await(bridge->mainGetProxyStatus()));
}

// Writes a settings file under the running core, tells it to look again, and expects both windows
// to follow, first when the file appears and then when it goes.
TEST_F(TwoWindows, BuiltInOptionsAndFixedOptionsComeFromTheBuildSettings) {
  const QString settings =
      QDir(QString::fromStdString(testing::coreControl(core, "config_dir"))).filePath("settings.json");
  QFile f(settings);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"buildin-options": {"hide-server-settings": "Y"}, "fixed-options": {"access-mode": "full"}})");
  // Closing flushes what QFile still buffers; the core must find the whole text when it is told of
  // the change.
  f.close();
  testing::coreControl(core, "config_changed");
  EXPECT_EQ(bridge->mainGetBuildinOption("hide-server-settings"), "Y");
  EXPECT_EQ(bridge->mainGetBuildinOption("hide-proxy-settings"), "");
  EXPECT_TRUE(bridge2->mainIsOptionFixed("access-mode"));
  EXPECT_FALSE(bridge2->mainIsOptionFixed("whitelist"));
  // The write still completes and can be awaited; it just has no effect on what is read.
  await(bridge->mainSetOption("access-mode", "view"));
  EXPECT_EQ(bridge2->mainGetOptionSync("access-mode"), "full") << "a fixed option keeps its value";
  // Without the file the built-in option falls back to empty, which shows that the core does not
  // hold on to values from settings that are gone.
  QFile::remove(settings);
  testing::coreControl(core, "config_changed");
  EXPECT_EQ(bridge->mainGetBuildinOption("hide-server-settings"), "");
}

// Values a child run of this binary writes, and this run then reads.
struct Persisted {
  const char* name;
  // Runs in the child while check runs in the parent, so the two can share no variable: the
  // expected value has to be spelled out again in check.
  std::function<void(Corvidex&)> write;
  std::function<void(Corvidex&)> check;
};

// The permanent password is not read back as text; its row only asks whether one is set. The
// "cleared value" row depends on the parent having written "before" first, so that an empty read
// proves the child's clearing arrived.
const Persisted kPersisted[] = {
    {"server option", [](Corvidex& b) { await(b.mainSetOption("restart-server", "s1")); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetOptionSync("restart-server"), "s1"); }},
    {"local option", [](Corvidex& b) { await(b.mainSetLocalOption("restart-local", "l1")); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetLocalOption("restart-local"), "l1"); }},
    {"user default", [](Corvidex& b) { await(b.mainSetUserDefaultOption("view_style", "adaptive")); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetUserDefaultOption("view_style"), "adaptive"); }},
    {"window frame", [](Corvidex& b) { await(b.setLocalFrondOption("wm_main", R"({"width":800})")); },
     [](Corvidex& b) { EXPECT_EQ(b.getLocalFrondOption("wm_main"), R"({"width":800})"); }},
    {"peer secret", [](Corvidex& b) { await(b.mainSetPeerOption("111222333", "rdp_password", "rdp-secret-17")); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetPeerOptionSync("111222333", "rdp_password"), "rdp-secret-17"); }},
    {"peer frame", [](Corvidex& b) { b.mainSetPeerFrondOptionSync("111222333", "wm_remote", "frame"); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetPeerFrondOptionSync("111222333", "wm_remote"), "frame"); }},
    {"proxy", [](Corvidex& b) { await(b.mainSetSocks("http://10.1.1.1:3128", "pu", "proxy-secret-17")); },
     [](Corvidex& b) {
       EXPECT_EQ(await(b.mainGetSocks()).toVector(),
                 (std::vector<std::string>{"http://10.1.1.1:3128", "pu", "proxy-secret-17"}));
       // The only check that also writes: it leaves the core without a proxy.
       await(b.mainSetSocks("", "", ""));
     }},
    {"unlock PIN", [](Corvidex& b) { EXPECT_EQ(b.mainSetUnlockPin("pin-secret-17"), ""); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetUnlockPin(), "pin-secret-17"); }},
    {"permanent password",
     [](Corvidex& b) { EXPECT_TRUE(await(b.mainSetPermanentPasswordWithResult("perm-secret-17"))); },
     [](Corvidex& b) { EXPECT_EQ(await(b.mainGetCommon("local-permanent-password-set")), "true"); }},
    {"favourites",
     [](Corvidex& b) {
       // Deliberately not in ascending order, so a store that sorted its entries would fail the
       // check.
       await(b.mainStoreFav({"444555666", "123123123"}));
     },
     [](Corvidex& b) {
       EXPECT_EQ(await(b.mainGetFav()).toVector(), (std::vector<std::string>{"444555666", "123123123"}));
     }},
    {"address-book cache", [](Corvidex& b) { await(b.mainSaveAb(R"({"access_token":"token-secret-17"})")); },
     [](Corvidex& b) { EXPECT_EQ(await(b.mainLoadAb()), R"({"access_token":"token-secret-17"})"); }},
    {"cleared value", [](Corvidex& b) { await(b.mainSetLocalOption("restart-cleared", "")); },
     [](Corvidex& b) { EXPECT_EQ(b.mainGetLocalOption("restart-cleared"), ""); }},
};

// Used on both sides of the restart; the child builds its own instance with its own bridge.
class Restart : public ::testing::Test, protected testing::BridgeFixture {};

// Run only as the child of StoresSurviveARestartOfTheProcess.
TEST_F(Restart, DISABLED_WritesForALaterRun) {
  // An expectation that fails inside a write makes the child's exit code non-zero, which is how
  // the parent learns of it.
  for (const auto& p : kPersisted) {
    SCOPED_TRACE(p.name);
    p.write(*bridge);
  }
}

// The parent writes one value, lets a child run of the same binary write the table, then checks
// every row through its own bridge, which was open all along. Last it searches the configuration
// folder for the secrets.
TEST_F(Restart, StoresSurviveARestartOfTheProcess) {
  // Written here, cleared by the child.
  await(bridge->mainSetLocalOption("restart-cleared", "before"));

  QProcess child;
  // The child's output goes straight to this run's output, so its failures can be read there.
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  // The first flag is needed because the name starts with DISABLED_. The filter picks that one
  // test, which also keeps the child from running this test and starting a child of its own.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=Restart.DISABLED_WritesForALaterRun"});
  ASSERT_TRUE(pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
  // Checked ahead of the exit code, which means nothing after a crash.
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(child.exitCode(), 0);
  // The child wrote moments ago: this process would see it within the check interval.
  testing::coreControl(core, "config_changed");

  for (const auto& p : kPersisted) {
    SCOPED_TRACE(p.name);
    p.check(*bridge);
  }

  // The secrets are kept, but no file of the configuration folder holds them in clear.
  const QString dir = QString::fromStdString(testing::coreControl(core, "config_dir"));
  QDirIterator files(dir, QDir::Files, QDirIterator::Subdirectories);
  int seen = 0;
  while (files.hasNext()) {
    QFile f(files.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Counted so that an empty or mistaken folder cannot pass as one without secrets.
    ++seen;
    for (const char* secret :
         {"rdp-secret-17", "proxy-secret-17", "pin-secret-17", "perm-secret-17", "token-secret-17"})
      EXPECT_FALSE(text.contains(secret)) << secret << " in " << f.fileName().toStdString();
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace zr
