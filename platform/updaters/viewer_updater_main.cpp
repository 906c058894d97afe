// Stand-in of the viewer updater "zantorremote-update":
//   zantorremote-update viewer-update check|status|stage
//   zantorremote-update viewer-restart <process id> <build>
// The release feed of the stand-ins' folder offers a viewer package; "stage" copies it into
// staged/ only when its SHA-256 equals "trusted-sha256" of zantorremote-update.settings.json.
// "viewer-restart" (run from its private copy) waits for the viewer process to end, installs
// the staged release (it records "installed-version") and removes its own temporary folder.
// A test scripts any answer through zantorremote-update.script.json.
#include "standin.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using zr::standin::Json;
namespace st = zr::standin;
namespace fs = std::filesystem;

namespace {

const char* const kProgram = "zantorremote-update";

std::string statePath() { return st::pathIn(std::string(kProgram) + ".state.json"); }
std::string settingsPath() { return st::pathIn(std::string(kProgram) + ".settings.json"); }

int viewerUpdate(const std::string& action) {
  if (auto scripted = st::nextScripted(kProgram, "viewer-update " + action)) return st::play(*scripted);
  Json settings = st::loadJson(settingsPath());
  Json state = st::loadJson(statePath());
  const std::string installed = settings.value("installed-version", std::string("1.0.0"));
  const auto release = st::feedRelease("viewer");
  Json reply;
  if (action == "check" || action == "status") {
    if (state.value("phase", std::string()) == "failed") {
      reply = {{"phase", "failed"}};
      if (action == "check") state = Json::object();
    } else if (state.value("phase", std::string()) == "ready") {
      reply = state;
    } else if (release && release->value("version", std::string()) != installed) {
      reply = {{"phase", "available"}, {"version", (*release)["version"]}, {"build", release->value("build", Json())}};
    } else {
      reply = {{"phase", "current"}};
    }
  } else if (action == "stage") {
    std::string error;
    const auto bytes =
        release ? st::verifiedPackage("viewer", *release, settings.value("trusted-sha256", std::string()), error)
                : std::nullopt;
    if (!bytes) {
      std::fprintf(stderr, "zantorremote-update: %s\n", release ? error.c_str() : "no release");
      state = {{"phase", "failed"}};
    } else {
      fs::create_directories(st::pathIn("staged"));
      std::ofstream(st::pathIn("staged/package"), std::ios::binary | std::ios::trunc) << *bytes;
      state = {{"phase", "ready"}, {"version", (*release)["version"]}, {"build", release->value("build", Json())}};
    }
    reply = state;
  } else {
    return 2;
  }
  st::saveJson(statePath(), state);
  st::print(reply);
  return 0;
}

int viewerRestart(const std::string& self, const std::string& pid, const std::string& build) {
  const long id = std::strtol(pid.c_str(), nullptr, 10);
  for (int i = 0; id > 0 && i < 3000 && ::kill(static_cast<pid_t>(id), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Json state = st::loadJson(statePath());
  Json settings = st::loadJson(settingsPath());
  if (state.value("phase", std::string()) == "ready") {
    settings["installed-version"] = state["version"];
    settings["installed-build"] = build;
    st::saveJson(settingsPath(), settings);
    st::saveJson(statePath(), Json::object());
  }
  // Only the private copy's own folder goes, and only one of the name the viewer gives it.
  const fs::path own = fs::absolute(self).parent_path();
  if (own.filename().string().rfind("zantorremote-viewer-update-", 0) == 0) {
    std::error_code ec;
    fs::remove_all(own, ec);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  st::logCall(kProgram, args, {});
  if (args.size() == 2 && args[0] == "viewer-update") return viewerUpdate(args[1]);
  if (args.size() == 3 && args[0] == "viewer-restart") {
    if (auto scripted = st::nextScripted(kProgram, "viewer-restart")) return st::play(*scripted);
    return viewerRestart(argv[0], args[1], args[2]);
  }
  return 2;
}
