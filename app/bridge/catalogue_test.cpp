// The operation catalogue as a whole: every operation called once through the
// real core in its manner, its result decoded.
#include "testing/core_fixture.h"
#include "bridge/corvidex_impl.h"
#include "bridge/operation_calls.h"
#include "bridge/operation_catalogue.h"
#include "testing/pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zr {
namespace {

using testing::pumpUntil;

// Makes each call in its manner and keeps what is needed to see it finish.
struct Probe {
  struct Pending {
    std::string name;
    std::function<bool()> ready;
    std::function<std::string()> failure;  // "" when it succeeded
  };
  std::map<std::string, std::string> manners;
  std::vector<std::string> failures;
  std::vector<Pending> pending;
  std::vector<StreamSubscription> streams;
  std::map<std::string, std::string> streamErrors;

  static std::string what(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    } catch (...) {
      return "unknown failure";
    }
  }

  template <class F>
  void sync(const char* name, F&& call) {
    manners[name] = "sync";
    try {
      call();  // the bridge decodes the result before it returns
    } catch (...) {
      failures.push_back(std::string(name) + ": " + what(std::current_exception()));
    }
  }

  template <class F>
  void future(const char* name, F&& call) {
    manners[name] = "future";
    try {
      auto f = call();
      pending.push_back({name, [f] { return f.isReady(); },
                         [f]() -> std::string {
                           try {
                             f.get();
                             return {};
                           } catch (...) {
                             return what(std::current_exception());
                           }
                         }});
    } catch (...) {
      failures.push_back(std::string(name) + ": " + what(std::current_exception()));
    }
  }

  template <class F>
  void stream(const char* name, F&& call) {
    manners[name] = "stream";
    auto s = call();
    std::string key = name;
    streams.push_back(s.listen([](auto) {}, [this, key](std::exception_ptr e) { streamErrors[key] = what(e); }));
  }
};

class EveryOperation : public ::testing::Test, protected testing::BridgeFixture {};

TEST_F(EveryOperation, ReachesTheCoreOnceInItsMannerAndDecodes) {
  Probe probe;
  callEveryOperation(*bridge, probe, Uuid::parse("6f1c2a3e-9b7d-4c5e-8a1f-0123456789ab"));

  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const auto& p : probe.pending)
          if (!p.ready()) return false;
        return true;
      },
      20000));
  for (const auto& p : probe.pending)
    if (auto failure = p.failure(); !failure.empty()) probe.failures.push_back(p.name + ": " + failure);
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& op : kOperationCatalogue)
      if (op.manner == "stream" && core.calls(std::string(op.name)) == 0) return false;
    return true;
  }));
  std::map<std::string, int64_t> calls;
  for (const auto& op : kOperationCatalogue) calls[std::string(op.name)] = core.calls(std::string(op.name));
  // A stream's failure was posted before the core's thread answers a later call.
  testing::coreTurn(*bridge);

  // The local file reads refuse the probe's text as a path outside the sandbox: an answer
  // that reached the core and decoded as the core's failure.
  std::erase_if(probe.failures, [](const std::string& f) {
    return f.find("CoreCallError(PATH_REFUSED, ") != std::string::npos &&
           (f.rfind("session_read_local_dir_sync: ", 0) == 0 ||
            f.rfind("session_read_local_empty_dirs_recursive_sync: ", 0) == 0);
  });
  // The connection manager's changes to a connection the core does not hold fail, as they must.
  std::erase_if(probe.failures, [](const std::string& f) {
    return f == "cm_login_res: CoreCallError(CORE_ERROR, No such connection, null)" ||
           f == "cm_switch_permission: CoreCallError(CORE_ERROR, No such permission, null)";
  });
  EXPECT_EQ(probe.failures, std::vector<std::string>{});
  EXPECT_EQ(probe.streamErrors, (std::map<std::string, std::string>{}));
  ASSERT_EQ(probe.manners.size(), kOperationCatalogue.size());
  for (const auto& op : kOperationCatalogue) {
    EXPECT_EQ(probe.manners[std::string(op.name)], op.manner) << op.name;
    EXPECT_EQ(calls[std::string(op.name)], 1) << op.name;
  }
}

}  // namespace
}  // namespace zr
