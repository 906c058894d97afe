#pragma once
// A main window's scope on the manual clock, over the real core stand-in (with
// its global event stream) and the loopback API stand-in, with the peer and
// account models registered as start-up registers them.

#include "ab_model.h"
#include "account_hooks.h"
#include "api_stand_in.h"
#include "async/async.h"
#include "core_control.h"
#include "ffi/platform_ffi.h"
#include "flows.h"
#include "group_model.h"
#include "log_capture.h"
#include "peer_models.h"
#include "peers.h"
#include "pump.h"
#include "scope_fixture.h"
#include "user_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zr::testing {

struct RecordedUi {
  std::vector<std::string> loading;  // texts of loading boxes still shown
  std::vector<std::string> toasts;   // red ones
  std::vector<std::string> plainToasts;
};

class ModelsTest : public ::testing::Test, public CoreScope {
protected:
  ModelsTest();
  ~ModelsTest() override;

  service::ApiStandIn api;
  std::shared_ptr<RecordedUi> ui = std::make_shared<RecordedUi>();
  std::shared_ptr<AccountModels> accounts;
  LogCapture log;

  void SetUp() override;
  void TearDown() override;
  // Stores options that the models read when they are made.
  virtual void beforeModels() {}

  UserModel& user();
  GroupModel& groups();
  AbModel& books();
  PeerTabModel& tabs();
  Peers& list(const char* name);

  void setLocal(const std::string& key, const std::string& value);
  void setApiServer(const std::string& base);
  std::string local(const std::string& key);
  // Signs `name` in as the sign-in dialog would leave it: a token and the stored account.
  std::string signIn(const std::string& name, const std::string& storedJson = {});
  void installUi();
  // The device record of "/api/peers".
  static Json device(const std::string& id, const std::string& host = "box", const std::string& os = "Linux / 6");
  int requestsTo(const QString& path) const;
};

}  // namespace zr::testing
