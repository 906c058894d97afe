/*
 * Follows links, flag lists and the link channel through to the sessions they open. The fixture
 * registers openers in the window's locator that append one line of text per opening, so a test
 * compares plain strings instead of windows. An opening is scheduled rather than run at once, so
 * tests advance the window's clock by zero before they look at the list. Channel deliveries need
 * the event loop to turn as well. Several tests also search the captured log for the passwords
 * they used, which must not appear there.
 */
#include "foundation/links/deep_links.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/core_fixture.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <corvidex/links.h>

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>

namespace zr {
namespace {

using Args = std::vector<std::string>;
using testing::pumpUntil;

// An absent value prints as "-", so it stays distinct from a present but empty one, which prints
// as nothing.
std::string show(const std::optional<std::string>& v) { return v ? *v : "-"; }
std::string show(const std::optional<bool>& v) { return v ? (*v ? "relay" : "direct") : "-"; }

// Runs a task on the window's scope and pumps the loop until its result is there. If pumping gives
// up first, the returned optional is empty and equals neither true nor false, so a comparison at
// the caller fails.
template <class T>
std::optional<T> runTask(WindowScope& scope, QCoro::Task<T> task) {
  // Shared with the coroutine, which may still write its result after this function has stopped
  // waiting.
  auto result = std::make_shared<std::optional<T>>();
  // The task and the result slot are parameters, not captures: parameters live in the coroutine
  // frame, while captures would die with the temporary lambda at the end of this statement.
  scope.spawn([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> r) -> QCoro::Task<> { *r = co_await t; }(
                                                                            std::move(task), result));
  pumpUntil([&] { return result->has_value(); });
  return *result;
}

using testing::LogCapture;

// Each test gets a fresh window scope with recording openers and an empty list of openings.
class Links : public ::testing::Test, protected testing::CoreScope {
protected:
  std::vector<std::string> opened;
  LogCapture log;

  // The form of handleUriLink without an openers argument looks them up here, so this has to be in
  // place before a test body runs.
  Links() { scope->locator().put(std::make_shared<SessionOpeners>(recording())); }
  // Pairs with the claim() in the last test, and runs even when a failed ASSERT leaves that test
  // early.
  ~Links() override { cvx::links::release(); }

  SessionOpeners recording() {
    SessionOpeners o;
    // The openers hold a pointer to the fixture's list, so they must not be called after the
    // fixture is gone.
    auto* out = &opened;
    o.newRemoteDesktop = [out](std::string id, std::optional<std::string> pw, std::optional<std::string> sw,
                               std::optional<bool> relay) -> QCoro::Task<> {
      // Fields are id, password, switch UUID and relay. For example "remote 1 - s -" is peer 1
      // without a password, with switch UUID "s" and no relay choice.
      out->push_back("remote " + id + " " + show(pw) + " " + show(sw) + " " + show(relay));
      co_return;
    };
    o.newFileTransfer = [out](std::string id, std::optional<std::string> pw,
                              std::optional<bool> relay) -> QCoro::Task<> {
      out->push_back("files " + id + " " + show(pw) + " " + show(relay));
      co_return;
    };
    o.newViewCamera = [out](std::string id, std::optional<std::string> pw, std::optional<bool> relay) -> QCoro::Task<> {
      out->push_back("camera " + id + " " + show(pw) + " " + show(relay));
      co_return;
    };
    o.newPortForward = [out](std::string id, bool rdp, std::optional<std::string> pw,
                             std::optional<bool> relay) -> QCoro::Task<> {
      // RDP and plain port forwarding share one opener and differ only in its flag, so the first
      // word keeps them apart.
      out->push_back(std::string(rdp ? "rdp " : "forward ") + id + " " + show(pw) + " " + show(relay));
      co_return;
    };
    o.newTerminal = [out](std::string id, std::optional<std::string> pw, std::optional<bool> relay,
                          bool admin) -> QCoro::Task<> {
      out->push_back(std::string(admin ? "admin-terminal " : "terminal ") + id + " " + show(pw) + " " + show(relay));
      co_return;
    };
    o.windowOnTop = [out]() -> QCoro::Task<> {
      out->push_back("main on top");
      co_return;
    };
    return o;
  }

