#pragma once
// The real stand-in core, opened with dlopen, with a lookup that tests can
// make fail for chosen exports and that counts every lookup.

#include "bridge/core_future.h"
#include "bridge/corvidex_impl.h"
#include "bridge/corvidex_wire.h"
#include "testing/pump.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

namespace zr::testing {

// Fails the test and throws: a core that does not answer in time.
[[noreturn]] void coreAnswerLate();

// Runs the loop until the core has answered, then answers the result (or throws its failure).
// A core that does not answer in time fails the test and throws: the future is never read unready.
template <class T>
auto await(CoreFuture<T> f) {
  if (!pumpUntil([&] { return f.isReady(); })) coreAnswerLate();
  if constexpr (std::is_void_v<T>)
    f.get();
  else
    return T(f.get());
}

// Until the core's thread has answered a call made now. Its work runs in the
// order of the calls and its posts reach the loop in the order made, so whatever
// the core's thread posted for earlier calls, and whatever was posted to the
// loop before this, has been delivered by then.
void coreTurn(Corvidex& bridge);

class CoreLibrary {
public:
  CoreLibrary();
  ~CoreLibrary();

  void* handle() const { return handle_; }
  SymbolLookup lookup();

  void hide(const std::string& symbol) { hidden_.insert(symbol); }
  void unhide(const std::string& symbol) { hidden_.erase(symbol); }
  int lookups(const std::string& symbol) const;

  // The core's control surface.
  void reset();
  void script(const std::string& op, const nlohmann::json& how);
  int64_t calls(const std::string& op);
  nlohmann::json lastArgs(const std::string& op);
  int64_t lastPort(const std::string& op);
  bool postFromCoreThread(int64_t port, const nlohmann::json& message);
  bool postExternal(int64_t port, int32_t size);
  int64_t externalReleased();
  int64_t freedResults();
  int64_t liveRecords();
  void misalignIntLists(bool on);

private:
  template <class F>
  F fn(const char* name);
  void* handle_ = nullptr;
  std::set<std::string> hidden_;
  std::map<std::string, int> lookups_;
};

// A window with its bridge over the real core.
struct BridgeFixture {
  BridgeFixture();
  ~BridgeFixture();
  CoreLibrary core;
  QObject window;
  std::unique_ptr<CorvidexImpl> bridge;
};

}  // namespace zr::testing
