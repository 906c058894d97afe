/*
 * Runs the account model against a local API server and a core, with a manual clock for the time
 * limit. Each test prepares the stored options or scripts a reply, runs a flow to its end or
 * starts it and pumps until a condition holds, then checks the observables, the stored options and
 * the requests the server received. Work that the model starts without awaiting is polled for,
 * because the flow may end before it.
 */
#include "peers/api_client.h"
#include "testing/models_fixture.h"

namespace zr {
namespace {

using namespace std::chrono_literals;
using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;
using testing::runFlow;

// The exact text that applyUser stores for ops. Tests compare it as a string, so the order of its
// keys matters.
constexpr const char* kStoredOps = R"({"name":"ops","display_name":"Night Shift","avatar":"","status":1})";

class User : public ModelsTest {
protected:
  void refresh() { runFlow(*scope, user().refresh()); }
  // A user refresh answered by `script` on "/api/currentUser".
  void refreshAnswered(service::ApiStandIn::Script script) {
    api.script("/api/currentUser", std::move(script));
    refresh();
  }
  std::string groupCache() { return coreControl(core, "caches")["group"].get<std::string>(); }
  // Fills both the observables and the core's cache, so that a test can see whether a reset
  // cleared each of them.
  void seedGroups() {
    UserPayload ops;
    ops.name = "ops";
    groups().users.set({ops});
    groups().deviceGroups.set({DeviceGroupPayload{"lab"}});
    testing::await(bind().mainSaveGroup(R"({"access_token":"x"})"));
  }
};

// An empty token skips the account request but still reaches updateOtherModels.
TEST_F(User, WithoutATokenNothingIsSentAndThePullsStillRun) {
  refresh();
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(user().isLogin());
  EXPECT_FALSE(groups().initialized());  // the pull ran and did nothing while signed out
  EXPECT_TRUE(log.mentions("signed out, nothing sent"));
}

TEST_F(User, ARefreshShowsTheStoredAccountThenTheServers) {
  signIn("ops", R"({"name":"ops","display_name":"Old","avatar":"a.png","status":1})");
  std::vector<std::string> names;
  // The listener records each step, which proves that the stored name was shown before the
  // server's; the final value alone would not.
  auto sub = user().displayName.listen([&](const std::string& n) { names.push_back(n); });
  refresh();
  EXPECT_EQ(names, (std::vector<std::string>{"Old", "Night Shift"}));
  EXPECT_EQ(user().userName(), "ops");
  // The stored account says nothing about rights, so this value came with the server's reply.
  EXPECT_TRUE(user().isAdmin());
  EXPECT_EQ(user().avatar(), "");
  EXPECT_EQ(local("user_info"), kStoredOps);
  ASSERT_EQ(requestsTo("/api/currentUser"), 1);
  // The account request is the first one, because the pulls start only after its reply has been
  // handled.
  const auto& sent = api.requests().front();
  EXPECT_EQ(sent.header("Authorization").toStdString(), "Bearer " + local("access_token"));
  const Json body = Json::parse(sent.body.toStdString());
  EXPECT_EQ(body["id"], testing::await(bind().mainGetMyId()));
  EXPECT_TRUE(body.contains("uuid"));
  // The refresh pulled the device groups after it.
  EXPECT_TRUE(groups().initialized());
  EXPECT_EQ(requestsTo("/api/users"), 1);
}

TEST_F(User, ARefusedTokenSignsOut401ClearsTheGroupsToo400DoesNot) {
  for (int status : {401, 400}) {
    SCOPED_TRACE(status);
    signIn("ops", kStoredOps);
    seedGroups();
    // The loop runs twice on one core, so the calls are compared with the count before each round.
    const int64_t clears = core.calls("main_clear_group");
    if (status == 401) {
      // The server itself answers 401 to this token; the 400 in the other round has to be
      // scripted.
      setLocal("access_token", "a token the server does not know");
    } else {
      // The group pull then meets a server that no longer knows the token, as a real one would.
      api.script("/api/currentUser", {.status = 400, .body = QByteArray(R"({"error":"Bad request"})")});
    }
    refresh();
    // The sign-out clears the token, then the account: wait for the second.
    ASSERT_TRUE(pumpUntil([&] { return local("access_token").empty() && !user().isLogin() && local("user_info").empty(); }));
    if (status == 401) {
      ASSERT_TRUE(pumpUntil([&] { return groupCache().empty() && groups().users().empty(); }));
      ASSERT_TRUE(idle());
    } else {
      ASSERT_TRUE(idle());  // the refresh and the group pull have ended
      // That something was not cleared can be checked only once everything has come to rest, hence
      // the wait for idle before it.
      EXPECT_EQ(groups().users().size(), 1u);
      EXPECT_FALSE(groupCache().empty());
    }
    // One reset, the refresh's: the pulls it starts beside it see the account gone and send nothing.
    EXPECT_EQ(core.calls("main_clear_group"), clears + (status == 401 ? 1 : 0));
    EXPECT_EQ(api.count("/api/users"), 0);
    EXPECT_EQ(api.count("/api/ab/personal"), 0);
  }
}

// In each case the account and token stay, and only networkError tells of the failure. The error
// counts as the server's own only when the reply has an error member; "HTTP 502, Bad gateway" is
// put together from the status and the body.
TEST_F(User, ServerErrorsAndBadRepliesBecomeTheNetworkErrorAndKeepTheStoredAccount) {
  struct Case {
    const char* name;
    service::ApiStandIn::Script script;
    std::string error;  // empty: only that there is one
    bool fromServer;
  } cases[] = {
      {"an error member", {.body = QByteArray(R"({"error":"Invalid token"})")}, "Invalid token", true},
      {"an html page", {.body = QByteArray("<html>" + QByteArray(200, ' ') + "</html>")}, "", false},
      {"a short text", {.status = 502, .body = QByteArray("Bad gateway")}, "HTTP 502, Bad gateway", false},
      // A failure without a reason is not an account: the stored name stays.
      {"a 5xx object without error", {.status = 500, .body = QByteArray(R"({"name":""})")}, "HTTP 500", false},
      {"a 503 empty object", {.status = 503, .body = QByteArray("{}")}, "HTTP 503", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    signIn("ops", kStoredOps);
    refreshAnswered(c.script);
    // Checked for every case; the html page has no expected text, since its wording comes from the
    // parser.
    EXPECT_FALSE(user().networkError().empty());
    if (!c.error.empty()) {
      EXPECT_EQ(user().networkError(), c.error);
    }
    EXPECT_EQ(user().networkErrorFromServer(), c.fromServer);
    EXPECT_EQ(user().userName(), "ops");
    EXPECT_EQ(local("user_info"), kStoredOps);
    EXPECT_FALSE(local("access_token").empty());
    EXPECT_TRUE(log.mentions("Failed to refreshCurrentUser: "));
  }
}

// Only the first request is held. The second refresh must leave at the flag, without sending,
// pulling or clearing the flag that belongs to the first.
TEST_F(User, ASecondRefreshWhileOneWaitsDoesNothing) {
  signIn("ops", kStoredOps);
  api.script("/api/currentUser", {.neverAnswer = true, .times = 1});
  auto first = testing::startFlow(*scope, user().refresh());
  // The flag is set before the request goes out, so the held reply is awaited too; releasing
  // earlier could find nothing to release.
  ASSERT_TRUE(pumpUntil([&] { return user().refreshingUser() && api.heldReplies() == 1; }));
  runFlow(*scope, user().refresh());
  EXPECT_TRUE(user().refreshingUser());
  api.releaseHeld();
  ASSERT_TRUE(pumpUntil([&] { return first->done(); }));
  EXPECT_EQ(requestsTo("/api/currentUser"), 1);
  // One pull in total: the refresh that left early did not start its own.
  EXPECT_EQ(requestsTo("/api/users"), 1);
  EXPECT_FALSE(user().refreshingUser());
}

TEST_F(User, ResetClearsTheAccountAndItsRights) {
  signIn("ops", kStoredOps);
  refresh();
  // The rights have to be there first, or the check after the reset would prove nothing.
  ASSERT_TRUE(user().isAdmin());
  runFlow(*scope, user().reset());
  EXPECT_FALSE(user().isAdmin());
  // The joined text is empty only if all four parts are.
  EXPECT_EQ(user().userName() + user().displayName() + local("access_token") + local("user_info"), "");
}

TEST_F(User, SignInRepliesAndTheirFailures) {
  // The flow is started rather than run to its end, so that a failure stays in its error member
  // for failedWith to inspect.
  auto attempt = [&](std::string password) {
    LoginRequest r;
    r.username = "ops";
    r.password = std::move(password);
    r.id = "1";
    r.uuid = "u";
    r.type = HttpType::kAuthReqTypeAccount;
    return testing::startFlow(*scope, user().login(r));
  };
  auto wait = [&](auto& flow) { ASSERT_TRUE(pumpUntil([&] { return flow->done(); })); };

  auto ok = attempt("pw");
  wait(ok);
  ASSERT_TRUE(ok->value) << "login failed";
  EXPECT_EQ(ok->value->type, std::optional<std::string>("access_token"));
  EXPECT_EQ(user().userName(), "ops");
  // applyUser does not wait for this write, so it may arrive after the login has ended.
  ASSERT_TRUE(pumpUntil([&] { return local("user_info") == kStoredOps; }));
  EXPECT_EQ(local("access_token"), "");  // the dialog stores the token, not the model
  const Json sent = Json::parse(api.requests().back().body.toStdString());
  EXPECT_EQ(sent["autoLogin"], true);
  EXPECT_TRUE(sent["deviceInfo"].is_object());

  // Turns a failed flow into a pair that can be compared: status and cause for a RequestException,
  // and -1 with the message for anything else.
  auto failedWith = [&](auto& flow) -> std::pair<int, std::string> {
    wait(flow);
    try {
      std::rethrow_exception(flow->error);
    } catch (const RequestException& e) {
      return {e.statusCode(), e.cause()};
    } catch (const std::exception& e) {
      return {-1, e.what()};
    }
  };
  auto wrong = attempt("nope");
  // The reply has status 200 with an error member, which login reports as 0. The scripted 401
  // below has the same text but keeps its code.
  EXPECT_EQ(failedWith(wrong), (std::pair<int, std::string>{0, "Wrong credentials"}));

  api.script("/api/login", {.status = 401, .body = QByteArray(R"({"error":"Wrong credentials"})")});
  auto refused = attempt("pw");
  EXPECT_EQ(failedWith(refused), (std::pair<int, std::string>{401, "Wrong credentials"}));

  api.script("/api/login", {.status = 502, .body = QByteArray("Bad gateway")});
  auto gateway = attempt("pw");
  EXPECT_EQ(failedWith(gateway).first, -1);
  // Exactly one toast: the 401 before it had a readable JSON body and raised none.
  EXPECT_EQ(ui->toasts, (std::vector<std::string>{"HTTP 502"}));
  EXPECT_TRUE(log.mentions("login: jsonDecode resp body failed: "));

  // Signs out first, so that isLogin being false below is due to the email_check reply and not to
  // an earlier login.
  runFlow(*scope, user().reset());
  api.script("/api/login", {.body = QByteArray(R"({"type":"email_check","secret":"s","user":{"name":"ops"}})")});
  auto check = attempt("pw");
  wait(check);
  ASSERT_TRUE(check->value);
  EXPECT_EQ(check->value->secret, std::optional<std::string>("s"));
  EXPECT_FALSE(user().isLogin());
  // The password is searched for with its quotes, as it would stand in a logged JSON body.
  for (const auto& line : testing::LogCapture::lines()) EXPECT_EQ(line.find("\"pw\""), std::string::npos) << line;
}

// Pins the limit from both sides: at 1999 ms the sign-out still waits, at 2000 ms it ends, and the
// account is gone although the server never answered.
TEST_F(User, SignOutEndsWithinTwoSecondsOnAnUnansweringServer) {
  signIn("ops", kStoredOps);
  refresh();
  api.script("/api/logout", {.neverAnswer = true});
  auto out = testing::startFlow(*scope, user().logOut());
  // The request has to be with the server before time moves, so that the wait for its answer is
  // what gets measured.
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1; }));
  EXPECT_EQ(ui->loading, (std::vector<std::string>{"Waiting"}));
  clock->advance(kLogoutWait - 1ms);
  ASSERT_TRUE(testing::pumpPosted());  // an early end would run its turn before time moves on
  EXPECT_FALSE(out->done());
  clock->advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_FALSE(user().isLogin());
  EXPECT_EQ(local("access_token"), "");
  EXPECT_TRUE(ui->loading.empty());
  EXPECT_TRUE(log.mentions("request /api/logout failed: err="));
}

