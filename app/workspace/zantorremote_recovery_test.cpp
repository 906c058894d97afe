// Reconnect recovery of a technician tab over the main window's bridge and the
// management-service stand-in: each way a lost session ends or comes back, on a manual
// clock, and the bridge's refusals.
#include "workspace/zantorremote_recovery_bridge.h"
#include "workspace/service_stand_in_fixture.h"

#include "remote/zantorremote_recovery.h"
#include "workspace/zantorremote_api.h"

#include "foundation/async/async.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/keyed_window_registry.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include "ready_assist_stand_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using testing::pumpUntil;
using namespace std::chrono_literals;

const std::string kRoute = "/r@127.0.0.1:21216";
const std::string kToken(43, 'A');
// The peer of the session that was lost. A fresh grant brings another key, so a replacement can be
// told from this one by comparing the whole peer.
const std::string kPeer = "111111111" + kRoute + "?key=abc~zrr1_" + kToken;
// A box that recovery takes over. The same type and title with the text "Wrong Password" is left
// to the session, as a later test shows.
const Json kLost = {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Reset by peer"}};

service::ScriptedReply scripted(const Json& body, int status = 200) {
  return testing::scriptedReply(status, body.dump());
}

class Recovery : public testing::ServiceStandInTest {
protected:
  Recovery() : ServiceStandInTest(ServiceTime::Real) {}
  std::unique_ptr<ZantorRemoteApi> api;
  std::unique_ptr<ZantorRemoteRecoveryBridge> bridge;
  std::unique_ptr<ZantorRemoteRecovery> recovery;
  // The service's clock, held apart from the window's so the test decides when its state moves.
  std::shared_ptr<std::atomic<int64_t>> serviceNow = std::make_shared<std::atomic<int64_t>>(0);

  std::vector<std::string> shown;
  std::optional<std::string> stoppedWith;
  int replaced = 0;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> opened;  // peer, password
  // Methods answered here in place of the bridge, and methods that never answer.
  std::map<std::string, Json> answers;
  std::set<std::string> hanging;
  std::optional<SharedCompleter<Json>> gate;  // when set, calls wait for it

  void SetUp() override {
    ServiceStandInTest::SetUp();
    // A fatal failure in the base's SetUp returns only from that function; without this test the
    // lines below would go on with a service that may not have started.
    if (HasFatalFailure()) return;
    serviceNow->store(clock->nowMs());
    // The closure shares ownership of the value, so the service can go on reading it whatever
    // becomes of the fixture's member.
    service->management().setClock([now = serviceNow] { return now->load(); });
    api = std::make_unique<ZantorRemoteApi>(*scope, config);
    signIn(*api);
    ASSERT_TRUE(api->hasSession());
    bridge = std::make_unique<ZantorRemoteRecoveryBridge>(*scope);
    bridge->setApi(api.get());
    // Takes the place of the default opener, so an opening needs no window manager. The outer
    // lambda is no coroutine: it records the peer and password at the moment of the call.
    bridge->openDesktop = [this](std::string peer, std::string password) -> QCoro::Task<bool> {
      opened.emplace_back(std::move(peer), std::move(password));
      return [](bool ok) -> QCoro::Task<bool> { co_return ok; }(true);
    };
  }
  void TearDown() override {
    recovery.reset();
    scope->close();
    bridge.reset();
    api.reset();
    ServiceStandInTest::TearDown();
  }

  // Records the call before deciding how to answer it, so hanging and held calls count too.
  // Hanging comes before the gate, the gate before the canned answers, and the bridge is asked
  // only when none of them applies.
  QCoro::Task<Json> invoke(std::string method, std::string argument) {
    calls.push_back(method);
    if (hanging.count(method)) {
      // Nothing completes this, so only the tab's own time-out can end the call.
      SharedCompleter<Json> never(*scope);
      Json none = co_await never.future();
      co_return none;
    }
    if (gate) {
      // The test supplies the reply itself here; the bridge does not see the call.
      Json held = co_await gate->future();
      co_return held;
    }
    if (auto it = answers.find(method); it != answers.end()) co_return it->second;
    Json answer = co_await bridge->handle(std::move(method), Json(std::move(argument)));
    co_return answer;
  }

  // Replaces the previous tab but keeps the recorded calls and messages, so a test that makes
  // several tabs must clear what it compares.
  void makeRecovery(std::string peer = kPeer) {
    ZantorRemoteRecovery::Hooks hooks;
    hooks.showWaiting = [this](const std::string& m) { shown.push_back(m); };
    hooks.showStopped = [this](const std::string& m) { stoppedWith = m; };
    hooks.replaced = [this] { ++replaced; };
    hooks.invoke = [this](std::string method, std::string argument) {
      return invoke(std::move(method), std::move(argument));
    };
    recovery = std::make_unique<ZantorRemoteRecovery>(*scope, std::move(peer), std::move(hooks));
  }
  // Both clocks move on together.
  void advance(std::chrono::milliseconds by) {
    // The service's clock goes first: moving the window's clock can start a check that is due, and
    // that check should find the service at the new time already.
    serviceNow->fetch_add(by.count());
    clock->advance(by);
  }
  std::size_t count(const std::string& method) const { return std::count(calls.begin(), calls.end(), method); }
  bool lastShown(const std::string& text) { return !shown.empty() && shown.back() == text; }
  // Lost, inspected and waiting for the first check.
  void loseAndInspect() {
    // Ends with the inspection answered and the first check scheduled but not run, the state from
    // which most tests below start.
    makeRecovery();
    ASSERT_TRUE(recovery->disconnected(kLost));
    ASSERT_TRUE(pumpUntil([&] { return recovery->retryPending() || stoppedWith; }, 20000));
    ASSERT_FALSE(stoppedWith) << *stoppedWith;
    EXPECT_EQ(shown, (std::vector<std::string>{recovery_text::kChecking, recovery_text::kLost}));
  }
  // Runs the check that falls due after `delay` (and not a moment earlier), to its end.
  void checkAfter(std::chrono::milliseconds delay) {
    // Proves both sides of the delay. With 30 s, the clock moves 29'999 ms and no check may have
    // started, then 1 ms more and exactly one has. A failed ASSERT leaves only this helper, not
    // the test that called it.
    const std::size_t before = count(kRecoveryStatusMethod);
    advance(delay - 1ms);
    ASSERT_EQ(count(kRecoveryStatusMethod), before) << "checked early";
    advance(1ms);
    ASSERT_EQ(count(kRecoveryStatusMethod), before + 1);
    settle();
  }
  // Until the check that runs has ended one way or another.
  void settle() {
    // A check has ended when another is scheduled, when the tab gave up, or when it closed for its
    // replacement. Waiting for just one of these would hang on the other outcomes.
    ASSERT_TRUE(pumpUntil([&] { return recovery->retryPending() || stoppedWith || recovery->closed(); }, 20000));
  }
};

// The whole way back in one round: inspection, one status call that brings a grant, one open call,
// then the tab closes itself.
TEST_F(Recovery, AManagedComputerComesBackInANewSessionAndTheTabCloses) {
  loseAndInspect();
  EXPECT_EQ(service->count("/api/devices"), 0u) << "inspecting asks nothing of the service";
  checkAfter(kRecoveryCheckDelay);
  ASSERT_TRUE(recovery->closed());
  EXPECT_EQ(count(kRecoveryOpenMethod), 1u);
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 1u);
  ASSERT_TRUE(pumpUntil([&] { return replaced == 1; }));
  // The replacement opens a moment after the answer, with the fresh grant's key and password.
  EXPECT_TRUE(opened.empty());
  advance(kReplacementDelay);
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  // Only the start of the peer can be fixed, since the key is new with each grant. The next line
  // makes sure that it is not the old key carried over.
  EXPECT_EQ(opened[0].first.rfind("111111111" + kRoute + "?key=", 0), 0u);
  EXPECT_NE(opened[0].first, kPeer);
  EXPECT_EQ(opened[0].second.rfind("zrc1_", 0), 0u);
  // Over for this tab: nothing more is taken over or checked.
  EXPECT_FALSE(recovery->disconnected(kLost));
  // Four further delays would show a timer left running after the tab closed.
  advance(kRecoveryCheckDelay * 4);
  EXPECT_EQ(count(kRecoveryStatusMethod), 1u);
  EXPECT_FALSE(stoppedWith);
}

