// The stand-in programs as the product meets them without a script: enrolment by the
// simulated phone, and packages of the release feed used only with the trusted digest.
#include "standin.h"

#include <QFileInfo>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The build's programs sit beside this test.
QString binDir() { return QFileInfo(QFileInfo("/proc/self/exe").canonicalFilePath()).path(); }

// Runs the real programs as child processes against a temporary folder. Each test gets a new
// fixture and so an empty folder, while the calls within one test share the state files left
// there, which makes their order matter.
class Standins : public ::testing::Test {
protected:
  QTemporaryDir dir;
  // Child processes inherit this variable, which is how they find the test's folder.
  void SetUp() override { qputenv("ZR_STANDIN_DIR", dir.path().toUtf8()); }
  void TearDown() override { qunsetenv("ZR_STANDIN_DIR"); }

  // Exit code and the output's JSON.
  std::pair<int, Json> run(const QString& program, const QStringList& args, const QByteArray& input = {},
                           const QString& asPath = {}) {
    QProcess p;
    // asPath starts a copy of a program from another place; otherwise the name is looked up beside
    // the test.
    p.start(asPath.isEmpty() ? QDir(binDir()).filePath(program) : asPath, args);
    p.write(input);
    // phone-setup reads its input to the end, so without this it would wait until the timeout.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    // Output that isn't JSON gives a discarded value instead of an exception, so runs that print
    // nothing can still be checked by exit code.
    return {p.exitCode(), Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false)};
  }
  void write(const QString& name, const QByteArray& bytes) {
    QDir(dir.path()).mkpath(QFileInfo(name).path());
    QFile f(QDir(dir.path()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Offers version 2.0 over an installed 1.0. The package bytes are fixed, so the digest passed in
  // decides whether an install succeeds. Calling it again also resets the installed version.
  void feed(const char* product, const char* settings, const QByteArray& trusted) {
    write(QString("feed/%1/pkg.bin").arg(product), "package bytes");
    write(QString("feed/%1/release.json").arg(product), R"({"version":"2.0","build":7,"package":"pkg.bin"})");
    write(settings, QByteArray(R"({"installed-version":"1.0","trusted-sha256":")") + trusted + "\"}");
  }
  static QByteArray digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  }
};

// Walks the whole pairing, one process per step, so it also shows that the phase survives between
// runs.
TEST_F(Standins, TheAgentEnrolsThroughTheSimulatedPhone) {
  const auto agent = QStringLiteral("aidharbor-agent");
  auto [code, start] = run(agent, {"phone-setup"}, R"({"action":"host-pair-start"})");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(start["phase"], "pending");
  const size_t n = start["qr"].size();
  // QR symbols have 21 modules a side in version 1 and 4 more in each further version: 21, 25, 29
  // and so on.
  EXPECT_TRUE(n >= 21 && (n - 21) % 4 == 0) << n;
  EXPECT_EQ(start["qr"][0].get<std::string>().size(), n);
  // The first poll only raises the stored count to 1; the second reaches 2 and is approved.
  EXPECT_EQ(run(agent, {"phone-setup"}, R"({"action":"host-pair-status"})").second["phase"], "pending");
  EXPECT_EQ(run(agent, {"phone-setup"}, R"({"action":"host-pair-status"})").second["phase"], "approved");
  EXPECT_EQ(run(agent, {"phone-setup"}, R"({"action":"host-pair-finish","name":"Desk"})").second["phase"], "finishing");
  // This poll is what sets "enrolled" and the name; host-status would still show neither straight
  // after the finish step.
  EXPECT_EQ(run(agent, {"phone-setup"}, R"({"action":"host-pair-status"})").second["phase"], "complete");
  auto [statusCode, status] = run(agent, {"host-status"});
  EXPECT_EQ(statusCode, 0);
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["name"], "Desk");
}