// The server ends the token only if it receives it, so the header must have been built before the
// reset cleared the option.
TEST_F(User, SignOutTellsTheServer) {
  const std::string token = signIn("ops", kStoredOps);
  runFlow(*scope, user().logOut());
  EXPECT_EQ(api.liveTokens(), 0u);
  EXPECT_EQ(api.requests().back().header("Authorization").toStdString(), "Bearer " + token);
  EXPECT_EQ(local("access_token"), "");
}

// Over https any host will do; plain http is accepted for loopback hosts alone, which covers all
// of 127.x.x.x but not a private address such as 10.0.0.1. Other schemes fail even on loopback.
TEST_F(User, CredentialsGoOnlyToHttpsOrThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://api.example.com", true}, {"http://127.0.0.1:21114", true}, {"http://127.8.0.1", true},
               {"http://localhost:1", true},      {"http://[::1]:5", true},         {"http://api.example.com", false},
               {"http://10.0.0.1", false},        {"ftp://127.0.0.1", false},       {"", false}};
  for (const auto& c : cases) EXPECT_EQ(mayCarryCredentials(QUrl(c.url)), c.allowed) << c.url;

  setApiServer("http://api.example.invalid");
  signIn("ops", kStoredOps);
  refresh();
  // The same refusal surfaces in two ways: refresh turns it into networkError, while login lets
  // the exception reach its caller.
  EXPECT_EQ(user().networkError(), CredentialsRefused().what());
  LoginRequest r;
  r.password = "pw";
  auto login = testing::startFlow(*scope, user().login(r));
  ASSERT_TRUE(pumpUntil([&] { return login->done(); }));
  EXPECT_THROW(std::rethrow_exception(login->error), CredentialsRefused);
}