TEST_F(Recovery, AnOfflineComputerIsCheckedEveryThirtySecondsUntilItIsOnline) {
  // An online time that ended 1 ms ago, so the computer is offline at the first check and stays so
  // as the clocks move.
  service->management().setOnline("dev-1", false, serviceNow->load() - 1);
  loseAndInspect();
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(lastShown(recovery_bridge_text::kOffline));
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(lastShown(recovery_bridge_text::kOffline));
  // Two checks have run by now, and neither may have asked for a grant while the computer was
  // offline.
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 0u);
  // Online for an hour ahead, which leaves it online after the 30 s that pass before the next
  // check.
  service->management().setOnline("dev-1", true, serviceNow->load() + 3'600'000);
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(recovery->closed());
  ASSERT_TRUE(pumpUntil([&] { return replaced == 1; }));
}

TEST_F(Recovery, AHostInstallingAnUpdateIsCheckedEveryFiveSeconds) {
  Json install{{"action", "install"}, {"build", 1402}};
  testing::runFlow(*scope, api->request("/api/devices/dev-1/update", install));
  // The Host takes the job a step later and installs in its third step.
  serviceNow->fetch_add(3 * service::ManagementUpdates::kStepMs + 500);
  // Kept so that the jump past the end of the update can be counted from this moment, whatever the
  // window's clock has done since.
  const int64_t installing = serviceNow->load();
  loseAndInspect();
  // Moves the window's clock alone. checkAfter would move both, and the install could then finish
  // while the test still expects to see it running.
  auto holdService = [&](std::chrono::milliseconds by) {
    clock->advance(by);
  };
  // The service's clock stands still in the installing step while the window's moves on.
  holdService(kRecoveryCheckDelay);
  settle();
  EXPECT_TRUE(lastShown("Host is updating from 1.3.0 to 1.4.2. Waiting for it to return\u2026"));
  const std::size_t before = count(kRecoveryStatusMethod);
  // The shorter delay is tested from both sides as well: no check 1 ms before it ends, one when it
  // does.
  holdService(kRecoveryUpdatingDelay - 1ms);
  EXPECT_EQ(count(kRecoveryStatusMethod), before);
  holdService(1ms);
  EXPECT_EQ(count(kRecoveryStatusMethod), before + 1);
  settle();
  EXPECT_TRUE(lastShown("Host is updating from 1.3.0 to 1.4.2. Waiting for it to return\u2026"));
  // Done and back: the next check five seconds on opens the new session.
  serviceNow->store(installing + 3 * service::ManagementUpdates::kStepMs);
  holdService(kRecoveryUpdatingDelay);
  settle();
  EXPECT_TRUE(recovery->closed());
  EXPECT_EQ(service->management().device("dev-1")["version"], "1.4.2");
}

