// What the core stand-in keeps and does behind the operations: identity and
// security, peers, sessions, the connection manager and recorded actions.
#include "testing/authenticator.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace zr {
namespace {

using nlohmann::json;
using testing::authenticatorCode;
using testing::coreControl;
using testing::pumpUntil;
using testing::recordedActions;

using testing::await;

// Calls the core through its bridge and checks what later calls read back. Results that come later
// are completed with await, and events on a session's stream are waited for with pumpUntil.
// coreControl reaches behind the bridge to plant peers, devices and clients or to read the core's
// own records. Tests that need a session register it with addSession before using it and close it
// at the end. Options and peers can carry over from one test to the next, so tests clear the state
// they depend on and put options back afterwards.
class CoreBehaviour : public ::testing::Test, protected testing::BridgeFixture {
protected:
  // The test framework builds a new fixture object for each test, so each test gets its own
  // session id.
  const Uuid session = Uuid::v4();
  // Registers a session without starting its stream. A null id means the fixture's own session. An
  // empty answer from the core means success; a failure is recorded but the test goes on, because
  // EXPECT does not return.
  void addSession(const std::string& peer, bool fileTransfer = false, const Uuid* id = nullptr) {
    EXPECT_EQ(bridge->sessionAddSync(id ? *id : session, peer, fileTransfer, false, false, false, false, "", false, "",
                                     false, std::nullopt),
              "");
  }
};

TEST_F(CoreBehaviour, TheIdIsKeptAndChangesOnlyToAValidId) {
  const std::string id = await(bridge->mainGetMyId());
  // regex_match has to cover the whole string, so the id is exactly nine digits and does not begin
  // with zero.
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{8}"))) << id;
  EXPECT_EQ(await(bridge->mainGetMyId()), id);
  EXPECT_EQ(await(bridge->mainGetUuid()), await(bridge->mainGetUuid()));

  // The call that changes the id does not give the outcome. The status reads " " while the change
  // is running, then "" for success or a reason. If the wait times out, status is still " " and
  // fails the caller's comparison too.
  auto change = [&](const std::string& to) {
    await(bridge->mainChangeId(to));
    std::string status;
    EXPECT_TRUE(pumpUntil([&] { return (status = await(bridge->mainGetAsyncStatus())) != " "; }));
    return status;
  };
  // A refused change must leave the old id in place, which the next read confirms. The id accepted
  // afterwards shows that letters, a hyphen and an underscore are allowed, unlike in the generated
  // nine-digit form.
  EXPECT_EQ(change("9bad id"), "Invalid ID");
  EXPECT_EQ(await(bridge->mainGetMyId()), id);
  EXPECT_EQ(change("desk-42_x"), "");
  EXPECT_EQ(await(bridge->mainGetMyId()), "desk-42_x");
}

TEST_F(CoreBehaviour, TwoFactorAuthenticationChecksRealCodes) {
  // A secret left in the option would make the check below true before anything is enrolled.
  await(bridge->mainSetOption("2fa", ""));
  EXPECT_FALSE(bridge->mainHasValid2FaSync());
  const std::string enrolment = await(bridge->mainGenerate2Fa());
  // The enrolment text is a URL and the secret is one of its query parameters. The code is
  // computed from that secret just as an authenticator app would do it.
  const std::string secret =
      QUrlQuery(QUrl(QString::fromStdString(enrolment)).query()).queryItemValue("secret").toStdString();
  ASSERT_FALSE(secret.empty()) << enrolment;
  // The time is read once and the code is made for that moment, so nothing slow should come
  // between here and the verification below.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::string code = authenticatorCode(secret, now);
  // Picks a code certain to differ from the right one: normally 000000, but 000001 when the right
  // code happens to be 000000.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  EXPECT_FALSE(await(bridge->mainVerify2Fa(wrong)));
  // Neither generating a secret nor a failed verification switches two-factor authentication on.
  EXPECT_FALSE(bridge->mainHasValid2FaSync());
  EXPECT_TRUE(await(bridge->mainVerify2Fa(code)));
  EXPECT_TRUE(bridge->mainHasValid2FaSync());
  // Only after the right code is the generated secret found in the option, in the same form as in
  // the enrolment URL.
  EXPECT_EQ(bridge->mainGetOptionSync("2fa"), secret);

  // The bot is offered on top; an invalid token is refused with a reason.
  EXPECT_EQ(await(bridge->mainVerifyBot("not a token")), "Invalid bot token");
  EXPECT_FALSE(bridge->mainHasValidBotSync());
  // An empty answer means the token was accepted; unlike the refused one above, it leaves a valid
  // bot behind.
  EXPECT_EQ(await(bridge->mainVerifyBot("123456:ABCdefGhIJKlmNoPQRsTUVwxyZ_-12345")), "");
  EXPECT_TRUE(bridge->mainHasValidBotSync());

  // Writing "" switches both off.
  await(bridge->mainSetOption("bot", ""));
  // The bot goes first because it was added on top of two-factor authentication; both must then
  // read as off.
  await(bridge->mainSetOption("2fa", ""));
  EXPECT_FALSE(bridge->mainHasValidBotSync());
  EXPECT_FALSE(bridge->mainHasValid2FaSync());
}

TEST_F(CoreBehaviour, PasswordsAndThePin) {
  // The length is set before the password is read, so the one read next already has 8 characters.
  await(bridge->mainSetOption("temporary-password-length", "8"));
  const std::string temporary = await(bridge->mainGetTemporaryPassword());
  EXPECT_EQ(temporary.size(), 8u);
  // Reading does not use the password up or renew it. Only the explicit update below replaces it.
  EXPECT_EQ(await(bridge->mainGetTemporaryPassword()), temporary);
  await(bridge->mainUpdateTemporaryPassword());
  EXPECT_NE(await(bridge->mainGetTemporaryPassword()), temporary);
  await(bridge->mainSetOption("temporary-password-length", ""));

  EXPECT_TRUE(await(bridge->mainSetPermanentPasswordWithResult("Perm#1")));
  EXPECT_EQ(await(bridge->mainGetCommon("permanent-password-set")), "true");
  // An empty password counts as a successful change and removes the stored one, so the flag read
  // next is "false".
  EXPECT_TRUE(await(bridge->mainSetPermanentPasswordWithResult("")));
  EXPECT_EQ(await(bridge->mainGetCommon("local-permanent-password-set")), "false");
  // One character more than the limit is refused. The limit is asked from the core, so the test
  // follows it if it changes.
  EXPECT_FALSE(await(bridge->mainSetPermanentPasswordWithResult(std::string(bridge->mainMaxEncryptLen() + 1, 'x'))));

  // The PIN setter answers with an error text, so "" is success. Setting an empty PIN removes it,
  // and the getter then returns "".
  EXPECT_EQ(bridge->mainSetUnlockPin("4711"), "");
  EXPECT_EQ(bridge->mainGetUnlockPin(), "4711");
  EXPECT_EQ(bridge->mainSetUnlockPin(""), "");
  EXPECT_EQ(bridge->mainGetUnlockPin(), "");
}

TEST_F(CoreBehaviour, TrustedDevicesAreListedAndRemovedByHardwareId) {
  // Start from an empty list, so that the count of one below is exact.
  await(bridge->mainClearTrustedDevices());
  EXPECT_EQ(json::parse(await(bridge->mainGetTrustedDevices())), json::array());
  // Creates three devices whose hardware ids are [1,1,1], [2,2,2] and [3,3,3]. The lists are byte
  // arrays in JSON, the same form the removal call takes.
  for (int i = 1; i <= 3; ++i)
    coreControl(core, "add_trusted_device",
                {{"hwid", {i, i, i}},
                 {"time", 1700000000000 + i},
                 {"id", std::to_string(i)},
                 {"name", "n"},
                 {"platform", "Linux"}});
  // Removes the first and the last device in one call. The middle one must survive, which shows
  // that entries are matched by hardware id.
  await(bridge->mainRemoveTrustedDevices("[[1,1,1],[3,3,3]]"));
  json left = json::parse(await(bridge->mainGetTrustedDevices()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["hwid"], json::array({2, 2, 2}));
  await(bridge->mainClearTrustedDevices());
  EXPECT_EQ(json::parse(await(bridge->mainGetTrustedDevices())), json::array());
}

TEST_F(CoreBehaviour, ProviderSignInOffersAnAddressUntilItIsFinishedOrCancelled) {
  // With no sign-in under way the result is an empty string, not a JSON object, so it must not be
  // parsed.
  EXPECT_EQ(await(bridge->mainAccountAuthResult()), "");
  // Cancelling when nothing is running must not disturb the sign-in started next.
  await(bridge->mainAccountAuthCancel());
  await(bridge->mainAccountAuth("github", true));
  // While the sign-in is pending the state is an object with a url and an empty failed_msg. The
  // absence of auth_body is what tells a pending sign-in from a finished one.
  json state = json::parse(await(bridge->mainAccountAuthResult()));
  EXPECT_EQ(state["failed_msg"], "");
  EXPECT_TRUE(state["url"].is_string());
  EXPECT_FALSE(state.contains("auth_body"));
  // Plays the provider's part: the core is handed the final answer directly, and the next poll
  // returns it under auth_body.
  coreControl(core, "finish_account_auth", {{"auth_body", {{"access_token", "t"}, {"type", "access_token"}}}});
  EXPECT_EQ(json::parse(await(bridge->mainAccountAuthResult()))["auth_body"]["type"], "access_token");
  // Cancelling also drops a result that has already arrived, so the state returns to the empty
  // string.
  await(bridge->mainAccountAuthCancel());
  EXPECT_EQ(await(bridge->mainAccountAuthResult()), "");
}

TEST_F(CoreBehaviour, APeerOfASessionBecomesARecentPeer) {
  // Takes an id from the clock so that the peer is unknown when the test begins. For example,
  // 1700000012345 leaves 12345 after the remainder, giving "512345"; the number is not padded.
  const std::string peer = "5" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 100000000);
  await(bridge->mainGetNewStoredPeers());  // forget earlier tests' peers
  EXPECT_FALSE(await(bridge->mainPeerExists(peer)));
  addSession(peer);
  // Registering the session is enough to store the peer. No stream has been started here.
  EXPECT_TRUE(await(bridge->mainPeerExists(peer)));
  EXPECT_EQ(await(bridge->mainGetLastRemoteId()), peer);
  EXPECT_EQ(json::parse(await(bridge->mainGetNewStoredPeers())), json::array({peer}));
  EXPECT_EQ(json::parse(await(bridge->mainGetNewStoredPeers())), json::array()) << "each id is handed out once";

  await(bridge->mainSetPeerAlias(peer, "Desk"));
  EXPECT_EQ(await(bridge->mainGetPeerOption(peer, "alias")), "Desk");
  // The argument is a JSON list of the ids wanted, itself passed as text.
  json records = json::parse(await(bridge->mainLoadRecentPeersForAb(json::array({peer}).dump())));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], peer);
  EXPECT_EQ(records[0]["alias"], "Desk");
  // This flag is the text "false", not a JSON boolean, so a comparison with false would fail.
  EXPECT_EQ(records[0]["forceAlwaysRelay"], "false");

  // Port forwarding rules live in the peer's configuration.
  await(bridge->sessionAddPortForward(session, 8080, "localhost", 80));
  // Each rule is stored as an array in the order of the call's arguments. Removing it needs only
  // the first number, here 8080.
  EXPECT_EQ(json::parse(bridge->mainGetPeerSync(peer))["port_forwards"], json::parse(R"([[8080,"localhost",80]])"));
  await(bridge->sessionRemovePortForward(session, 8080));
  EXPECT_EQ(json::parse(bridge->mainGetPeerSync(peer))["port_forwards"], json::array());
  // A peer that was never stored still yields an object with an empty rule list, so callers can
  // read the key without checking first.
  EXPECT_EQ(json::parse(bridge->mainGetPeerSync("never-stored"))["port_forwards"], json::array());

  // The peer is removed while its session is still registered; neither the record nor the alias
  // may survive.
  await(bridge->mainRemovePeer(peer));
  EXPECT_FALSE(await(bridge->mainPeerExists(peer)));
  EXPECT_EQ(await(bridge->mainGetPeerOption(peer, "alias")), "") << "its settings go with it";
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, TheAddressBookSyncGetsTheRecentPeersWithTheirHashes) {
  // Peers stored by other tests would change the exact counts below.
  coreControl(core, "forget_peers");
  coreControl(core, "add_peer", {{"id", "700100200"}, {"hostname", "desk"}, {"hash", "h1"}});
  coreControl(core, "add_peer", {{"id", "700100300"}});
  // An empty list of ids means no filter, so both peers are returned.
  json all = json::parse(await(bridge->mainLoadRecentPeersForAb("[]")));
  ASSERT_EQ(all.size(), 2u);
  json one = json::parse(await(bridge->mainLoadRecentPeersForAb(R"(["700100200"])")));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["hostname"], "desk");
  EXPECT_EQ(one[0]["hash"], "h1");
  // When no peer matches, the answer is an empty string and not "[]", so a caller has to check for
  // it before parsing.
  EXPECT_EQ(await(bridge->mainLoadRecentPeersForAb(R"(["nobody"])")), "");
  coreControl(core, "forget_peers");
}

