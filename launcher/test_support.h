#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform.h"
#include "zip_builder.h"
#include "ready_assist_stand_in.h"

namespace zr::launcher::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
std::string certDir();

// The stand-in service with the build's test certificates, on a free loopback port.
std::unique_ptr<service::ReadyAssistStandIn> startService(std::uint16_t port = 0, bool trusted = true);

// Polls `done` (real time) until it holds or `limit` passes; for waits on other threads.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A thread-safe list of what happened, in order.
class EventLog {
public:
  void add(std::string event) {
    std::lock_guard g(mu_);
    items_.push_back(std::move(event));
  }
  std::vector<std::string> items() const {
    std::lock_guard g(mu_);
    return items_;
  }

private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
};

class FakeProcess final : public EngineProcess {
public:
  explicit FakeProcess(EventLog& log) : log_(log) {}
  void terminateJob() override { log_.add("terminate"); }
  void waitAndRelease(std::chrono::milliseconds limit) override { log_.add("wait " + std::to_string(limit.count())); }
  bool alive() override { return living; }
  std::atomic<bool> living{true};

private:
  EventLog& log_;
};

// Records launch plans instead of starting processes.
class FakeLauncher final : public ProcessLauncher {
public:
  Status launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) override {
    std::lock_guard g(mu);
    plans.push_back(plan);
    if (fail) return Status::failure("no process");
    auto p = std::make_unique<FakeProcess>(log);
    last = p.get();
    out = std::move(p);
    log.add("launch");
    return {};
  }
  std::vector<std::string> environment() override { return inherited; }
  std::size_t launches() {
    std::lock_guard g(mu);
    return plans.size();
  }

  std::mutex mu;
  std::vector<LaunchPlan> plans;
  EventLog log;
  std::vector<std::string> inherited{"PATH=/bin", "zantorremote_readyassist_dir=/old", "HOME=/h",
                                     "ZANTORREMOTE_READYASSIST_DIR=/older", "ZANTORREMOTE_READYASSIST_DIRX=keep"};
  std::atomic<FakeProcess*> last{nullptr};
  bool fail = false;
};

// True while a process exists and has not ended (a zombie counts as ended).
bool processAlive(long pid);

}  // namespace zr::launcher::testing