struct UpdateRecordCase {
  const char* name;
  Json recovery;        // "changed" relative to the service's now
  bool updating;        // held in the 5 s cadence
  const char* message;  // shown while held
};

class UpdateRecords : public Recovery, public ::testing::WithParamInterface<UpdateRecordCase> {};

TEST_P(UpdateRecords, OnlyACurrentRecordHoldsTheTabInTheUpdateCadence) {
  const UpdateRecordCase& c = GetParam();
  Json record = c.recovery;
  // The case gives an offset from the moment of the check, which comes one check delay from now.
  // With a 30 s delay, -1000 is stamped 29'000 ms ahead and is 1000 ms old when read; -1'800'000
  // is then exactly as old as the window allows no more.
  record["changed"] = serviceNow->load() + kRecoveryCheckDelay.count() + record["changed"].get<int64_t>();
  service->queue("/api/devices/dev-1/update", scripted({{"installedVersion", "1.3.0"}, {"recovery", record}}));
  loseAndInspect();
  checkAfter(kRecoveryCheckDelay);
  if (c.updating) {
    EXPECT_FALSE(recovery->closed());
    EXPECT_TRUE(lastShown(c.message)) << shown.back();
    // The next check is five seconds on; the record is gone by then and the session opens.
    checkAfter(kRecoveryUpdatingDelay);
  }
  EXPECT_TRUE(recovery->closed());
  // One grant in each case, whether the tab was held for a round or went straight through.
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 1u);
}