TEST_F(CoreBehaviour, ManyPeersAddedAtOnceStoreAsOneAfterAnotherWould) {
  coreControl(core, "forget_peers");
  // Stored before the batch, so that the batch meets a peer that already has a hostname.
  coreControl(core, "add_peer", {{"id", "700100100"}, {"hostname", "old"}});
  // The batch has a new peer, the one stored above, an entry with an empty id and another new
  // peer. The empty id is skipped, so one stored peer and four entries end as three peers.
  coreControl(core, "add_peers", {{"peers",
                                   {{{"id", "700100200"}, {"hostname", "a"}},
                                    {{"id", "700100100"}, {"username", "u"}},
                                    {{"id", ""}},
                                    {{"id", "700100300"}}}}});
  json all = json::parse(await(bridge->mainLoadRecentPeersForAb("[]")));
  ASSERT_EQ(all.size(), 3u);
  // The last one stored comes first; a peer stored again keeps what it had and takes the new fields.
  EXPECT_EQ(all[0]["id"], "700100300");
  EXPECT_EQ(all[1]["id"], "700100100");
  EXPECT_EQ(all[1]["hostname"], "old");
  EXPECT_EQ(all[1]["username"], "u");
  EXPECT_EQ(all[2]["id"], "700100200");
  // A batch also moves the last remote id, which ends at the last entry with a usable id.
  EXPECT_EQ(await(bridge->mainGetLastRemoteId()), "700100300");
  coreControl(core, "forget_peers");
}