// The second server listens on its own port, which makes it another origin. The pull must end with
// a load error, and the second server must see no request.
TEST_F(User, ARedirectToAnotherOriginIsNotFollowedWithTheToken) {
  service::ApiStandIn other;
  ASSERT_NE(other.start(), 0);
  signIn("ops", kStoredOps);
  refresh();
  ASSERT_TRUE(groups().initialized());
  api.script("/api/users", {.status = 302, .headers = {{"Location", (other.baseUrl() + "/api/users").toUtf8()}}});
  runFlow(*scope, groups().pull());
  EXPECT_EQ(other.count("/api/users"), 0);
  EXPECT_FALSE(groups().groupLoadError().empty());
}

TEST_F(User, AccountLabels) {
  struct Case {
    std::string name, display, label;
  } cases[] = {{"ops", "Night Shift", "Night Shift (@ops)"},
               {"ops", "ops", "ops"},
               {"ops", "   ", "ops"},
               {"", "Night Shift", ""}};
  for (const auto& c : cases) {
    user().userName.set(c.name);
    user().displayName.set(c.display);
    EXPECT_EQ(user().accountLabelWithHandle(), c.label) << c.name << "/" << c.display;
  }
  // Covers the listener set up in the constructor: changing the name removes the error.
  user().networkError.set("x");
  user().userName.set("someone");
  EXPECT_EQ(user().networkError(), "");
}

// A common-oidc entry wins even when it comes second, so github is dropped in the first case. In
// the second, "x" has no known prefix and is left out.
TEST_F(User, IdentityProviders) {
  struct Case {
    std::vector<std::string> options;
    Json expected;
  } cases[] = {
      {{"oidc/github", R"(common-oidc/[{"name":"a"}])"}, Json::parse(R"([{"name":"a"}])")},
      {{"oidc/github", "x", "oidc/okta"}, Json::parse(R"([{"name":"github"},{"name":"okta"}])")},
      {{}, Json::array()},
  };
  for (const auto& c : cases) {
    api.setLoginOptions(c.options);
    EXPECT_EQ(runFlow(*scope, user().queryOidcLoginOptions()), c.expected);
  }
  const int asked = requestsTo("/api/login-options");
  // A blank address counts as no server, so the result is an empty list and the request count
  // stays the same.
  setApiServer("  ");
  EXPECT_EQ(runFlow(*scope, user().queryOidcLoginOptions()), Json::array());
  EXPECT_EQ(requestsTo("/api/login-options"), asked);
}

}  // namespace
}  // namespace zr