// The installed version is 1.3.0 throughout, so it is the record's fromVersion in the installing
// cases and its version in the completed ones. Each of the cases that are not held differs in one
// respect: confirmed, exactly at the age limit, stamped after the check, or about 1.1.0 to 1.2.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRecords,
    ::testing::Values(
        UpdateRecordCase{"installing",
                         {{"phase", "installing"}, {"changed", -1000}, {"fromVersion", "1.3.0"}, {"version", "1.4.2"}},
                         true, "Host is updating from 1.3.0 to 1.4.2. Waiting for it to return\u2026"},
        UpdateRecordCase{"completedNotConfirmed",
                         {{"phase", "completed"}, {"changed", -1000}, {"fromVersion", "1.2.0"}, {"version", "1.3.0"},
                          {"ready", false}},
                         true, "Host installed 1.3.0. Waiting for its online confirmation\u2026"},
        UpdateRecordCase{"completedAndConfirmed",
                         {{"phase", "completed"}, {"changed", -1000}, {"fromVersion", "1.2.0"}, {"version", "1.3.0"},
                          {"ready", true}},
                         false, ""},
        UpdateRecordCase{"thirtyMinutesOld",
                         {{"phase", "installing"}, {"changed", -1'800'000}, {"fromVersion", "1.3.0"},
                          {"version", "1.4.2"}},
                         false, ""},
        UpdateRecordCase{"inTheFuture",
                         {{"phase", "installing"}, {"changed", 1000}, {"fromVersion", "1.3.0"}, {"version", "1.4.2"}},
                         false, ""},
        UpdateRecordCase{"otherVersions",
                         {{"phase", "installing"}, {"changed", -1000}, {"fromVersion", "1.1.0"}, {"version", "1.2.0"}},
                         false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateRecord, IsCurrentOnlyWhenRecentAndAboutTheInstalledVersion) {
  const int64_t now = 10'000'000;
  // Stamped at 9'999'000, which makes the record 1000 ms old at `now`.
  const Json record{{"changed", now - 1000}, {"fromVersion", "1.3.0"}, {"version", "1.4.2"}};
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, "1.3.0", now));
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, "1.4.2", now));
  // An unknown version, empty or null, leaves the decision to the age alone.
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, "", now));
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, Json(), now));
  EXPECT_FALSE(zantorRemoteCurrentUpdateRecovery(record, "1.5.0", now));
  // The ages from here on are 0, -1, 1'799'999 and 1'800'000 ms: the first and the third are the
  // outermost that pass.
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, "1.3.0", now - 1000));
  EXPECT_FALSE(zantorRemoteCurrentUpdateRecovery(record, "1.3.0", now - 1001));
  EXPECT_TRUE(zantorRemoteCurrentUpdateRecovery(record, "1.3.0", now - 1000 + kUpdateRecoveryWindowMs - 1));
  EXPECT_FALSE(zantorRemoteCurrentUpdateRecovery(record, "1.3.0", now - 1000 + kUpdateRecoveryWindowMs));
  // A time written as text is no number and a list is no record; both are refused without a throw.
  EXPECT_FALSE(zantorRemoteCurrentUpdateRecovery(Json{{"changed", "1"}}, "", now));
  EXPECT_FALSE(zantorRemoteCurrentUpdateRecovery(Json::array(), "", now));
}