TEST_F(CoreBehaviour, RemembersAPeersPasswordOnlyWhenAsked) {
  const std::string peer = "600100200";
  addSession(peer);
  // The peer id is fixed, so a password kept from earlier has to be forgotten before the first
  // check.
  await(bridge->mainForgetPassword(peer));
  // The answer is optional: false means a known session that does not remember, while an unknown
  // session gives no value at all.
  EXPECT_EQ(await(bridge->sessionGetRemember(session)), false);
  await(bridge->sessionLogin(session, "", "", "secret", false));
  EXPECT_FALSE(await(bridge->mainPeerHasPassword(peer)));
  // The same password again with only the last argument changed, so that flag alone decides
  // whether it is stored.
  await(bridge->sessionLogin(session, "", "", "secret", true));
  EXPECT_TRUE(await(bridge->mainPeerHasPassword(peer)));
  EXPECT_EQ(await(bridge->sessionGetRemember(session)), true);
  await(bridge->mainForgetPassword(peer));
  EXPECT_FALSE(await(bridge->mainPeerHasPassword(peer)));
  EXPECT_EQ(await(bridge->sessionGetRemember(Uuid::v4())), std::nullopt) << "unknown session";
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, TheSessionStreamStaysOpenUntilTheSessionCloses) {
  addSession("700100200");
  auto stream = bridge->sessionStart(session, "700100200");
  // Both variables are declared before the subscription whose callbacks refer to them, so they are
  // destroyed after it.
  std::vector<std::string> events;
  bool done = false;
  // The connection's own boxes (an id no peer has) arrive on the same stream; only the
  // recording's events are kept.
  auto sub = stream.listen(
      [&](EventToUI e) {
        // as gives a null pointer when the event is of another kind, such as a frame, so the
        // pointer is tested before its text is parsed.
        if (auto event = e.as<EventToUI_Event>();
            event && json::parse(event->field0).value("name", "") == "record_status")
          events.push_back(event->field0);
      },
      {}, [&] { done = true; });
  // Recording is switched on only after the listener is attached, so its status event has
  // somewhere to go.
  await(bridge->sessionRecordScreen(session, true));
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  // The start field is text, "true" or "false", not a JSON boolean.
  EXPECT_EQ(json::parse(events[0]), json::parse(R"({"name":"record_status","start":"true"})"));
  EXPECT_TRUE(bridge->sessionGetIsRecording(session));
  EXPECT_EQ(bridge->peerGetSessionsCount("700100200", 0), 1u);
  // A later event on the same stream arrives: the stream is still open.
  await(bridge->sessionRecordScreen(session, false));
  const json stopped = json::parse(R"({"name":"record_status","start":"false"})");
  // Searches the whole list because the event from starting the recording is still in it.
  ASSERT_TRUE(pumpUntil([&] {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return json::parse(e) == stopped; });
  }));
  // The done callback must not have run yet; only closing the session, below, may end the stream.
  EXPECT_FALSE(done);

  await(bridge->sessionClose(session));
  // The end of the stream is delivered as an event, so it may come after sessionClose has
  // completed and has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(bridge->peerGetSessionsCount("700100200", 0), 0u);
  // Asking about a session that is already closed answers false.
  EXPECT_FALSE(bridge->willSessionCloseCloseSession(session));
}

