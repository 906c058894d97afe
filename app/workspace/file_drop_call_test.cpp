// The main window's answer to a file drop on a remote view, over the management-service
// stand-in: each refusal with its text, and the grant's key and password reaching the session.
#include "workspace/file_drop_call.h"
#include "workspace/service_stand_in_fixture.h"

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include "ready_assist_stand_in.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using testing::pumpUntil;
using testing::startFlow;

QCoro::Task<> passes(std::vector<std::string>) { co_return; }
// The co_return after the throw makes this a coroutine, so the exception is kept in the task and
// surfaces where the task is awaited, not where the function is called.
QCoro::Task<> refuses(std::string text) { throw ZantorRemoteError(text); co_return; }
QCoro::Task<> failsPlainly() { throw std::runtime_error("own computer"); co_return; }

class FileDropCall : public testing::ServiceClientTest {
protected:
  FileDropCall() : ServiceClientTest(ServiceTime::Real) {}
  struct Opened {
    std::string peer, password;
    std::vector<std::string> paths;
  };
  std::vector<Opened> opened;
  std::vector<std::vector<std::string>> checked;
  std::function<QCoro::Task<>(std::vector<std::string>)> check = passes;
  // Empty by default, in which case opening succeeds.
  std::function<QCoro::Task<>()> openFails;

  void signIn() { ServiceStandInTest::signIn(*api, false); }
  // A peer as the remote view reports it: the engine ID, then the route through the configured
  // host.
  std::string peer(const std::string& engine) { return engine + "/r@" + config.host().toStdString() + ":21216"; }
  Json drop(ZantorRemoteApi* client, Json arguments) {
    FileDropHooks hooks;
    hooks.checkEntries = [this](std::vector<std::string> paths) {
      // Recorded before the check decides, so refused paths are listed as well.
      checked.push_back(paths);
      return check(std::move(paths));
    };
    hooks.open = [this](std::string p, std::string password, std::vector<std::string> paths) {
      opened.push_back({p, password, paths});
      return openFails ? openFails() : passes({});
    };
    auto out = startFlow(*scope, zantorRemoteOpenFileDrop(client, std::move(arguments), std::move(hooks)));
    EXPECT_TRUE(pumpUntil([&] { return out->done(); }, 20000));
    // A flow that ended without a value gives a null JSON, which equals none of the expected
    // answers.
    return out->value ? *out->value : Json();
  }
  Json drop(Json arguments) { return drop(api.get(), std::move(arguments)); }
  static Json said(const char* text) { return Json{{"message", text}}; }
};

// Follows one drop from end to end. The old key in the peer must not survive, and the repeated
// a.txt must reach both the check and the session once.
TEST_F(FileDropCall, AGrantOpensTheSessionWithItsKeyPasswordAndTheDistinctPaths) {
  signIn();
  const Json answer = drop({{"peer", peer("111111111") + "?key=old"}, {"paths", {"C:\\a.txt", "C:\\b.txt", "C:\\a.txt"}}});
  EXPECT_EQ(answer, (Json{{"opened", true}}));
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = peer("111111111") + "?key=";
  ASSERT_EQ(opened[0].peer.rfind(prefix, 0), 0u) << "the session goes through the grant's route";
  EXPECT_NE(opened[0].peer.find(config.routePrefix), std::string::npos);
  // The password is the grant's own, recognised by the configured prefix.
  EXPECT_EQ(opened[0].password.rfind(config.controlPrefix, 0), 0u);
  EXPECT_EQ(opened[0].paths, (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));
  EXPECT_EQ(checked, (std::vector<std::vector<std::string>>{{"C:\\a.txt", "C:\\b.txt"}}));
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 1u);
}

TEST_F(FileDropCall, EachRefusalHasItsTextAndOpensNothing) {
  // No client at all and a client without a session give the same answer, so both are tried before
  // signIn().
  EXPECT_EQ(drop(nullptr, {{"peer", peer("111111111")}, {"paths", {"C:\\a.txt"}}}), said(drop_call_text::kSignIn));
  EXPECT_EQ(drop({{"peer", peer("111111111")}, {"paths", {"C:\\a.txt"}}}), said(drop_call_text::kSignIn));
  signIn();
  // The cases follow the order of the checks: first arguments of the wrong type, down to a single
  // number among the paths; then peers with a foreign host, an ID that is too short or too long,
  // or no route; last a well-formed ID that no listed device has.
  const struct {
    Json arguments;
    const char* text;
  } cases[] = {
      {Json("C:\\a.txt"), drop_call_text::kBadArguments},
      {Json{{"peer", 111111111}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kBadArguments},
      {Json{{"peer", peer("111111111")}, {"paths", "C:\\a.txt"}}, drop_call_text::kBadArguments},
      {Json{{"peer", peer("111111111")}, {"paths", {"C:\\a.txt", 7}}}, drop_call_text::kBadArguments},
      {Json{{"peer", "111111111/r@elsewhere.test:21216"}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kNotListed},
      {Json{{"peer", peer("11111")}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kNotListed},
      {Json{{"peer", peer("11111111111111111")}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kNotListed},
      {Json{{"peer", "111111111"}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kNotListed},
      {Json{{"peer", peer("999999999")}, {"paths", {"C:\\a.txt"}}}, drop_call_text::kNoAccess},
  };
  for (const auto& c : cases) EXPECT_EQ(drop(c.arguments), said(c.text)) << c.arguments.dump();
  EXPECT_TRUE(opened.empty());
}

TEST_F(FileDropCall, TheEntryCheckAComputerListedTwiceAndAFailedOpenAnswerInText) {
  signIn();
  check = [](std::vector<std::string>) { return refuses("Drop files from your computer."); };
  EXPECT_EQ(drop({{"peer", peer("111111111")}, {"paths", {"a.txt"}}}), said("Drop files from your computer."));
  // The refusal came before the service was asked for a grant.
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 0u);
  check = passes;
  // This computer's own Host is refused by the window manager, with the generic text.
  openFails = failsPlainly;
  // The hook fails with a plain exception, so its text "own computer" must not appear in the
  // answer.
  EXPECT_EQ(drop({{"peer", peer("222222222")}, {"paths", {"C:\\a.txt"}}}), said(drop_call_text::kGeneric));
  // A second device with the same ID makes the match ambiguous. openFails is still set, so the
  // no-access text also shows that the flow stopped before the open hook.
  Json twin = {{"id", "dev-9"}, {"corvidexId", "222222222"}, {"pcName", "TWIN"}, {"online", true}};
  service->management().addDevice(twin);
  EXPECT_EQ(drop({{"peer", peer("222222222")}, {"paths", {"C:\\a.txt"}}}), said(drop_call_text::kNoAccess));
  // The one entry is from the failed open above, which is recorded before it fails; neither the
  // refused check nor the twin added another.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace zr
