// The stand-in program end to end: launcher process -> loopback service -> stand-in runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "extract.h"
#include "posix/posix_system.h"
#include "support_text.h"
#include "test_support.h"
#include "zip_reader.h"

#include "runner/test_process.h"

extern char** environ;

namespace zr::launcher {
namespace {

using testing::TempDir;

// A launcher process with its standard input and output on pipes.
class LauncherProcess {
public:
  LauncherProcess(const std::string& program, const std::vector<std::string>& extraEnv) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);  // everything it and the engine print
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      char buf[1024];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard g(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
      std::lock_guard g(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~LauncherProcess() {
    if (pid_ > 0 && exitCode() == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (reader_.joinable()) reader_.join();
  }

  void signal(int sig) { ::kill(pid_, sig); }

  void send(const std::string& line) { (void)!::write(stdin_, (line + "\n").data(), line.size() + 1); }

  // Waits for a line of output that contains `text`.
  bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard g(mu_);
    return output_;
  }
  // Waits until everything printed has been read: every process holding the output
  // (the launcher and its engine) has ended.
  bool waitForEnd(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }

  // The exit code once the process ended within `limit`; -2 while it runs.
  int exitCode(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    if (exited_) return code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return -2;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool ended_ = false;  // the output reached its end
  bool exited_ = false;
  int code_ = -2;
};

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    for (const auto& p : {temp, appData, localData}) std::filesystem::create_directories(p);
    service = testing::startService();
    ASSERT_TRUE(service);
    service->withSession([](service::SessionScript& s) { s.connectOnNextPoll = true; });
  }
  std::vector<std::string> environment() const {
    return {"TMPDIR=" + temp.string(),
            "APPDATA=" + appData.string(),
            "LOCALAPPDATA=" + localData.string(),
            "ZR_STAND_IN_RECORD=" + record.string(),
            "zantorremote_readyassist_dir=/inherited/elsewhere",
            "ZANTORREMOTE_READYASSIST_ORIGIN=" + service->origin()};
  }
  std::filesystem::path parent() const { return temp / "ZantorRemoteReadyAssist"; }
  std::vector<std::filesystem::path> runFolders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(parent(), ec)) out.push_back(e.path());
    return out;
  }

  TempDir tmp;
  std::filesystem::path temp = tmp.path() / "my temp";
  std::filesystem::path appData = tmp.path() / "roaming";
  std::filesystem::path localData = tmp.path() / "local";
  std::filesystem::path record = tmp.path() / "runner.json";
  std::unique_ptr<service::ReadyAssistStandIn> service;
};