// A session's stream: the event names and message-box types in order, and the frames it heard of.
struct Heard {
  std::vector<std::string> boxes;
  // Also holds the marker "first frame", so the order of events and drawing can be read from one
  // list.
  std::vector<std::string> names;
  // Counts each frame, though only the first leaves a marker in names.
  int frames = 0;
};

TEST_F(CoreBehaviour, APeerBehindAPasswordDrawsNothingBeforeItsLogin) {
  addSession("444444444");
  Heard heard;
  auto stream = bridge->sessionStart(session, "444444444");
  auto sub = stream.listen([&](EventToUI e) {
    // The counter is raised only for frames, because && stops before it for other events. It is
    // compared before being raised, so the marker is added once, when the count was still 0.
    if (e.as<EventToUI_Rgba>() && heard.frames++ == 0) heard.names.push_back("first frame");
    if (auto event = e.as<EventToUI_Event>()) {
      const json j = json::parse(event->field0);
      heard.names.push_back(j.value("name", ""));
      if (j.value("name", "") == "msgbox") heard.boxes.push_back(j.value("type", ""));
    }
  });
  // The password box is the gate: nothing more is expected on the screen until the login below.
  ASSERT_TRUE(pumpUntil([&] { return heard.boxes.size() == 2; }));
  EXPECT_EQ(heard.boxes, (std::vector<std::string>{"connecting", "input-password"}));
  // The displays are there (textures may be registered) but draw nothing at the gate.
  const json stats = coreControl(core, "sim_display_stats", {{"sessionId", session.toString()}});
  // Without this an empty list would pass the loop below without checking a single display.
  ASSERT_FALSE(stats.empty());
  // A frame can be delivered as pixels or through a texture. The sum must be 0, so neither way was
  // used.
  for (const auto& d : stats) EXPECT_EQ(d["frames"].get<int>() + d["textureFrames"].get<int>(), 0) << d;
  EXPECT_EQ(heard.frames, 0);
  // The right password opens the gate. The last argument is false, so the password is not
  // remembered.
  await(bridge->sessionLogin(session, "", "", "open-sesame", false));
  ASSERT_TRUE(pumpUntil([&] { return heard.frames > 0; }));
  // The peer's information came before its first frame.
  const auto info = std::find(heard.names.begin(), heard.names.end(), "peer_info");
  const auto first = std::find(heard.names.begin(), heard.names.end(), "first frame");
  // If peer_info never came, info is the end of the list and cannot be before first, so a missing
  // event fails here as well.
  EXPECT_LT(info, first);
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, AnIdThatNoPeerHasIsAnErrorAndDrawsNothing) {
  addSession("222");
  int frames = 0;
  std::vector<json> boxes;
  auto stream = bridge->sessionStart(session, "222");
  auto sub = stream.listen([&](EventToUI e) {
    if (e.as<EventToUI_Rgba>()) ++frames;
    // Keeps each event and not just message boxes, so an unexpected event would take one of the
    // two places checked below.
    if (auto event = e.as<EventToUI_Event>()) boxes.push_back(json::parse(event->field0));
  });
  ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[0].value("type", ""), "connecting");
  // Compares the whole object, so an added or missing field fails too. The hasRetry field is text.
  EXPECT_EQ(boxes[1], json::parse(R"({"name":"msgbox","type":"error","title":"Connection Error",
                                      "text":"ID does not exist","link":"","hasRetry":"false"})"));
  // A session with no peer behind it has no displays at all, unlike one waiting for a password,
  // which has displays that draw nothing.
  EXPECT_EQ(coreControl(core, "sim_display_stats", {{"sessionId", session.toString()}}), json::array());
  EXPECT_EQ(frames, 0);
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, TogglesFlipAndOptionsReadBack) {
  const std::string peer = "800100200";
  addSession(peer);
  // The stored state may be either value at this point, so the test checks for the opposite of
  // what it read.
  const bool before = bridge->sessionGetToggleOptionSync(session, "show-remote-cursor");
  await(bridge->sessionToggleOption(session, "show-remote-cursor"));
  EXPECT_EQ(await(bridge->sessionGetToggleOption(session, "show-remote-cursor")), !before);
  await(bridge->sessionToggleOption(session, "block-input"));
  EXPECT_TRUE(bridge->sessionGetToggleOptionSync(session, "block-input"));
  // "unblock-input" is not an option with a state of its own. Toggling it clears "block-input".
  await(bridge->sessionToggleOption(session, "unblock-input"));
  EXPECT_FALSE(bridge->sessionGetToggleOptionSync(session, "block-input"));
  EXPECT_EQ(await(bridge->sessionGetToggleOption(Uuid::v4(), "block-input")), std::nullopt);

  await(bridge->sessionPeerOption(session, "os-password", "os-secret"));
  EXPECT_EQ(await(bridge->sessionGetOption(session, "os-password")), "os-secret");
  // A session option is kept with the peer, so the same value is found through the peer's id.
  EXPECT_EQ(bridge->mainGetPeerOptionSync(peer, "os-password"), "os-secret");
  await(bridge->sessionPeerOption(session, "os-password", ""));

  // View settings start from the user's defaults and are then the peer's own.
  await(bridge->mainSetUserDefaultOption("view_style", "adaptive"));
  // An empty style clears the peer's own choice. Without this a style kept from an earlier run
  // would hide the default set above.
  await(bridge->sessionSetViewStyle(session, ""));
  EXPECT_EQ(await(bridge->sessionGetViewStyle(session)), "adaptive");
  await(bridge->sessionSetViewStyle(session, "custom"));
  EXPECT_EQ(await(bridge->sessionGetViewStyle(session)), "custom");
  await(bridge->sessionSetTrackpadSpeed(session, 250));
  EXPECT_EQ(await(bridge->sessionGetTrackpadSpeed(session)), 250);
  await(bridge->sessionSetCustomImageQuality(session, 1500));
  // The quality is set as one number but read back as a list, here with the single element 1500.
  EXPECT_EQ(await(bridge->sessionGetCustomImageQuality(session)), (std::vector<int32_t>{1500}));
  EXPECT_EQ(await(bridge->sessionGetViewStyle(Uuid::v4())), std::nullopt);
  // The default applies to other peers too, so it must not outlive this test.
  await(bridge->mainSetUserDefaultOption("view_style", ""));
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, InstallingUpdatingAndRestartingAreRecordedNeverDone) {
  addSession("900100200");
  // Nothing is installed here. A true answer only means that the request was accepted and noted.
  EXPECT_TRUE(bridge->mainGotoInstall());
  EXPECT_TRUE(bridge->mainUpdateMe());
  await(bridge->installInstallMe(" startmenu desktopicon", "C:\\Apps\\ZantorRemote"));
  await(bridge->sessionRestartRemoteDevice(session));
  await(bridge->sessionElevateWithLogon(session, "admin", "elevate-secret"));
  // The list is compared in full and in call order, so registering the session must not leave an
  // action of its own.
  EXPECT_EQ(recordedActions(core), (std::vector<std::string>{"goto-install", "update-installed", "install",
                                                             "restart-remote-device", "elevate-with-logon"}));
  const json actions = coreControl(core, "actions");
  // Index 2 is the install request, the third action in the order checked above.
  EXPECT_EQ(actions[2]["details"]["path"], "C:\\Apps\\ZantorRemote");
  // Searches the text of the whole record, so the password would be found in whichever field it
  // appeared.
  EXPECT_EQ(actions.dump().find("elevate-secret"), std::string::npos) << "no secret in the record";
  await(bridge->sessionClose(session));
}