TEST_F(Recovery, AComputerThatLostItsAccessEndsWithTheServicesReason) {
  // Online but with remote access off, so the flag alone can be what stops the tab.
  service->management().addDevice({{"id", "dev-9"},
                                   {"corvidexId", "999999999"},
                                   {"remoteEnabled", false},
                                   {"onlineUntil", serviceNow->load() + 3'600'000}});
  struct Case {
    std::string peer;
    const char* message;
  };
  // The first id is in no inventory record, the second is that of the computer just added.
  for (const Case& c : {Case{"123456789" + kRoute + "?key=k", recovery_bridge_text::kNoAccess},
                        Case{"999999999" + kRoute + "?key=k", recovery_bridge_text::kRemoteUnavailable}}) {
    SCOPED_TRACE(c.message);
    stoppedWith.reset();
    shown.clear();
    makeRecovery(c.peer);
    ASSERT_TRUE(recovery->disconnected(kLost));
    // The inspection lets both through because it asks nothing of the service for a managed
    // computer; the refusal comes with the first check.
    ASSERT_TRUE(pumpUntil([&] { return recovery->retryPending(); }, 20000));
    checkAfter(kRecoveryCheckDelay);
    EXPECT_EQ(stoppedWith, c.message);
    EXPECT_FALSE(recovery->waiting());
    EXPECT_FALSE(recovery->retryPending());
    // The box stays: later lost-connection boxes are swallowed, others shown as usual.
    EXPECT_TRUE(recovery->disconnected(kLost));
    EXPECT_FALSE(recovery->disconnected({{"name", "msgbox"}, {"type", "info"}, {"title", "Note"}, {"text", "x"}}));
  }
}