TEST_F(EndToEnd, RegisterAllowRunAndCloseCleansUp) {
  LauncherProcess launcher(ZR_TEST_LAUNCHER, environment());
  ASSERT_TRUE(launcher.waitFor("code: 1658-9894")) << launcher.output();
  ASSERT_TRUE(launcher.waitFor("title: Waiting for your technician"));

  auto folders = runFolders();
  ASSERT_EQ(folders.size(), 1u);
  const auto run = folders[0];
  EXPECT_EQ(run.filename().string().size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(run / "engine" / "corvidex"));

  service->requestSupport("Ada Byron");
  ASSERT_TRUE(launcher.waitFor("title: Allow this support request?")) << launcher.output();
  EXPECT_TRUE(launcher.waitFor("status: Ada Byron from Zantor Vuzorudo would like to view and control your screen."));
  // Enter, or any other line, decides nothing.
  launcher.send("");
  launcher.send("yes");
  launcher.send("allow");
  ASSERT_TRUE(launcher.waitFor("status: Approved. Connecting your technician\u2026")) << launcher.output();
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
  ASSERT_TRUE(launcher.waitFor("title: Your technician is connected")) << launcher.output();
  EXPECT_TRUE(launcher.waitFor("close: Stop and close"));
  EXPECT_EQ(service->count("/api/ready-assist/decision"), 1u);
  EXPECT_EQ(service->requests()[2].path, "/api/ready-assist/decision");

  auto session = service->session();
  EXPECT_EQ(testing::readFile(run / "host.json"), "{\"hostToken\":\"" + session.hostToken +
                                                      "\",\"rendezvousServer\":\"127.0.0.1:21216\",\"server\":\"" +
                                                      service->origin() + "\",\"serverKey\":\"" + session.serverKey +
                                                      "\",\"target\":\"" + session.target + "\"}");
  EXPECT_EQ(testing::readFile(run / "access.json"),
            "{\"generation\":\"" + run.filename().string() + "\",\"paused\":false}");
  ASSERT_EQ(::stat((run / "host.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto rec = nlohmann::json::parse(testing::readFile(record));
  EXPECT_EQ(rec["args"], nlohmann::json::array({"--server"}));
  EXPECT_EQ(rec["dir"], run.string());
  EXPECT_EQ(rec["cwd"], (run / "engine").string());
  const long runner = rec["pid"], child = rec["childPid"], sessionChild = rec["sessionChildPid"];
  EXPECT_TRUE(testing::processAlive(runner));
  ASSERT_TRUE(testing::eventually([&] { return testing::processAlive(child) && testing::processAlive(sessionChild); }));
  const std::string engineFolder = "ZantorRemoteReadyAssist-" + run.filename().string();
  EXPECT_TRUE(std::filesystem::exists(appData / engineFolder));
  EXPECT_TRUE(std::filesystem::exists(localData / engineFolder));

  launcher.send("close");
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), 0) << launcher.output();
  // The engine is gone before its run folder goes.
  for (long pid : {runner, child, sessionChild}) EXPECT_FALSE(testing::processAlive(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(run));
  EXPECT_TRUE(std::filesystem::exists(parent()));
  EXPECT_FALSE(std::filesystem::exists(appData / engineFolder));
  EXPECT_FALSE(std::filesystem::exists(localData / engineFolder));
  EXPECT_EQ(service->count("/api/ready-assist/close"), 1u);
  EXPECT_EQ(service->requests().back().path, "/api/ready-assist/close");
  // The host token went to the service and the engine's file only, never to any output.
  ASSERT_TRUE(launcher.waitForEnd());
  EXPECT_EQ(launcher.output().find(session.hostToken), std::string::npos) << launcher.output();
  EXPECT_EQ(launcher.output().find(session.hostToken.substr(8)), std::string::npos);
}

// The runner, its child in its group and its child in a session of its own.
struct EngineIds {
  long runner = 0, child = 0, sessionChild = 0;
  bool anyAlive() const {
    return testing::processAlive(runner) || testing::processAlive(child) || testing::processAlive(sessionChild);
  }
};

// Until the runner and its children run: their ids.
EngineIds awaitConnectedEngine(LauncherProcess& launcher, service::ReadyAssistStandIn& service,
                               const std::filesystem::path& record) {
  EXPECT_TRUE(launcher.waitFor("code: 1658-9894")) << launcher.output();
  service.requestSupport("Ada Byron");
  EXPECT_TRUE(launcher.waitFor("title: Allow this support request?")) << launcher.output();
  launcher.send("allow");
  EXPECT_TRUE(launcher.waitFor("title: Your technician is connected")) << launcher.output();
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
  auto rec = nlohmann::json::parse(testing::readFile(record));
  const EngineIds ids{rec["pid"], rec["childPid"], rec["sessionChildPid"]};
  EXPECT_TRUE(testing::eventually([&] {
    return testing::processAlive(ids.child) && testing::processAlive(ids.sessionChild);
  }));
  return ids;
}

class EndToEndSignal : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(EndToEndSignal, EndsTheOrderlyWay) {
  LauncherProcess launcher(ZR_TEST_LAUNCHER, environment());
  const EngineIds ids = awaitConnectedEngine(launcher, *service, record);
  launcher.signal(GetParam());
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), 0) << launcher.output();
  EXPECT_FALSE(ids.anyAlive());
  EXPECT_TRUE(runFolders().empty());
  EXPECT_EQ(service->count("/api/ready-assist/close"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndSignal, ::testing::Values(SIGHUP, SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(EndToEnd, AKilledLauncherTakesItsEngineAndTheNextStartRemovesItsRunFolder) {
  std::filesystem::path stale;
  {
    LauncherProcess launcher(ZR_TEST_LAUNCHER, environment());
    const EngineIds ids = awaitConnectedEngine(launcher, *service, record);
    ASSERT_EQ(runFolders().size(), 1u);
    stale = runFolders()[0];
    ASSERT_TRUE(std::filesystem::exists(appData / ("ZantorRemoteReadyAssist-" + stale.filename().string())));
    launcher.signal(SIGKILL);
    EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), -1);
    // The engine's reaper sees the launcher go and ends everything below it, also the child that
    // left the runner's group and session.
    EXPECT_TRUE(testing::eventually([&] { return !ids.anyAlive(); }));
    for (long pid : {ids.runner, ids.child, ids.sessionChild})
      if (testing::processAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Another user's folder of the same form is never touched; this user's stale one is removed, and
  // so are the engine's per-run folders of that run. Folders of other names stay.
  const std::string engineFolder = "ZantorRemoteReadyAssist-" + stale.filename().string();
  ASSERT_TRUE(std::filesystem::exists(appData / engineFolder));
  ASSERT_TRUE(std::filesystem::exists(localData / engineFolder));
  std::filesystem::create_directories(parent() / "not-a-run-folder");
  std::filesystem::create_directories(appData / "ZantorRemoteReadyAssist-settings");
  LauncherProcess again(ZR_TEST_LAUNCHER, environment());
  ASSERT_TRUE(again.waitFor("code: 1658-9894")) << again.output();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(appData / engineFolder));
  EXPECT_FALSE(std::filesystem::exists(localData / engineFolder));
  EXPECT_TRUE(std::filesystem::exists(parent() / "not-a-run-folder"));
  EXPECT_TRUE(std::filesystem::exists(appData / "ZantorRemoteReadyAssist-settings"));
  EXPECT_EQ(runFolders().size(), 2u);
  again.send("close");
  EXPECT_EQ(again.exitCode(std::chrono::seconds(10)), 0);
}

// The instance lock covers one logon session only: a launcher of the same user started in another
// one cleans up at its start while this one runs. It leaves this one's run and engine folders, and
// takes what a killed run left.
TEST_F(EndToEnd, TheStartUpCleanUpLeavesALiveLaunchersFolders) {
  LauncherProcess launcher(ZR_TEST_LAUNCHER, environment());
  ASSERT_TRUE(launcher.waitFor("code: 1658-9894")) << launcher.output();
  ASSERT_EQ(runFolders().size(), 1u);
  const auto live = runFolders()[0];
  const std::string liveEngine = "ZantorRemoteReadyAssist-" + live.filename().string();
  // The live run's engine folders, as its engine makes them once it runs.
  std::filesystem::create_directories(appData / liveEngine);
  std::filesystem::create_directories(localData / liveEngine);
  const std::string killedRun(32, 'a');
  std::filesystem::create_directories(parent() / killedRun / "engine");
  std::filesystem::create_directories(appData / ("ZantorRemoteReadyAssist-" + killedRun));

  struct Environment {
    Environment(const std::filesystem::path& roaming, const std::filesystem::path& local) {
      ::setenv("APPDATA", roaming.c_str(), 1);
      ::setenv("LOCALAPPDATA", local.c_str(), 1);
    }
    ~Environment() {
      ::unsetenv("APPDATA");
      ::unsetenv("LOCALAPPDATA");
    }
  } asTheOtherLauncher(appData, localData);
  posix::removeStaleRunFolders(temp);
  EXPECT_TRUE(std::filesystem::exists(live / "engine" / "corvidex"));
  EXPECT_TRUE(std::filesystem::exists(appData / liveEngine));
  EXPECT_TRUE(std::filesystem::exists(localData / liveEngine));
  EXPECT_FALSE(std::filesystem::exists(parent() / killedRun));
  EXPECT_FALSE(std::filesystem::exists(appData / ("ZantorRemoteReadyAssist-" + killedRun)));

  // Its own way out still removes everything of its run.
  launcher.send("close");
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), 0) << launcher.output();
  EXPECT_FALSE(std::filesystem::exists(live));
  EXPECT_FALSE(std::filesystem::exists(appData / liveEngine));
  EXPECT_FALSE(std::filesystem::exists(localData / liveEngine));
}

TEST_F(EndToEnd, EscapeBeforeAnyRequestClosesWithoutAnEngine) {
  LauncherProcess launcher(ZR_TEST_LAUNCHER, environment());
  ASSERT_TRUE(launcher.waitFor("code: 1658-9894")) << launcher.output();
  launcher.send("\x1b");
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(runFolders().empty());
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(service->count("/api/ready-assist/close"), 1u);
}

TEST_F(EndToEnd, ElevatedRunOnlyRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a run with administrator rights";
  LauncherProcess launcher(ZR_PRODUCT_LAUNCHER, environment());
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(10)), 0);
  ASSERT_TRUE(launcher.waitForEnd());  // the exit can come before the reader has read all
  EXPECT_NE(launcher.output().find(std::string(kElevatedRefusal)), std::string::npos) << launcher.output();
  EXPECT_FALSE(std::filesystem::exists(parent()));
  EXPECT_TRUE(service->requests().empty());
}