TEST_F(CoreBehaviour, TheConnectionManagerCountsItsClients) {
  // The inner call reads the current count and the outer one compares it. Equal counts give no
  // value, meaning there is nothing to refresh.
  EXPECT_EQ(await(bridge->cmCheckClientsLength(await(bridge->cmGetClientsLength()))), std::nullopt);
  // Later checks are relative to this count, so clients that were already there do no harm.
  const uint64_t before = await(bridge->cmGetClientsLength());
  coreControl(core, "cm_add_client", {{"id", 77}, {"peer_id", "123"}, {"name", "n"}, {"authorized", false}});
  EXPECT_NE(await(bridge->cmCheckClientsLength(before)), std::nullopt) << "the counts differ";
  json clients = json::parse(await(bridge->cmGetClientsState()));
  // Looks the client up by id because its position in the list depends on who else is there.
  EXPECT_TRUE(std::any_of(clients.begin(), clients.end(), [](const json& c) { return c["id"] == 77; }));

  // The client was added unauthorized. Accepting it makes it one counted connection in the status
  // read next.
  await(bridge->cmLoginRes(77, true));
  EXPECT_EQ(json::parse(await(bridge->mainGetConnectStatus()))["video_conn_count"], 1);
  await(bridge->cmCloseConnection(77));
  // Closing removes the client from the list as well as from the connection count.
  EXPECT_EQ(await(bridge->cmGetClientsLength()), before);
  EXPECT_EQ(json::parse(await(bridge->mainGetConnectStatus()))["video_conn_count"], 0);
}