TEST_F(Recovery, APeerOfAnotherFormOrNoSignInStopsAtTheInspection) {
  // Without the "/r@" route this is no technician peer, so no engine id is found in it.
  makeRecovery("111111111?key=x");
  ASSERT_TRUE(recovery->disconnected(kLost));
  ASSERT_TRUE(pumpUntil([&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(*stoppedWith, recovery_bridge_text::kFromList);
  stoppedWith.reset();
  // The bridge still holds the client, but a closed one has no session, which is refused just like
  // having no client at all.
  api->close();
  makeRecovery();
  ASSERT_TRUE(recovery->disconnected(kLost));
  ASSERT_TRUE(pumpUntil([&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(*stoppedWith, recovery_bridge_text::kSignIn);
}

TEST_F(Recovery, SigningOutWhileRetryingStopsTheNextCheck) {
  loseAndInspect();
  // The bridge gives up the client only because this is the very one it holds. The check then
  // stops at the sign-in test, so no request is sent.
  bridge->clearApi(api.get());
  checkAfter(kRecoveryCheckDelay);
  EXPECT_EQ(stoppedWith, recovery_bridge_text::kSignIn);
  EXPECT_EQ(service->count("/api/devices"), 0u);
}

TEST_F(Recovery, AnUnreachableServiceIsShownAndRetried) {
  loseAndInspect();
  // The client's failure says nothing of an ended session, so the bridge answers without a stop
  // and the tab keeps its cadence.
  service->stop();
  checkAfter(kRecoveryCheckDelay);
  EXPECT_FALSE(stoppedWith);
  EXPECT_TRUE(lastShown(service_text::kCannotReach)) << shown.back();
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(lastShown(service_text::kCannotReach));
}

TEST_F(Recovery, AnEndedSignInStopsWithTheClientsMessage) {
  loseAndInspect();
  // A 401 makes the client report the session as ended, and that is what turns the same kind of
  // failure into a stop.
  service->queue("/api/devices", scripted({{"error", "expired"}}, 401));
  checkAfter(kRecoveryCheckDelay);
  ASSERT_TRUE(stoppedWith);
  EXPECT_EQ(*stoppedWith, service_text::kSessionEnded);
}

TEST_F(Recovery, AnInventoryOfAnotherFormFailsTheCallWhichIsRetried) {
  loseAndInspect();
  // The engine id twice: neither record can be trusted.
  Json twice{{"devices", Json::array({{{"id", "a"}, {"corvidexId", "111111111"}}, {{"id", "b"}, {"corvidexId", 111111111}}})}};
  // One id is text and the other a number, yet both read as 111111111. The bridge throws instead
  // of answering, so the tab shows its own text, and the next check meets the ordinary inventory.
  service->queue("/api/devices", scripted(twice));
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(lastShown(recovery_text::kUnreachable));
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(recovery->closed());
}

// ---- one-time support sessions

class OneTime : public Recovery {
protected:
  std::string peer;
  // Goes through the request, the customer's approval and the connection as the page would,
  // because it is connectReadyAssist that makes the client remember the target's connection id.
  // The bridge recognises a support session by that entry alone.
  void SetUp() override {
    Recovery::SetUp();
    const Json asked = testing::runFlow(*scope, api->request("/api/ready-assist/request", Json{{"code", "16589894"}}));
    service->withSession([](service::SessionScript& s) { s.state = "approved"; });
    const std::string address = testing::runFlow(*scope, api->connectReadyAssist(asked["requestId"].get<std::string>()));
    const auto target = service->session().target;
    ASSERT_TRUE(api->readyAssistConnection(target));
    peer = target + kRoute + "?key=x";
    EXPECT_NE(address.find(target), std::string::npos);
  }
};

TEST_F(OneTime, ACustomerWhoClosedTheLauncherEndsTheSessionAtOnce) {
  service->withSession([](service::SessionScript& s) { s.closed = true; });
  makeRecovery(peer);
  ASSERT_TRUE(recovery->disconnected(kLost));
  ASSERT_TRUE(pumpUntil([&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(*stoppedWith, recovery_bridge_text::kCustomerClosed);
  EXPECT_FALSE(recovery->retryPending());
  // The inspection itself brought the stop, so the tab did not get as far as a check.
  EXPECT_EQ(count(kRecoveryStatusMethod), 0u);
}

TEST_F(OneTime, EveryOtherOutcomeEndsItTooAndNeverAsAManagedComputer) {
  const auto connection = *api->readyAssistConnection(service->session().target);
  const std::string path = "/api/ready-assist/connections/" + connection;
  struct Case {
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      {[&] { service->queue(path, scripted({{"reason", "readyassist_expired"}})); }, recovery_bridge_text::kExpired},
      {[&] { service->queue(path, scripted({{"reason", "something_else"}})); }, recovery_bridge_text::kAssistEnded},
      {[&] { service->queue(path, scripted({{"error", "gone"}}, 500)); }, recovery_bridge_text::kAssistEnded},
      {[&] { service->stop(); }, recovery_bridge_text::kAssistEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* method : {kRecoveryInspectMethod, kRecoveryStatusMethod}) {
      // Arranged anew for each method, since a scripted reply serves one request.
      c.arrange();
      const Json answer = testing::runFlow(*scope, bridge->handle(method, Json(peer)), 20000);
      // Compared as a whole, so a regularHost or launchUrl slipping into the answer would fail
      // here too.
      EXPECT_EQ(answer, (Json{{"stop", true}, {"readyAssist", true}, {"message", c.message}})) << method;
    }
  }
}

// ---- the tab's side of the calls: time-outs, refusals, closing

TEST_F(Recovery, AnInspectionThatIsNotAnsweredInTwentySecondsEndsTheSession) {
  hanging.insert(kRecoveryInspectMethod);
  makeRecovery();
  ASSERT_TRUE(recovery->disconnected(kLost));
  // The box is taken over and the inspection is already under way; from here only the time-out can
  // bring an end. One millisecond short of it nothing may have been decided.
  advance(kRecoveryInspectTimeout - 1ms);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_FALSE(stoppedWith);
  // An unanswered inspection ends the session rather than being retried, because the tab does not
  // yet know whether it is a managed computer's.
  advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(*stoppedWith, recovery_text::kEndedReturn);
}

TEST_F(Recovery, AStatusOrOpenCallThatTimesOutIsRetriedThirtySecondsLater) {
  loseAndInspect();
  hanging.insert(kRecoveryStatusMethod);
  // The first advance starts the status call, the second brings it to 1 ms before its time-out, so
  // the message shown is still the one from before the check.
  advance(kRecoveryCheckDelay);
  advance(kRecoveryStatusTimeout - 1ms);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_TRUE(lastShown(recovery_text::kLost));
  advance(1ms);
  settle();
  EXPECT_TRUE(lastShown(recovery_text::kUnreachable));
  // Replaces the whole set, so status is answered by the bridge again and the open call hangs in
  // its place.
  hanging = {kRecoveryOpenMethod};
  advance(kRecoveryCheckDelay);  // the status call answers, the open call does not
  ASSERT_TRUE(pumpUntil([&] { return count(kRecoveryOpenMethod) == 1; }, 20000));
  advance(kRecoveryOpenTimeout - 1ms);
  ASSERT_TRUE(testing::pumpPosted());
  // While the open call is out no further check is scheduled; otherwise a second grant could be
  // asked for beside the first.
  EXPECT_FALSE(recovery->retryPending());
  advance(1ms);
  settle();
  EXPECT_TRUE(lastShown(recovery_text::kUnreachable));
  // The tab closes only on a confirmed opening, so the lost session's tab is still there to retry
  // from.
  EXPECT_FALSE(recovery->closed());
  hanging.clear();
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(recovery->closed());
}

TEST_F(Recovery, AnOpenThatIsRefusedShowsTheStatusMessageAndTriesAFreshGrant) {
  // Answered here in place of the bridge, while the status call before it still fetches a real
  // grant.
  answers[kRecoveryOpenMethod] = false;
  loseAndInspect();
  checkAfter(kRecoveryCheckDelay);
  // A status reply with a launchUrl has no message of its own, so the tab falls back to its
  // waiting text.
  EXPECT_TRUE(lastShown(recovery_text::kWaiting));
  answers.clear();
  checkAfter(kRecoveryCheckDelay);
  EXPECT_TRUE(recovery->closed());
  // Two grants for two rounds: the refused one is not used again.
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 2u);
}

TEST_F(Recovery, ClosingTheTabWhileACallIsInFlightIgnoresItsReply) {
  loseAndInspect();
  // Set only after the inspection has been answered, so it holds the status call and nothing
  // earlier.
  gate.emplace(*scope);
  advance(kRecoveryCheckDelay);
  ASSERT_EQ(count(kRecoveryStatusMethod), 1u);
  recovery->dispose();
  // A launch address would lead to an open call if the tab still listened.
  gate->complete(Json{{"launchUrl", "zantorremotetechnician://x"}});
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_EQ(count(kRecoveryOpenMethod), 0u);
  EXPECT_FALSE(recovery->retryPending());
  // The two messages from losing the connection and inspecting it; the late reply added none.
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_FALSE(recovery->disconnected(kLost));
}

TEST_F(Recovery, ARecoverableBoxWhileWaitingChangesNothing) {
  // Holds the inspection, so the next box arrives while its answer is still outstanding.
  gate.emplace(*scope);
  makeRecovery();
  ASSERT_TRUE(recovery->disconnected(kLost));
  EXPECT_TRUE(recovery->disconnected({{"name", "msgbox"}, {"type", "restarting"}, {"title", "x"}, {"text", "y"}}));
  // The second box was taken over too, yet it started no second inspection and showed no second
  // message.
  EXPECT_EQ(count(kRecoveryInspectMethod), 1u);
  EXPECT_EQ(shown.size(), 1u);
  // A box recovery does not take over is the session's own to show.
  EXPECT_FALSE(recovery->disconnected(
      {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Wrong Password"}}));
  // An inspection answer with neither regularHost nor stop is not taken as leave to retry; the
  // session ends.
  gate->complete(Json{{"unexpected", true}});
  ASSERT_TRUE(pumpUntil([&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(*stoppedWith, recovery_text::kEndedReturn);
}

// ---- the bridge's checks

const std::string kPassword = "zrc1_" + std::string(43, 'p');
const std::string kKey = "abc~zrr1_" + std::string(43, 'k');
// The password stands before the key here, unlike in the peer the bridge builds, so the comparison
// below shows that the peer is put together anew and not cut out of the address.
const std::string kGood = "zantorremotetechnician://111111111" + kRoute + "?password=" + kPassword + "&key=" + kKey;

TEST_F(Recovery, TheBridgeOpensOnlyALaunchAddressThatPassesTheGrantChecks) {
  // Each entry breaks one rule: the type, the link form, the scheme, the host, an engine id of 5
  // and then 17 digits against the 6–16 allowed, a file transfer, a fragment, a key without its
  // route token, a password without its control token, and either parameter given twice.
  const Json refused[] = {
      Json(5),
      Json("not a link at all"),
      Json("zantorremote://111111111" + kRoute + "?password=" + kPassword + "&key=" + kKey),
      Json("zantorremotetechnician://111111111/r@evil.example:21216?password=" + kPassword + "&key=" + kKey),
      Json("zantorremotetechnician://12345" + kRoute + "?password=" + kPassword + "&key=" + kKey),
      Json("zantorremotetechnician://12345678901234567" + kRoute + "?password=" + kPassword + "&key=" + kKey),
      Json("zantorremotetechnician://file-transfer/111111111" + kRoute + "?password=" + kPassword + "&key=" + kKey),
      Json(kGood + "#more"),
      Json("zantorremotetechnician://111111111" + kRoute + "?password=" + kPassword + "&key=abc~zrx1_k"),
      Json("zantorremotetechnician://111111111" + kRoute + "?password=zrx1_p&key=" + kKey),
      Json(kGood + "&password=" + kPassword),
      Json(kGood + "&key=other~zrr1_k"),
  };
  for (const Json& address : refused) {
    SCOPED_TRACE(address.dump());
    EXPECT_EQ(testing::runFlow(*scope, bridge->handle(kRecoveryOpenMethod, address)), Json(false));
  }
  EXPECT_EQ(testing::runFlow(*scope, bridge->handle(kRecoveryOpenMethod, Json(kGood))), Json(true));
  // The answer was true before the clock moved; the opening may come only when the full delay has
  // passed.
  advance(kReplacementDelay - 1ms);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_TRUE(opened.empty()) << "answered before the opening";
  advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"111111111" + kRoute + "?key=" + kKey, kPassword}}));
  // Signed out, every call stops.
  api->close();
  // A good address now gets a stop instead of a plain result, since the sign-in is tested before
  // the method is looked at.
  for (const char* method : {kRecoveryInspectMethod, kRecoveryStatusMethod, kRecoveryOpenMethod})
    EXPECT_EQ(testing::runFlow(*scope, bridge->handle(method, Json(kGood))),
              (Json{{"stop", true}, {"message", recovery_bridge_text::kSignIn}}));
}

TEST_F(Recovery, AFailedReplacementOnlyWritesADebugLine) {
  // Throws inside the coroutine, so the exception surfaces where openLater awaits the task and
  // must be caught there.
  bridge->openDesktop = [](std::string, std::string) -> QCoro::Task<bool> {
    return []() -> QCoro::Task<bool> { throw std::runtime_error("no window"); co_return false; }();
  };
  QLoggingCategory::setFilterRules("zr.*=true");
  testing::LogCapture log;
  // The answer stays true, because it was given before the opening was tried.
  EXPECT_EQ(testing::runFlow(*scope, bridge->handle(kRecoveryOpenMethod, Json(kGood))), Json(true));
  advance(kReplacementDelay);
  ASSERT_TRUE(pumpUntil([&] { return log.mentions(recovery_bridge_text::kOpenFailed); }));
  EXPECT_FALSE(log.mentions(kPassword));
}

TEST_F(Recovery, TheBridgeAnswersNoWindowButThoseOfItsOwnHubAndLogsNoArgument) {
  // A manager that has opened no window: the refusals below come from the caller not being in its
  // list, not from a missing manager.
  scope->locator().put(std::make_shared<CorvidexMultiWindowManager>(*scope));
  KeyedWindowRegistry registry;
  registerRecoveryBridgeCalls(registry);
  QLoggingCategory::setFilterRules("zr.*=true");
  testing::LogCapture log;
  for (const char* method : {kRecoveryInspectMethod, kRecoveryStatusMethod, kRecoveryOpenMethod}) {
    const WindowCallHandler* handler = registry.call(WindowType::Main, method);
    ASSERT_NE(handler, nullptr) << method;
    // None of these ids belongs to a window the manager opened, so the null answer must come
    // before the bridge is asked, even for a good address.
    for (int64_t from : {int64_t{0}, int64_t{1}, int64_t{-1}})
      EXPECT_EQ(testing::runFlow(*scope, (*handler)(*scope, Json(kGood), from)), Json()) << method << from;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(log.mentions("refused"));
  // The refusal line names the method and the window only; the address passed in holds both the
  // password and the route token.
  EXPECT_FALSE(log.mentions(kPassword));
  EXPECT_FALSE(log.mentions("zrr1_"));
}

}  // namespace
}  // namespace zr
