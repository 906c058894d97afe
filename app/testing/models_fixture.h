#pragma once
// A main window's scope on the manual clock, over the real core stand-in (with
// its global event stream) and the loopback API stand-in, with the peer and
// account models registered as start-up registers them.

#include "peers/ab_model.h"
#include "peers/account_hooks.h"
#include "api_stand_in.h"
#include "foundation/async/async.h"
#include "testing/core_control.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/flows.h"
#include "peers/group_model.h"
#include "testing/log_capture.h"
#include "peers/peer_models.h"
#include "peers/peers.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "peers/user_model.h"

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