TEST_F(CoreBehaviour, ServerSettingsAreCheckedAndReadAsOneObject) {
  // The port is optional but must lie between 1 and 65535 when a colon announces it, so "host:" is
  // an error. An IPv6 address needs brackets to keep its colons apart from the port. An empty
  // setting and a trailing slash are accepted, but a path without a host is not.
  struct Case {
    const char* server;
    // Empty for an address that is accepted.
    const char* reason;
  } cases[] = {{"rs.example.net", ""},
               {"rs.example.net:21116", ""},
               {"10.0.0.1:1", ""},
               {"[::1]:443", ""},
               {"", ""},
               {"relay.example.net/", ""},
               {"/path", "Invalid server address"},
               {"host:0", "Invalid port"},
               {"host:65536", "Invalid port"},
               {"host:", "Invalid port"},
               {"bad host", "Invalid server address"},
               {"-lead.example", "Invalid server address"}};
  for (const auto& c : cases) EXPECT_EQ(await(bridge->mainTestIfValidServer(c.server, false)), c.reason) << c.server;

  await(bridge->mainSetOption("custom-rendezvous-server", "rs.example.net:21116"));
  EXPECT_FALSE(await(bridge->mainIsUsingPublicServer()));
  // With no API server set, the address is derived from the rendezvous server:
  // "rs.example.net:21116" loses its port and gains http.
  EXPECT_EQ(await(bridge->mainGetApiServer()), "http://rs.example.net");
  await(bridge->mainSetOption("api-server", "https://api.example.net/"));
  // An API server set explicitly wins over the derived address. The slash is trimmed only on
  // reading; the option itself keeps it, as the whole-object read below shows.
  EXPECT_EQ(await(bridge->mainGetApiServer()), "https://api.example.net");
  // Set so that its absence from the object below means something.
  await(bridge->mainSetOption("bot", "1:bot-token-secret"));
  const json all = json::parse(await(bridge->mainGetOptions()));
  EXPECT_EQ(all["custom-rendezvous-server"], "rs.example.net:21116");
  EXPECT_EQ(all["api-server"], "https://api.example.net/");
  EXPECT_FALSE(all.contains("bot")) << "secrets stay out of the whole-object read";
  await(bridge->mainSetOption("bot", ""));
  await(bridge->mainSetOption("api-server", ""));
  // With no server of its own configured, the core counts as using the public one again.
  await(bridge->mainSetOption("custom-rendezvous-server", ""));
  EXPECT_TRUE(await(bridge->mainIsUsingPublicServer()));
}

}  // namespace
}  // namespace zr