  // Deliveries of the channel come through the loop, openings on the window's clock.
  bool pumpUntilOpened(size_t n) {
    // Stops at n openings or more, so callers still compare the whole list to notice an extra one.
    return pumpUntil([&] {
      // Zero time is enough for an opening that is already due. It is repeated at every check
      // because a link may be delivered between two checks.
      clock->advance(std::chrono::milliseconds(0));
      return opened.size() >= n;
    });
  }
};

TEST_F(Links, ALinkOpensItsSessionOnTheNextTurnOnly) {
  // In the password "%2B" is an escaped plus and the bare "+" a blank, which gives "p+1 2". The
  // upper-case names show that query names match in any case.
  EXPECT_TRUE(handleUriLink(*scope, LinkSource::fromText("corvidex://connect/123?PASSWORD=p%2B1+2&RELAY")));
  // Nothing may open inside the call itself, only once the clock has run.
  EXPECT_TRUE(opened.empty());
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(opened, Args{"remote 123 p+1 2 - relay"});
  // Both spellings are looked for, since a log of the raw link would hold the escaped password and
  // not the decoded one.
  EXPECT_FALSE(log.mentions("p+1 2"));
  EXPECT_FALSE(log.mentions("p%2B1"));
}

TEST_F(Links, SourcesOpenTheirKindOrNothing) {
  struct Case {
    LinkSource source;
    bool acted;
    Args opened;
  } cases[] = {
      {LinkSource::fromArgs(Args{"--password", "pw", "--connect", "1"}), true, {"remote 1 pw - -"}},
      {LinkSource::fromArgs(Args{"--connect", "1", "--file-transfer", "2", "--relay"}), true, {"files 2 - relay"}},
      {LinkSource::fromArgs(Args{"--play", "1", "--switch_uuid", "s"}), true, {"remote 1 - s -"}},
      {LinkSource::fromArgs(Args{"--view-camera", "3"}), true, {"camera 3 - -"}},
      {LinkSource::fromArgs(Args{"--port-forward", "4"}), true, {"forward 4 - -"}},
      {LinkSource::fromArgs(Args{"--rdp", "4", "--password", "x"}), true, {"rdp 4 x -"}},
      {LinkSource::fromArgs(Args{"--terminal-admin", "5"}), true, {"admin-terminal 5 - -"}},
      {LinkSource::fromArgs(Args{"--terminal", "5"}), true, {"terminal 5 - -"}},
      // A leading link of the core's scheme stands for the whole list.
      {LinkSource::fromArgs(Args{"corvidex://file-transfer/6", "--connect", "7"}), true, {"files 6 - -"}},
      // One that does not parse is read as plain flags.
      {LinkSource::fromArgs(Args{"corvidex://connect:abc/6", "--connect", "7"}), true, {"remote 7 - - -"}},
      // Another scheme is no link here.
      {LinkSource::fromArgs(Args{"zantorremote://6", "--connect", "7"}), true, {"remote 7 - - -"}},
      {{Args{}, std::nullopt, "corvidex://rdp/8"}, true, {"rdp 8 - -"}},
      {LinkSource::fromUri(*parseLinkUri("corvidex://view-camera/9")), true, {"camera 9 - -"}},
      {LinkSource::fromText("zantorremote://123456789/r@relay.example:21216?key=k&password=otp"),
       true,
       {"remote 123456789/r@relay.example:21216?key=k otp - -"}},
      {LinkSource::fromText("corvidex://"), true, {"main on top"}},
      {LinkSource::fromArgs(Args{"corvidex:///"}), true, {"main on top"}},
      {LinkSource::fromText("corvidex://rdp"), false, {}},
      {LinkSource::fromText("corvidex://config/x"), false, {}},
      {LinkSource::fromText("corvidex://connect:abc/1"), false, {}},
      {LinkSource::fromArgs(Args{"--relay", "--password", "p"}), false, {}},
      {LinkSource{}, false, {}},
  };
  for (auto& c : cases) {
    // The cases share one fixture, so the openings of the previous one have to go first.
    opened.clear();
    EXPECT_EQ(handleUriLink(*scope, c.source), c.acted) << ::testing::PrintToString(c.opened);
    // Run for the refused sources too, so that an opening scheduled despite a false result would
    // show.
    clock->advance(std::chrono::milliseconds(0));
    EXPECT_EQ(opened, c.opened);
  }
}

TEST_F(Links, AWindowWithoutOpenersActsOnNothing) {
  // The link below is valid, so the false result comes from the missing openers alone.
  scope->locator().remove<SessionOpeners>();
  EXPECT_FALSE(handleUriLink(*scope, LinkSource::fromText("corvidex://connect/1")));
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(opened.empty());
}

TEST_F(Links, TheAdministratorFlagIsRaisedOnlyForItsTerminal) {
  prepareTerminalEnv(bind(), true);
  EXPECT_EQ(bind().mainGetEnv(kTerminalAdminEnv), "Y");
  // A cleared flag reads back as an empty string.
  prepareTerminalEnv(bind(), false);
  EXPECT_EQ(bind().mainGetEnv(kTerminalAdminEnv), "");
  setEnvTerminalAdmin(bind());
  EXPECT_EQ(bind().mainGetEnv(kTerminalAdminEnv), "Y");
  // Clears the flag again, so that a "Y" at the end could only come from handling the flag list.
  prepareTerminalEnv(bind(), false);
  // Reading flags never touches the environment: the terminal that opens sets it.
  EXPECT_TRUE(handleUriLink(*scope, LinkSource::fromArgs({"--terminal-admin", "5"})));
  // The recording opener does not call prepareTerminalEnv, so the variable stays empty although an
  // administrator terminal was opened; the request travels only as the opener's argument.
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(bind().mainGetEnv(kTerminalAdminEnv), "");
}

TEST_F(Links, TheInitialLinkIsHandledOnce) {
  // No link, an empty one and one that asks for nothing all give false.
  cvx::links::setInitialLink(std::nullopt);
  EXPECT_EQ(runTask(*scope, initUniLinks(*scope)), false);
  cvx::links::setInitialLink("");
  EXPECT_EQ(runTask(*scope, initUniLinks(*scope)), false);
  cvx::links::setInitialLink("corvidex://rdp");
  EXPECT_EQ(runTask(*scope, initUniLinks(*scope)), false);
  cvx::links::setInitialLink("corvidex://terminal-admin/9?password=initial-secret");
  // True means the link was accepted; the session itself still waits for the clock.
  EXPECT_EQ(runTask(*scope, initUniLinks(*scope)), true);
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(opened, Args{"admin-terminal 9 initial-secret -"});
  // The initial link is held outside the fixture, so it is reset to keep it from later tests.
  cvx::links::setInitialLink(std::nullopt);
  EXPECT_FALSE(log.mentions("initial-secret"));
}

TEST_F(Links, LaterLinksOpenHereOrGoToTheCore) {
  {
    auto sub = listenUniLinks(*scope);
    // The empty text and the scheme that starts with a digit open nothing, and the links after
    // them must still get through.
    cvx::links::publish("");
    cvx::links::publish("1corvidex://connect/1?password=bad-secret");
    cvx::links::publish("corvidex://file-transfer/55?password=later-secret");
    // Links arrive in their order and open in it: the last one shows when those before it did.
    cvx::links::publish("corvidex://view-camera/77");
    ASSERT_TRUE(pumpUntilOpened(2));
    EXPECT_EQ(opened, (Args{"files 55 later-secret -", "camera 77 - -"}));
  }
  {
    // The first subscription ended with its block, so this is the only listener left here.
    auto sub = listenUniLinks(*scope, false);
    cvx::links::publish("corvidex://connect/66?password=core-secret");
    ASSERT_TRUE(pumpUntil([&] { return core.calls("send_url_scheme") == 1; }));
    // The core receives the link as it was written, password included.
    EXPECT_EQ(core.lastArgs("send_url_scheme"), nlohmann::json::array({"corvidex://connect/66?password=core-secret"}));
    // A failure of the channel is logged and opens nothing.
    cvx::links::publishError("broken pipe");
    ASSERT_TRUE(pumpUntil([&] { return log.mentions("uni links error: broken pipe"); }));
    // Gives a wrongly scheduled opening the chance to run before the count below.
    clock->advance(std::chrono::milliseconds(0));
  }
  // Still the two openings of the first block: neither the link for the core nor the error added
  // one.
  EXPECT_EQ(opened.size(), 2u);
  // The first of these comes from a link that did not parse, so refused text must stay out of the
  // log as well.
  for (const char* secret : {"bad-secret", "later-secret", "core-secret"}) EXPECT_FALSE(log.mentions(secret)) << secret;
}

TEST_F(Links, ALinkHandedToASecondRunnerStartOpensARemoteDesktopHere) {
  // Claimed before the runner starts, so that the second process finds the channel already taken.
  ASSERT_TRUE(cvx::links::claim());
  auto sub = listenUniLinks(*scope);
  QProcess runner;
  runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The link has no command word, so its nine digits are read as an id and open a remote desktop.
  runner.start(QCoreApplication::applicationDirPath() + "/corvidex",
               {"corvidex://987654321?password=handed-secret&relay"});
  // Pumping instead of blocking keeps this process's loop turning while the runner is at work.
  ASSERT_TRUE(pumpUntil([&] { return runner.state() == QProcess::NotRunning; }));
  EXPECT_EQ(runner.exitCode(), 0);
  ASSERT_TRUE(pumpUntilOpened(1));
  EXPECT_EQ(opened, Args{"remote 987654321 handed-secret - relay"});
  EXPECT_FALSE(log.mentions("handed-secret"));
}

}  // namespace
}  // namespace zr