// The technician edition on an X display of the test's own, driven as a technician drives it:
// pointer clicks at its fields and buttons (places inside the window, which opens at a fixed size)
// and typing into what holds the focus.
class TechnicianWindow {
public:
  TechnicianWindow(const cvx::testing::VirtualDisplay& display, const std::vector<std::string>& env)
      : display_(display), process_({ZR_PRODUCT_RUNNER}, env) {}
  cvx::testing::TestProcess& process() { return process_; }
  // The main window once it is mapped.
  bool find() {
    return testing::eventually(
        [&] {
          std::istringstream found(display_.xdotool({"search", "--onlyvisible", "--name", "^ZantorRemote Viewer$"}));
          found >> window_;
          return !window_.empty();
        },
        std::chrono::seconds(60));
  }
  void click(int x, int y) {
    display_.xdotool({"windowfocus", "--sync", window_});
    display_.xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }
  void type(const std::string& text) { display_.xdotool({"type", "--delay", "20", text}); }
  void key(const std::string& name) { display_.xdotool({"key", name}); }

private:
  const cvx::testing::VirtualDisplay& display_;
  cvx::testing::TestProcess process_;
  std::string window_;
};

// The connection-manager processes ("--cm") of one-time runs under `root`.
std::vector<long> connectionManagers(const std::filesystem::path& root) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while its files are read makes the read throw: it is no longer there.
    try {
      std::ifstream cmd(e.path() / "cmdline", std::ios::binary), env(e.path() / "environ", std::ios::binary);
      std::vector<std::string> args;
      for (std::string part; std::getline(cmd, part, '\0');) args.push_back(part);
      if (args.size() < 2 || args[1] != "--cm") continue;
      const std::string run = "ZANTORREMOTE_READYASSIST_DIR=" + root.string();
      for (std::string part; std::getline(env, part, '\0');)
        if (part.rfind(run, 0) == 0) found.push_back(std::stol(name));
    } catch (const std::exception&) {
      continue;
    }
  }
  return found;
}

