// The main window's start-up with the peer and account models plugged in, as the module's entry does.
#include "api_stand_in.h"
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/ab_model.h"
#include "peers/api_client.h"
#include "peers/group_model.h"
#include "testing/log_capture.h"
#include "peers/peer_models.h"
#include "peers/peers.h"
#include "testing/pump.h"
#include "foundation/startup/app_main.h"
#include "session/remote_session.h"
#include "session/ffi.h"
#include "foundation/startup/default_services.h"
#include "peers/user_model.h"
#include "testing/top_level.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;

// The core as a sign-in leaves it: the API's address and the token.
void signInAt(testing::CoreLibrary& core, service::ApiStandIn& api, const std::string& token) {
  // The parent object is declared before the bridge, so it is destroyed after it.
  QObject window;
  auto bridge = CorvidexImpl::create(&window, core.lookup());
  // Each write is awaited, so the address and the token are in the core before a window starts and
  // reads them.
  testing::await(bridge->mainSetOption("api-server", api.baseUrl().toStdString()));
  testing::await(bridge->mainSetLocalOption("access_token", token));
  testing::await(bridge->mainSetLocalOption("enable-frond-http-on-core", "N"));
}

// The main window as the module's entry starts it, on the manual clock.
WindowScope* startMainWindow() {
  // The account models have to be plugged in before appMain, which takes the services over by
  // move. On the manual clock, time stands still until a test advances it.
  WindowServices services = defaultWindowServices();
  services.makeClock = [] { return std::make_unique<ManualClock>(); };
  installSessionServices(services);
  services.makeAccountModels = makePeerModels;
  return appMain({}, std::move(services));
}

// Follows one start from the stored token to the filled models: the caches are read, the user is
// refreshed once, and the pulls that follow fill the address book.
TEST(StartupWiring, TheMainWindowLoadsItsPeersAndCachesAndRefreshesTheUser) {
  testing::CoreLibrary core;
  core.reset();
  testing::coreControl(core, "forget_peers");
  // This is the one peer added after forget_peers, so the recent list must end with exactly one
  // entry, desk.
  testing::coreControl(core, "add_peer", {{"id", "424242424"}, {"hostname", "desk"}});
  service::ApiStandIn api;
  ASSERT_NE(api.start(), 0);
  api.addUser({"ops", "pw", "Night Shift", "", false});
  api.addAbPeer(api.personalAb("ops"), {{"id", "515151515"}, {"alias", "lab"}});
  const std::string token = api.issueToken("ops");
  testing::LogCapture log;
  signInAt(core, api, token);

  WindowScope* scope = startMainWindow();
  ASSERT_NE(scope, nullptr);
  // The scope can come back before start-up is over, so the registration is awaited before the
  // model is fetched with get.
  ASSERT_TRUE(pumpUntil([&] { return scope->locator().isRegistered<UserModel>(); }));
  // signInAt writes no user_info, so the name has to come from the server's reply through
  // applyUser.
  ASSERT_TRUE(pumpUntil([&] { return scope->get<UserModel>().userName() == "ops"; }));
  EXPECT_EQ(core.calls("main_load_group"), 1);
  // The group pull starts only after the account is applied, so the user name alone does not show
  // that it has ended.
  ASSERT_TRUE(pumpUntil([&] { return scope->get<GroupModel>().initialized(); }));
  EXPECT_EQ(api.count("/api/currentUser"), 1);
  // The user's refresh pulled the address books, after the cache was read.
  EXPECT_EQ(core.calls("main_load_ab"), 1);
  AbModel& books = scope->get<AbModel>();
  ASSERT_TRUE(pumpUntil([&] { return books.current().initialized; }));
  EXPECT_EQ(books.currentName(), "My address book");
  ASSERT_EQ(books.current().peers()->size(), 1u);
  EXPECT_EQ(books.peersModel().peers().size(), 1u);
  // Addresses are compared, because a second model with equal content would pass a comparison of
  // sizes.
  EXPECT_EQ(&peersModel(*scope, PeersModelName::addressBook), &books.peersModel());
  EXPECT_TRUE(log.mentions("address books: 1 current: My address book"));
  Peers& recent = peersModel(*scope, PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 1; }));
  EXPECT_EQ(recent.peers()[0]->hostname, "desk");
  EXPECT_EQ(core.calls("main_load_fav_peers"), 1);

  // The global session object holds the window's models, not copies.
  EXPECT_EQ(scope->get<FFI>().userModel.get(), &scope->get<UserModel>());
  EXPECT_EQ(scope->get<FFI>().recentPeersModel.get(), &recent);
  EXPECT_EQ(scope->get<FFI>().abModel.get(), &books);

  // The key listener reaches the tab model through the global session object.
  scope->get<GlobalSession>().setShiftDown(true);
  EXPECT_TRUE(scope->get<PeerTabModel>().isShiftDown());

  scope->close();
  zr::testing::deleteTopLevelWidgets();
}

// Holds back the cache's answer to make the order visible: the window shows, the cached books
// arrive, and only then does the user request go out.
TEST(StartupWiring, TheMainWindowShowsWhileItsCachedBooksAreReadAndTheUserIsRefreshedAfterThem) {
  testing::CoreLibrary core;
  core.reset();
  testing::coreControl(core, "forget_peers");
  service::ApiStandIn api;
  ASSERT_NE(api.start(), 0);
  api.addUser({"ops", "pw", "Night Shift", "", false});
  const std::string personal = api.personalAb("ops");
  const std::string token = api.issueToken("ops");
  signInAt(core, api, token);
  // The core keeps the cache's answer until the test gives it; the user's refresh is held too.
  core.script("main_load_ab", {{"silent", true}});
  api.script("/api/currentUser", {.neverAnswer = true});

  WindowScope* scope = startMainWindow();
  ASSERT_NE(scope, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    return core.calls("main_load_ab") == 1 && scope->rootWidget() && scope->rootWidget()->isVisible();
  }));
  // The window is visible and the cache has been asked for, so a zero count shows that the refresh
  // waits for the cache's answer.
  EXPECT_EQ(api.count("/api/currentUser"), 0);
  AbModel& books = scope->get<AbModel>();
  EXPECT_TRUE(books.addressbooks().empty());

  Json book{{"guid", personal}, {"name", "My address book"}};
  book["peers"] = Json::array({Json{{"id", "616161616"}}});
  // The document carries the fingerprint of the token that is signed in, which ties the cached
  // books to this account.
  const Json doc{{"access_token", tokenFingerprint(token)}, {"ab_entries", Json::array({book})}};
  ASSERT_TRUE(core.postFromCoreThread(core.lastPort("main_load_ab"), nlohmann::json::array({0, doc.dump()})));
  ASSERT_TRUE(pumpUntil([&] { return api.count("/api/currentUser") == 1; }));
  ASSERT_NE(books.book("My address book"), nullptr);
  // The user request is still held and the server was never given this peer, so it can only come
  // from the cached document.
  EXPECT_NE(books.book("My address book")->find("616161616"), nullptr);

  scope->close();
  zr::testing::deleteTopLevelWidgets();
}

}  // namespace
}  // namespace zr
