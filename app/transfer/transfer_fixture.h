#pragma once
// A session window with the file-transfer models, and the paths of the core's sandbox:
// the local side's home and the simulated Mac peer's.

#include "testing/core_control.h"
#include "testing/session_fixture.h"
#include "transfer/transfer_models.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace zr::testing {

class TransferWindow : public SessionWindow {
protected:
  TransferWindow() { installFileTransferModels(*scope); }

  // The core answers what was asked before the clock moves on, so that no read's wait runs out
  // on a loaded machine.
  bool tickUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return pumpTicking(
        [&] {
          coreTurn();
          clock->advance(std::chrono::milliseconds(100));
        },
        done, limitMs);
  }
  std::filesystem::path sandbox() {
    return std::filesystem::path(coreControl(core, "config_dir").get<std::string>()) / "sandbox";
  }
  static std::string user() {
    const char* u = std::getenv("USER");
    return u && *u ? u : "user";
  }
  std::string home() { return "C:\\Users\\" + user(); }
  std::filesystem::path localHome() { return sandbox() / "local" / "C" / "Users" / user(); }
  std::filesystem::path peerHome() { return sandbox() / "peers" / kMacPeer / "Users" / "carol"; }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

}  // namespace zr::testing