// The same package is refused and then accepted, with only the trusted digest changed in between.
TEST_F(Standins, TheAgentInstallsOnlyAPackageWithTheTrustedDigest) {
  const auto agent = QStringLiteral("aidharbor-agent");
  feed("host", "aidharbor-agent.settings.json", digest("other bytes"));
  EXPECT_EQ(run(agent, {"update", "check"}).second["phase"], "available");
  EXPECT_EQ(run(agent, {"update", "install"}).second["phase"], "failed");
  // The failure outlives the install call, and this check clears it.
  EXPECT_EQ(run(agent, {"update", "check"}).second["phase"], "failed");

  feed("host", "aidharbor-agent.settings.json", digest("package bytes"));
  EXPECT_EQ(run(agent, {"update", "install"}).second["phase"], "installing");
  // The call after the install records 2.0 as installed, so the check below finds the feed's
  // version equal and answers "current".
  EXPECT_EQ(run(agent, {"update", "status"}).second["phase"], "completed");
  EXPECT_EQ(run(agent, {"update", "check"}).second["phase"], "current");
}

TEST_F(Standins, TheUpdaterStagesTheTrustedPackageAndInstallsItAfterTheViewerEnds) {
  const auto updater = QStringLiteral("zantorremote-update");
  feed("viewer", "zantorremote-update.settings.json", digest("tampered"));
  EXPECT_EQ(run(updater, {"viewer-update", "stage"}).second["phase"], "failed");
  // The digest is checked before the staging folder is written, so a refused package leaves
  // nothing behind.
  EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("staged/package")));
  EXPECT_EQ(run(updater, {"viewer-update", "check"}).second["phase"], "failed");

  feed("viewer", "zantorremote-update.settings.json", digest("package bytes"));
  EXPECT_EQ(run(updater, {"viewer-update", "stage"}).second["phase"], "ready");
  // Unlike a failure, "ready" is not cleared by a check; it stays until viewer-restart uses it.
  EXPECT_EQ(run(updater, {"viewer-update", "check"}).second["phase"], "ready");

  // The private copy removes its own folder once the viewer (here: a process that has ended) is gone.
  QTemporaryDir copyDir(QDir::temp().filePath("zantorremote-viewer-update-XXXXXX"));
  // The program under test has to remove this folder itself, so the automatic removal must not do
  // it. The updater deletes its parent folder only when the name starts with
  // "zantorremote-viewer-update-", which the template above provides.
  copyDir.setAutoRemove(false);
  const QString copy = QDir(copyDir.path()).filePath("viewer-update-runner");
  ASSERT_TRUE(QFile::copy(QDir(binDir()).filePath(updater), copy));
  QProcess ended;
  ended.start("true", {});
  ASSERT_TRUE(ended.waitForFinished(10000));
  // QProcess reports 0 once its process has ended, so the fallback number is passed; the updater
  // waits only for a process id above zero.
  EXPECT_EQ(
      run({}, {"viewer-restart", QString::number(ended.processId() ? ended.processId() : 999999), "7"}, {}, copy).first,
      0);
  EXPECT_FALSE(QDir(copyDir.path()).exists());
  // Read from the settings file directly, because viewer-restart prints nothing unless it is
  // scripted.
  EXPECT_EQ(zr::standin::loadJson(
                QDir(dir.path()).filePath("zantorremote-update.settings.json").toStdString())["installed-version"],
            "2.0");
  // The restart emptied the saved state, so this answer comes from comparing 2.0 with 2.0.
  EXPECT_EQ(run(updater, {"viewer-update", "check"}).second["phase"], "current");
}

TEST_F(Standins, AFeedPackageNameIsNeverAPath) {
  // The slash alone gets the name refused, before a path is built from it.
  write("feed/host/release.json", R"({"version":"2.0","package":"../aidharbor-agent.settings.json"})");
  write("aidharbor-agent.settings.json", "{}");
  EXPECT_EQ(run("aidharbor-agent", {"update", "install"}).second["phase"], "failed");
}

}  // namespace
