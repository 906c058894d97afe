// The update pipeline of the core stand-in against a release on a loopback server.
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "testing/release_server.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace zr {
namespace {

using nlohmann::json;
using testing::await;
using testing::coreControl;
using testing::pumpUntil;
using testing::recordedActions;

// Runs the update pipeline against a release server while one window listens to the global events.
// A release page is first turned into a download address, the download then answers with an id in
// an event, the id is polled for progress, and the address starts the file. The order matters: an
// address that was not verified is refused, and polling needs the id.
class CoreUpdates : public ::testing::Test, protected testing::BridgeFixture {
protected:
  testing::ReleaseServer server;
  QObject window2;
  std::unique_ptr<CorvidexImpl> mainWindow;
  std::unique_ptr<CoreStream<std::string>> stream;
  StreamSubscription sub;
  std::vector<json> events;

  void SetUp() override {
    mainWindow = CorvidexImpl::create(&window2, core.lookup());
    stream = std::make_unique<CoreStream<std::string>>(mainWindow->startGlobalEventStream("main"));
    sub = stream->listen([this](std::string e) {
      // Other global events are dropped, so after a clear events[0] is the pipeline's answer to
      // the command just sent.
      auto j = json::parse(e);
      if (j["name"] == "download-new-version" || j["name"] == "update-me") events.push_back(j);
    });
    // A test that went on before the start call reached the core could miss its first event.
    ASSERT_TRUE(pumpUntil([&] { return core.calls("start_global_event_stream") == 1; }));
  }
  void TearDown() override {
    QFile::remove(settingsFile());
    coreControl(core, "config_changed");
  }
  QString settingsFile() {
    return QDir(QString::fromStdString(coreControl(core, "config_dir"))).filePath("settings.json");
  }
  void writeSettings(const json& settings) {
    QFile f(settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(settings.dump()));
    f.close();
    // The file was written behind the core's back, so the core is told before anything reads a
    // setting.
    coreControl(core, "config_changed");
  }

  // The downloader's id of a started download.
  std::string startDownload(const std::string& url) {
    // Without the clear, the wait below would end at once on an event of an earlier command.
    events.clear();
    await(bridge->mainSetCommon("download-new-version", url));
    EXPECT_TRUE(pumpUntil([&] { return !events.empty(); }));
    // ASSERT macros need a function returning void, so a failed start comes back as "" and the
    // callers assert on the id.
    if (events.empty() || !events[0].contains("id")) return "";
    return events[0]["id"].get<std::string>();
  }
  json record(const std::string& id) {
    const std::string r = bridge->mainGetCommonSync("download-data-" + id);
    // A removed downloader answers with "error:...", which is no JSON. Parsing without exceptions
    // turns that into a discarded value, so is_object() is false and a poll simply goes on.
    return json::parse(r, nullptr, false);
  }
  json finished(const std::string& id) {
    json r;
    EXPECT_TRUE(pumpUntil([&] {
      r = record(id);
      return r.is_object() && r["finished"] == true;
    }));
    return r;
  }
};

TEST_F(CoreUpdates, AVerifiedDownloadArrivesWholeMatchesItsChecksumAndIsStarted) {
  const std::string url = await(bridge->mainGetCommon("verified-download-url-" + server.releasePage()));
  EXPECT_EQ(url, server.file());
  const std::string id = startDownload(url);
  ASSERT_FALSE(id.empty());
  const json r = finished(id);
  EXPECT_EQ(r["total_size"], 256 * 1024);
  EXPECT_EQ(r["downloaded_size"], 256 * 1024);
  EXPECT_TRUE(r["error"].is_null());
  await(bridge->mainSetCommon("remove-downloader", id));
  EXPECT_EQ(bridge->mainGetCommonSync("download-data-" + id), "error:Downloader not found");

  events.clear();
  // The downloader's record is already gone here, so this also shows that the checked file is
  // found by its address and not by the id.
  await(bridge->mainSetCommon("update-me", url));
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], (json{{"name", "update-me"}}));
  const json actions = coreControl(core, "actions");
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.back()["action"], "update-me");
  QFile started(QString::fromStdString(actions.back()["details"]["file"].get<std::string>()));
  ASSERT_TRUE(started.open(QIODevice::ReadOnly));
  EXPECT_EQ(started.readAll(), QByteArray(256 * 1024, 'z'));
}

TEST_F(CoreUpdates, AFileThatFailsItsCheckEndsWithAnErrorAndIsNeverStarted) {
  struct Case {
    const char* name;
    bool wrongChecksum, failSetting;
  } cases[] = {{"wrong published checksum", true, false}, {"told to fail", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wrongChecksum) server.publishWrongChecksum();
    // A case without the switch writes an empty object, so both passes run with a settings file of
    // their own.
    writeSettings(c.failSetting ? json{{"update-fail-verification", true}} : json::object());
    const std::string url = await(bridge->mainGetCommon("verified-download-url-" + server.releasePage()));
    const std::string id = startDownload(url);
    ASSERT_FALSE(id.empty());
    const json r = finished(id);
    EXPECT_EQ(r["error"], "the downloaded file does not match the published checksum");
    await(bridge->mainSetCommon("remove-downloader", id));
    events.clear();
    await(bridge->mainSetCommon("update-me", url));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_TRUE(events[0].contains("error"));
    // The whole log is counted, not just its last entry, so a start recorded at any point of the
    // test would show.
    const auto actions = recordedActions(core);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "update-me"), 0);
  }
}

TEST_F(CoreUpdates, OnlyAReleasePageThatNamesADownloadIsVerified) {
  struct Case {
    std::string page, answer;
  } cases[] = {
      {"ftp://127.0.0.1/release", "error:invalid release page address"},
      {server.url("/missing"), "error:the release page cannot be read"},
      {server.url("/notes"), "error:the release page names no download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(await(bridge->mainGetCommon("verified-download-url-" + c.page)), c.answer);
  }
  // None of the three pages above led to a verified address, so even the server's real file must
  // be refused, and before a request goes out.
  events.clear();
  await(bridge->mainSetCommon("download-new-version", server.file()));
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], (json{{"name", "download-new-version"}, {"error", "the download address was not verified"}}));
  EXPECT_EQ(server.requests("/file.bin"), 0) << "nothing unverified is fetched";
}

TEST_F(CoreUpdates, ARunningDownloadReportsProgressAndACancelDropsItAndItsFile) {
  const std::string url = await(bridge->mainGetCommon("verified-download-url-" + server.stalledReleasePage()));
  const std::string id = startDownload(url);
  ASSERT_FALSE(id.empty());
  json r;
  ASSERT_TRUE(pumpUntil([&] {
    r = record(id);
    // The stalled page's file stops at half, 131072 of 262144 bytes, which holds the download in
    // its running state for the checks below.
    return r.is_object() && r["downloaded_size"] == 128 * 1024;
  }));
  EXPECT_EQ(r["total_size"], 256 * 1024);
  EXPECT_EQ(r["finished"], false);
  const auto part = std::filesystem::path(coreControl(core, "config_dir").get<std::string>()) / "downloads" / (id + ".part");
  EXPECT_TRUE(std::filesystem::exists(part));
  await(bridge->mainSetCommon("cancel-downloader", id));
  // Polled once, without waiting: the record and the partial file must be gone when the cancel
  // returns.
  EXPECT_EQ(bridge->mainGetCommonSync("download-data-" + id), "error:Downloader not found");
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace zr
