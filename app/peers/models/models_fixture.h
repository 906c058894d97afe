#pragma once
// A main window's scope on the manual clock, over the real core stand-in (with
// its global event stream) and the loopback API stand-in, with the peer and
// account models registered as start-up registers them.

#include "peers/models/ab_model.h"
#include "peers/models/account_hooks.h"
#include "api_stand_in.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/flows.h"
#include "peers/models/group_model.h"
#include "testing/log_capture.h"
#include "peers/models/peer_models.h"
#include "peers/models/peers.h"
#include "testing/pump.h"
#include "peers/models/user_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zr::testing {

struct RecordedUi {
  std::vector<std::string> loading;  // texts of loading boxes still shown
  std::vector<std::string> toasts;  // red ones
  std::vector<std::string> plainToasts;
};

class ModelsTest : public ::testing::Test {
protected:
  CoreLibrary core;
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  service::ApiStandIn api;
  std::shared_ptr<RecordedUi> ui = std::make_shared<RecordedUi>();
  std::shared_ptr<AccountModels> accounts;
  LogCapture log;

  void SetUp() override {
    core.reset();
    coreControl(core, "forget_peers");
    auto c = std::make_unique<ManualClock>();
    clock = c.get();
    scope = std::make_unique<WindowScope>(0, std::move(c));
    scope->desktopType = DesktopType::main;
    auto ffi = scope->locator().put(std::make_shared<PlatformFFI>(*scope));
    runFlow(*scope, ffi->init("main", "main", false));
    ASSERT_NE(api.start(), 0);
    api.addUser({"ops", "pw", "Night Shift", "ops@example.com", true});
    api.addUser({"ann", "pw2", "Ann", "", false});
    // The core's stores outlive a test.
    for (const char* key :
         {"access_token", "user_info", "enable-frond-http-on-core", "lang", "disable-discovery-panel"})
      setLocal(key, "");
    for (const char* key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index"})
      await(bind().setLocalFrondOption(key, ""));
    setApiServer(api.baseUrl().toStdString());
    // The module's own client: the core's transport is polled on the window's clock.
    setLocal("enable-frond-http-on-core", "N");
    installUi();
    beforeModels();
    accounts = makePeerModels(*scope);
    // The main window asked the core for its recent and favourite peers: let those answers land first.
    int loaded = 0;
    for (const char* name : {PeersModelName::recent, PeersModelName::favorite})
      QObject::connect(&list(name), &Peers::changed, scope.get(), [&loaded] { ++loaded; });
    ASSERT_TRUE(pumpUntil([&] { return loaded >= 2; }));
    QObject::disconnect(&list(PeersModelName::recent), nullptr, scope.get(), nullptr);
    QObject::disconnect(&list(PeersModelName::favorite), nullptr, scope.get(), nullptr);
  }
  void TearDown() override {
    scope->close();
    scope.reset();
    flushDeletes();
  }
  // Stores options that the models read when they are made.
  virtual void beforeModels() {}

  Corvidex& bind() { return scope->get<PlatformFFI>().bind(); }
  UserModel& user() { return scope->get<UserModel>(); }
  GroupModel& groups() { return scope->get<GroupModel>(); }
  AbModel& books() { return scope->get<AbModel>(); }
  PeerTabModel& tabs() { return scope->get<PeerTabModel>(); }
  Peers& list(const char* name) { return peersModel(*scope, name); }

  void setLocal(const std::string& key, const std::string& value) { await(bind().mainSetLocalOption(key, value)); }
  void setApiServer(const std::string& base) { await(bind().mainSetOption("api-server", base)); }
  std::string local(const std::string& key) { return bind().mainGetLocalOption(key); }
  // Signs `name` in as the sign-in dialog would leave it: a token and the stored account.
  std::string signIn(const std::string& name, const std::string& storedJson = {}) {
    const std::string token = api.issueToken(name);
    setLocal("access_token", token);
    if (!storedJson.empty()) setLocal("user_info", storedJson);
    return token;
  }
  void installUi() {
    auto hooks = std::make_shared<AccountUi>();
    std::weak_ptr<RecordedUi> seen = ui;
    hooks->showLoading = [seen](const std::string& text) {
      auto u = seen.lock();
      u->loading.push_back(text);
      return std::to_string(u->loading.size());
    };
    hooks->dismissByTag = [seen](const std::string&) {
      if (auto u = seen.lock(); u && !u->loading.empty()) u->loading.pop_back();
    };
    hooks->showRedToast = [seen](const std::string& text) {
      if (auto u = seen.lock()) u->toasts.push_back(text);
    };
    hooks->showToast = [seen](const std::string& text, bool lightBlue) {
      if (auto u = seen.lock()) u->plainToasts.push_back(lightBlue ? "(blue) " + text : text);
    };
    scope->locator().put(hooks);
  }
  // The device record of "/api/peers".
  static Json device(const std::string& id, const std::string& host = "box", const std::string& os = "Linux / 6") {
    return Json{{"id", id},           {"info", {{"username", "u" + id}, {"os", os}, {"device_name", host}}},
                {"user_name", "ops"}, {"device_group_name", "lab"},
                {"note", ""},         {"status", 1}};
  }
  int requestsTo(const QString& path) const { return api.count(path); }
};

}  // namespace zr::testing