// The whole road on this machine: the launcher's package carries the product itself, which it starts
// in server mode; the technician's main window asks with the code, connects over loopback when the
// customer allows and shows the customer's desktop; closing the launcher ends the engine, its
// connection manager and the technician's session.
TEST_F(EndToEnd, TheTechnicianSeesTheCustomersEngineUntilTheLauncherCloses) {
  {
    // An instrumented product outgrows what a support package may hold, and the launcher rightly refuses it.
    const auto zip = std::filesystem::path(ZR_ENGINE_ROAD_LAUNCHER).parent_path() / "ReadyAssist-package.zip";
    std::ifstream in(zip, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ZipArchive archive;
    ASSERT_TRUE(ZipArchive::open(bytes, archive).ok()) << zip;
    std::uint64_t total = 0;
    for (const auto& e : archive.entries()) total += e.uncompressedSize;
    if (total > kMaxPackageBytes) GTEST_SKIP() << "this build's product takes " << total << " bytes unpacked";
  }
  cvx::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  // Short paths: the engine's local sockets live in its run folder.
  TempDir shortDir;
  const auto rendezvous = shortDir.path() / "rv";
  std::filesystem::create_directories(rendezvous);
  std::filesystem::create_directories(shortDir.path() / "home");
  std::filesystem::create_directories(shortDir.path() / "tech");
  std::vector<std::string> env = {"TMPDIR=" + shortDir.path().string(), "HOME=" + (shortDir.path() / "home").string(),
                                  "ZANTORREMOTE_RENDEZVOUS_DIR=" + rendezvous.string(), "QT_QPA_PLATFORM=offscreen",
                                  "ZANTORREMOTE_READYASSIST_ORIGIN=" + service->origin()};
  service->management().addAccount(service::ManagementAccount{});
  // As a real service, it calls the request ready once the customer's engine is online.
  service->withSession([rendezvous](service::SessionScript& s) {
    s.engineOnline = [rendezvous](const std::string& target) {
      std::error_code ec;
      if (!std::filesystem::exists(rendezvous / (target + ".json"), ec)) return false;
      const auto entry = nlohmann::json::parse(testing::readFile(rendezvous / (target + ".json")), nullptr, false);
      return entry.is_object() && entry.contains("pid") && entry["pid"].is_number_integer() &&
             testing::processAlive(entry["pid"].get<long>());
    };
  });
  LauncherProcess launcher(ZR_ENGINE_ROAD_LAUNCHER, env);
  ASSERT_TRUE(launcher.waitFor("code: 1658-9894", std::chrono::seconds(60))) << launcher.output();

  TechnicianWindow technician(
      display, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "ZANTORREMOTE_APP_NAME=ZantorRemoteTechnician",
                "ZANTORREMOTE_SERVICE_ORIGIN=" + service->origin(),
                "ZANTORREMOTE_SERVICE_CA_FILE=" + testing::certDir() + "/ca.pem",
                "ZANTORREMOTE_CONFIG_DIR=" + (shortDir.path() / "tech").string(),
                "ZANTORREMOTE_RENDEZVOUS_DIR=" + rendezvous.string(), "HOME=" + (shortDir.path() / "home").string(),
                "QT_LOGGING_RULES=zr.session.debug=true;zr.session.render.debug=true;zr.workspace.debug=true;zr.remote.debug=true",
                "QT_MESSAGE_PATTERN=%{category}|%{message}"});
  auto& out = technician.process();
  const auto limit = std::chrono::seconds(60);
  // The page says when it waits for the technician.
  ASSERT_TRUE(out.waitFor("zr.workspace|page idle: sign-in", limit)) << out.output();
  ASSERT_TRUE(technician.find());
  technician.click(640, 210);  // the Email field
  technician.type("tech@example.test");
  technician.key("Tab");
  technician.type("correct horse");
  technician.key("Return");
  // Signed in: the page lists the computers, and its ReadyAssist button is there.
  ASSERT_TRUE(out.waitFor("zr.workspace|page idle: computers", limit)) << out.output();
  technician.click(950, 111);  // ReadyAssist
  technician.type("1658-9894");
  technician.key("Return");
  ASSERT_TRUE(launcher.waitFor("status: Ada Technician from", limit)) << launcher.output();
  launcher.send("allow");

  // The technician's remote-desktop window shows the customer engine's desktop.
  ASSERT_TRUE(out.waitFor("zr.session.render|first image of display 0: ", limit)) << out.output().substr(0, 20000);
  const auto entry = rendezvous / (service->session().target + ".json");
  ASSERT_TRUE(std::filesystem::exists(entry));
  const long engine = nlohmann::json::parse(testing::readFile(entry))["pid"];
  ASSERT_EQ(runFolders().size(), 0u) << "the run lives under the short TMPDIR";
  // The engine runs in server mode: its service started the connection manager for the technician.
  ASSERT_TRUE(testing::eventually([&] { return connectionManagers(shortDir.path()).size() == 1; }, limit))
      << launcher.output();
  EXPECT_EQ(out.count("zr.session|msgbox error"), 0) << out.output().substr(0, 20000);
  // The engine, trusting the service as the launcher does, asked it whom it let in by the route.
  EXPECT_GE(service->count("/api/ready-assist/technician"), 1u);

  // Closing the launcher ends the engine, its connection manager and the technician's session.
  launcher.send("close");
  EXPECT_EQ(launcher.exitCode(std::chrono::seconds(20)), 0) << launcher.output();
  EXPECT_TRUE(testing::eventually([&] { return !testing::processAlive(engine); }));
  EXPECT_TRUE(testing::eventually([&] { return connectionManagers(shortDir.path()).empty(); }, limit));
  // The tab is not recovered: it ends with the service's reason.
  EXPECT_TRUE(out.waitFor(
      "zr.remote|recovery stopped: The customer ended the session by closing the ReadyAssist window.", limit))
      << out.output().substr(0, 20000);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(shortDir.path() / "ZantorRemoteReadyAssist", ec));
  EXPECT_EQ(service->count("/api/ready-assist/close"), 1u);
  const long technicianPid = out.pid();
  const std::string said = out.stop();
  EXPECT_FALSE(testing::processAlive(technicianPid));
  // Neither side's output shows the route key or the host token.
  EXPECT_EQ(said.find("~zrr1_"), std::string::npos) << said.substr(0, 20000);
  EXPECT_EQ(said.find(service->session().hostToken), std::string::npos);
  ASSERT_TRUE(launcher.waitForEnd());
  EXPECT_EQ(launcher.output().find(service->session().hostToken), std::string::npos);
}

}  // namespace
}  // namespace zr::launcher
