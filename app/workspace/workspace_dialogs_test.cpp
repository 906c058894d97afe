// The computer menu's gating and the workspace dialogs (groups, group creation, sharing,
// invitations) over a service client whose replies the test hands out one by one.
#include "workspace/computer_actions.h"
#include "workspace/credentials.h"
#include "workspace/device_groups.h"
#include "workspace/invite_dialog.h"
#include "workspace/share_dialog.h"
#include "workspace/wake_dialog.h"
#include "workspace/wan_ip_dialog.h"
#include "workspace/zantorremote_api.h"

#include "foundation/async/async.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using testing::pumpPosted;
using testing::pumpUntil;

// A service client whose every request waits until the test answers it.
class FakeApi : public ZantorRemoteApi {
public:
  // One recorded request with the completer that will end it. It stays in the list after the
  // answer, so counts and bodies can be checked later.
  struct Call {
    std::string path;
    std::optional<Json> body;
    SharedCompleter<Json> reply;
  };
  FakeApi(Scope& scope, ServiceConfig config)
      : ZantorRemoteApi(scope, config, std::make_shared<MemoryCredentials>(config.sessionPrefix)), scope_(scope) {}
  // The call is recorded before the coroutine first suspends, so it can be found as soon as the
  // caller has started the task. The future is taken out beforehand because calls.back() may be
  // another call by the time this one resumes. An error set on the completer is thrown from the
  // co_await to the dialog's code.
  QCoro::Task<Json> request(std::string path, std::optional<Json> body) override {
    calls.push_back(std::make_shared<Call>(Call{path, body, SharedCompleter<Json>(scope_)}));
    auto future = calls.back()->reply.future();
    Json reply = co_await future;
    co_return reply;
  }
  std::vector<std::shared_ptr<Call>> calls;
  // The first unanswered request to `path`.
  std::shared_ptr<Call> pending(const std::string& path) {
    // Answered calls are skipped, which lets one path be used repeatedly: the list load of
    // /api/admin/groups is answered first, and the later creation on the same path is found next.
    // The path must match exactly, query included.
    for (auto& c : calls)
      if (c->path == path && !c->reply.isCompleted()) return c;
    return nullptr;
  }
  // Waits for the request to appear, so a test may call this before the dialog has sent it. After
  // the reply the event loop is pumped twice, to give work posted during the first round a turn
  // before the caller checks widgets.
  bool answer(const std::string& path, Json reply) {
    if (!pumpUntil([&] { return pending(path) != nullptr; })) {
      ADD_FAILURE() << "no request to " << path;
      return false;
    }
    pending(path)->reply.complete(std::move(reply));
    pumpPosted();
    pumpPosted();
    return true;
  }
  // Unlike answer(), a missing request gives false without recording a test failure, so callers
  // wrap this in ASSERT_TRUE.
  bool fail(const std::string& path, const std::string& message) {
    if (!pumpUntil([&] { return pending(path) != nullptr; })) return false;
    pending(path)->reply.completeError(std::make_exception_ptr(ZantorRemoteError(message)));
    pumpPosted();
    pumpPosted();
    return true;
  }
  // Counts answered and waiting calls alike. Each comparison adds 0 or 1.
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& c : calls) n += c->path == path;
    return n;
  }

private:
  Scope& scope_;
};

// Wraps the dialog's future in a task that startFlow can run. The inner optional is the dialog's
// own result: it is empty when the dialog was closed without one, so tests look at out->value and
// then at the optional inside it.
template <class T>
QCoro::Task<std::optional<T>> resultOf(CoreFuture<std::optional<T>> f) {
  std::optional<T> r = co_await f;
  co_return r;
}

// Gives each test a shown host window with an overlay for the dialogs, a clock moved by hand and
// the fake client. Tests start a dialog as a flow, find its widgets by object name below the host,
// answer its requests, and then wait for the flow to finish.
class Dialogs : public ::testing::Test {
protected:
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<OverlayDialogManager> dialogs;
  std::unique_ptr<FakeApi> api;

  void SetUp() override {
    auto c = std::make_unique<ManualClock>();
    // The plain pointer is kept because the scope takes ownership of the clock on the next line.
    // It may be used until TearDown destroys the scope.
    clock = c.get();
    scope = std::make_unique<WindowScope>(0, std::move(c));
    host = std::make_unique<QWidget>();
    host->resize(900, 700);
    // Qt reports a child as visible only when its ancestors are shown, so the isVisible() checks
    // depend on this.
    host->show();
    dialogs = std::make_unique<OverlayDialogManager>(*scope, *scope);
    auto overlay = std::make_shared<OverlayKeyState>(*scope);
    overlay->mount(host.get());
    dialogs->setOverlayState(overlay);
    ServiceConfig config;
    config.origin = "https://127.0.0.1:1";
    api = std::make_unique<FakeApi>(*scope, config);
  }
  void TearDown() override {
    // The order matters. The dialogs go while the host and the scope still stand; the client holds
    // a reference to the scope and so must go before it. Deferred deletions are run after the host
    // is gone but before the scope object is destroyed.
    dialogs.reset();
    scope->close();
    api.reset();
    host.reset();
    testing::flushDeletes();
    scope.reset();
  }
  // Waits until a widget of that type and name exists below the host, and records a failure if
  // none appears. Hidden widgets are found too, so visibility needs its own check. To test that a
  // widget is absent, use host->findChild directly.
  template <class W>
  W* find(const QString& name) {
    W* w = nullptr;
    pumpUntil([&] {
      w = host->findChild<W*>(name);
      return w != nullptr;
    });
    EXPECT_TRUE(w) << name.toStdString();
    return w;
  }
  // The assertions here end this helper, not the calling test. The pump after the click is needed
  // because the dialogs' action buttons queue their work instead of doing it inside the click.
  void press(const char* name) {
    auto* b = find<QPushButton>(name);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
    pumpPosted();
  }
  // Searches below the named dialog because the error line has the same object name in each
  // workspace dialog.
  QString error(const char* dialog) { return find<QWidget>(dialog)->findChild<QLabel*>("dialogError")->text(); }
};

// --- the menu of one row -------------------------------------------------------------------

Json account(bool remoteEnabled, const char* role, const char* level, std::vector<const char*> caps) {
  // Starts as an object so that an account without capabilities carries {} and not null.
  Json c = Json::object();
  for (const char* k : caps) c[k] = true;
  return {{"remoteEnabled", remoteEnabled}, {"role", role}, {"userLevel", level}, {"capabilities", c}};
}

// Flattens the menu into one string, so a single comparison covers which entries are there, their
// order and their enabled state. A disabled entry reads like "files(off) ", and the trailing blank
// is part of the expected texts.
std::string entries(const std::vector<ComputerMenuEntry>& list) {
  std::string out;
  for (const auto& e : list) out += e.value + (e.enabled ? "" : "(off)") + " ";
  return out;
}

TEST(ComputerMenu, ShowsAndEnablesEachEntryByCapabilityAndState) {
  const Json all = account(true, "admin", "end_user_admin",
                           {"updateHost", "shareComputer", "shareGroup", "renameComputer", "deleteComputer"});
  // The base record; the variants below copy it and change just the fields their case is about.
  const Json pc = {{"platform", "windows"}, {"paused", false}, {"canManageGroups", true},
                   {"fileTransferAvailable", true}, {"hostUpdate", nullptr}};
  struct Case {
    const char* what;
    Json me;
    Json device;
    bool online;
    bool own;
    std::string expected;
  };
  Json paused = pc;
  paused["paused"] = true;
  Json mac = pc;
  mac["platform"] = "mac";
  Json updating = pc;
  updating["hostUpdate"] = {{"phase", "queued"}};
  Json oldHost = pc;
  oldHost["fileTransferAvailable"] = false;
  oldHost["canManageGroups"] = false;
  // Has the delete capability but not the admin role, so "delete" is expected to show disabled
  // rather than vanish. With the level "end_user" the "files" entry is expected to be missing
  // altogether.
  const Json tech = account(true, "technician", "end_user", {"deleteComputer"});
  // Compared with the first row, going offline adds "wake" and turns "files" off. Wake then
  // disappears again for a Mac, for a paused computer, and for an account with remoteEnabled
  // false. That last account has no capabilities, so update, sharing, rename and delete are gone
  // as well, while "wan-ip" and "groups" remain.
  const std::vector<Case> cases = {
      {"online, everything allowed", all, pc, true, false,
       "wan-ip update share-computer share-group groups files rename delete "},
      {"offline Windows may wake", all, pc, false, false,
       "wan-ip wake update share-computer share-group groups files(off) rename delete "},
      {"offline Mac does not wake", all, mac, false, false,
       "wan-ip update share-computer share-group groups files(off) rename delete "},
      {"paused does not wake", all, paused, false, false,
       "wan-ip update share-computer share-group groups files(off) rename delete "},
      {"the account may not connect", account(false, "admin", "x", {}), pc, false, false, "wan-ip groups files(off) "},
      {"this computer", all, pc, true, true, "wan-ip update share-computer share-group groups files(off) rename delete "},
      {"under a Host update", all, updating, true, false,
       "wan-ip update share-computer share-group groups files(off) rename delete "},
      {"an old Host", all, oldHost, true, false, "wan-ip update share-computer share-group files(off) rename delete "},
      {"an end user sees no transfer; delete needs the admin role", tech, pc, true, false, "wan-ip groups delete(off) "},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(computerMenuEntries(c.me, c.device, c.online, c.own)), c.expected) << c.what;
  // Index 4 is the "files" entry: wan-ip 0, update 1, share-computer 2, share-group 3, and no
  // "groups" entry because canManageGroups is false here.
  EXPECT_EQ(computerMenuEntries(all, oldHost, true, false)[4].text, "Transfer File (update Host first)");
  EXPECT_FALSE(computerAllowed(all, updating, false));
  EXPECT_FALSE(computerAllowed(all, pc, true));
  EXPECT_TRUE(computerAllowed(all, pc, false));
}

// --- "Manage groups" ---------------------------------------------------------------------------

TEST_F(Dialogs, GroupIdsAreSentInTheOrderChosenAndTheOnlyGroupStays) {
  std::vector<Json> saved;
  DeviceGroupsArgs args;
  args.computer = "Reception desk";
  args.groups = Json::parse(R"([{"id":"a","name":"A","selected":false},{"id":"b","name":"B","selected":true},
                                {"id":"c","name":"C","selected":true}])");
  // The lambda with the capture is not a coroutine itself. It stores the ids at once and returns a
  // task made by an inner lambda without captures, because a coroutine does not keep its lambda's
  // captures alive and could outlive them.
  args.save = [&saved](Json ids) -> QCoro::Task<> {
    saved.push_back(ids);
    return []() -> QCoro::Task<> { co_return; }();
  };
  auto out = testing::startFlow(*scope, resultOf(showDeviceGroups(*dialogs, *scope, args)));
  // Uses findChild directly, since find() would wait and then record the missing button as a
  // failure.
  EXPECT_FALSE(host->findChild<QPushButton*>("groupsAdd")) << "no creation without the operation";
  // The choice starts as b, c. Unticking b leaves c, ticking a gives c, a, and ticking b again
  // puts it at the end: c, a, b. A result in list order would be a, b, c, so the expected text
  // tells the two apart.
  find<QCheckBox>("group-b")->setChecked(false);
  find<QCheckBox>("group-a")->setChecked(true);
  pumpPosted();
  find<QCheckBox>("group-b")->setChecked(true);
  pumpPosted();
  press("groupsConfirm");
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].dump(), R"(["c","a","b"])");
  EXPECT_EQ(out->value->value_or(false), true);
  // Deletes the closed dialog's widgets now, because the second dialog has a "group-a" box too and
  // a lookup by name could return the old one.
  testing::flushDeletes();

  DeviceGroupsArgs one;
  one.computer = "Old laptop";
  one.groups = Json::parse(R"([{"id":"a","name":"A","selected":true}])");
  one.save = args.save;
  int created = 0;
  one.createGroup = [&created]() -> QCoro::Task<std::optional<Json>> {
    ++created;
    return []() -> QCoro::Task<std::optional<Json>> {
      co_return Json::parse(R"({"id":"n","name":"New","selected":true})");
    }();
  };
  auto second = testing::startFlow(*scope, resultOf(showDeviceGroups(*dialogs, *scope, one)));
  pumpUntil([&] { return host->findChild<QCheckBox*>("group-a") && host->findChild<QCheckBox*>("group-a")->isVisible(); });
  EXPECT_FALSE(find<QCheckBox>("group-a")->isEnabled()) << "a computer's only group cannot be removed";
  press("groupsAdd");
  ASSERT_TRUE(pumpUntil([&] { return host->findChild<QCheckBox*>("group-n") != nullptr; }));
  // The created group arrives with selected true. The computer now has two chosen groups, so the
  // box of the first one may be released.
  pumpPosted();
  EXPECT_TRUE(find<QCheckBox>("group-a")->isEnabled());
  find<QCheckBox>("group-a")->setChecked(false);
  pumpPosted();
  // setChecked works whether or not the box is enabled, so the test reaches the empty choice in
  // either case. There the note appears and Confirm goes off.
  find<QCheckBox>("group-n")->setChecked(false);
  pumpPosted();
  EXPECT_TRUE(find<QLabel>("groupsNone")->isVisible());
  EXPECT_FALSE(find<QPushButton>("groupsConfirm")->isEnabled());
  find<QPushButton>("groupsCancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return second->done(); }));
  // Cancelling ends the flow without a result, unlike the confirmed dialog above, which answers
  // true.
  EXPECT_FALSE(second->value->has_value());
  EXPECT_EQ(created, 1);
}

TEST_F(Dialogs, AFailedSaveShowsTheServiceMessageAndKeepsTheDialog) {
  DeviceGroupsArgs args;
  args.computer = "PC";
  args.groups = Json::parse(R"([{"id":"a","name":"A","selected":true},{"id":"b","name":"B","selected":false}])");
  FakeApi* fake = api.get();
  // The client and the ids are passed to the inner coroutine as parameters, which are copied into
  // its frame. They therefore stay valid while it waits for the reply, even if this lambda and its
  // captures are gone.
  args.save = [fake](Json ids) -> QCoro::Task<> {
    return [](FakeApi* f, Json chosen) -> QCoro::Task<> {
      Json body = Json::object();
      body["groupIds"] = std::move(chosen);
      std::optional<Json> sent = std::move(body);
      co_await f->request("/api/devices/d/groups", std::move(sent));
    }(fake, std::move(ids));
  };
  auto out = testing::startFlow(*scope, resultOf(showDeviceGroups(*dialogs, *scope, args)));
  press("groupsConfirm");
  ASSERT_TRUE(pumpUntil([&] { return fake->pending("/api/devices/d/groups") != nullptr; }));
  EXPECT_EQ(find<QPushButton>("groupsConfirm")->text(), kSavingLabel);
  EXPECT_FALSE(find<QPushButton>("groupsCancel")->isEnabled());
  ASSERT_TRUE(fake->fail("/api/devices/d/groups", "That group is locked."));
  ASSERT_TRUE(pumpUntil([&] { return error("deviceGroups") == "That group is locked."; }));
  EXPECT_FALSE(out->done());
  // The label going back from the saving text shows that the dialog has left its busy state and
  // can be tried again.
  EXPECT_EQ(find<QPushButton>("groupsConfirm")->text(), "Confirm");
}

// --- "Add Group" -----------------------------------------------------------------------------

const char* kUsers = R"({"users":[{"id":"u1","name":"Ada","email":"ada@example.test"},
                                   {"id":"u2","name":"Bob","email":"BOB@example.test"}]})";
// The order matters to the copy test: it picks index 1 in the combo box and expects "g2".
const char* kGroups = R"({"groups":[{"id":"g1","name":"Front"},{"id":"g2","name":"Back"}]})";

TEST_F(Dialogs, AGroupIsCreatedWithItsNameTrimmedAndItsKeysInOrder) {
  auto out = testing::startFlow(*scope, resultOf(showCreateGroup(*dialogs, *scope, *api, "dev-1", "Reception desk")));
  // Neither request has been answered yet, so a dialog that asked for the second list only after
  // receiving the first would not get past this wait.
  ASSERT_TRUE(pumpUntil([&] { return api->count("/api/admin/sharing/users") && api->count("/api/admin/groups"); }))
      << "both lists are asked for at once";
  EXPECT_FALSE(find<QPushButton>("createGroupSave")->isEnabled());
  // The groups are answered before the users, the reverse of the copy test below, so the dialog
  // may not rely on which list comes first. Save has to stay off until both are there.
  ASSERT_TRUE(api->answer("/api/admin/groups", Json::parse(kGroups)));
  ASSERT_TRUE(api->answer("/api/admin/sharing/users", Json::parse(kUsers)));
  ASSERT_TRUE(pumpUntil([&] { return find<QPushButton>("createGroupSave")->isEnabled(); }));
  find<QLineEdit>("createGroupName")->setText("   ");
  press("createGroupSave");
  EXPECT_EQ(error("createGroup"), "Enter a group name and choose its users or a group to copy.");
  find<QLineEdit>("createGroupName")->setText("  Night shift ");
  // Bob is ticked first and then filtered out of sight by the search for "ADA", which matches
  // without regard to case. Ada is ticked second and hidden in turn by "NOBODY". The ids sent
  // later are u2, u1, so filtering must not drop a choice and the order is that of ticking.
  find<QCheckBox>("user-u2")->setChecked(true);
  find<QLineEdit>("createGroupSearch")->setText("ADA");
  pumpPosted();
  find<QCheckBox>("user-u1")->setChecked(true);
  find<QLineEdit>("createGroupSearch")->setText("NOBODY");
  pumpPosted();
  // Accepts both ways of filtering: the box may be removed or merely hidden.
  EXPECT_FALSE(host->findChild<QCheckBox*>("user-u1") && host->findChild<QCheckBox*>("user-u1")->isVisible());
  // Inherit mode without a group is refused; back to picking, the picked users are sent.
  find<QRadioButton>("createGroupInherit")->setChecked(true);
  press("createGroupSave");
  EXPECT_EQ(error("createGroup"), "Enter a group name and choose its users or a group to copy.");
  find<QRadioButton>("createGroupPick")->setChecked(true);
  press("createGroupSave");
  // The list load and the creation use the same path, so the creation is the second request to it.
  ASSERT_TRUE(pumpUntil([&] { return api->count("/api/admin/groups") == 2; }));
  // ordered_json writes keys in the order they were added, so comparing the dumped text also fixes
  // the order of the keys. The blanks around the typed name are gone.
  EXPECT_EQ(api->calls.back()->body->dump(), R"({"name":"Night shift","deviceIds":["dev-1"],"userIds":["u2","u1"]})");
  EXPECT_EQ(find<QPushButton>("createGroupSave")->text(), kSavingLabel);
  // Clicked directly because press() insists on an enabled button, and during a save this one may
  // be disabled.
  find<QPushButton>("createGroupCancel")->click();
  pumpPosted();
  EXPECT_FALSE(out->done()) << "no closing while saving";
  // The reply carries nothing but the id. The name in the expected result comes from the trimmed
  // input, and the dialog adds selected true so that the caller can list the group as chosen.
  ASSERT_TRUE(api->answer("/api/admin/groups", Json{{"id", "g9"}}));
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(out->value->value().dump(), R"({"id":"g9","name":"Night shift","selected":true})");
}

TEST_F(Dialogs, AGroupCopiesTheUsersOfAnotherAndAFailedListLeavesSaveOff) {
  auto out = testing::startFlow(*scope, resultOf(showCreateGroup(*dialogs, *scope, *api, "dev-1", "PC")));
  ASSERT_TRUE(api->answer("/api/admin/sharing/users", Json::parse(kUsers)));
  ASSERT_TRUE(api->answer("/api/admin/groups", Json::parse(kGroups)));
  find<QLineEdit>("createGroupName")->setText("Copy");
  find<QRadioButton>("createGroupInherit")->setChecked(true);
  auto* from = find<QComboBox>("createGroupFrom");
  from->setCurrentIndex(1);
  // Setting the index from code does not emit `activated`, which Qt sends only for a user's
  // choice, so the test emits it itself.
  emit from->activated(1);
  press("createGroupSave");
  ASSERT_TRUE(pumpUntil([&] { return api->count("/api/admin/groups") == 2; }));
  EXPECT_EQ(api->calls.back()->body->dump(), R"({"name":"Copy","deviceIds":["dev-1"],"inheritGroupId":"g2"})");
  ASSERT_TRUE(api->fail("/api/admin/groups", "A group with that name already exists."));
  EXPECT_EQ(error("createGroup"), "A group with that name already exists.");
  EXPECT_FALSE(out->done());
  // A failed save leaves the dialog open, so it has to be dismissed for the flow to end. The
  // deletions flushed below keep the next dialog's lookups from meeting this one's widgets.
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  testing::flushDeletes();

  auto again = testing::startFlow(*scope, resultOf(showCreateGroup(*dialogs, *scope, *api, "dev-1", "PC")));
  ASSERT_TRUE(api->fail("/api/admin/sharing/users", "Sign in with an Admin account."));
  ASSERT_TRUE(api->answer("/api/admin/groups", Json::parse(kGroups)));
  // The groups arrive after the users have failed. That later success must neither clear the
  // message nor enable Save, since one of the two lists is still missing.
  EXPECT_EQ(error("createGroup"), "Sign in with an Admin account.");
  EXPECT_FALSE(find<QPushButton>("createGroupSave")->isEnabled());
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return again->done(); }));
}

// --- sharing -------------------------------------------------------------------------------------

TEST_F(Dialogs, AWholeGroupShareSendsTheConfirmationAsReceived) {
  auto out = testing::startFlow(*scope, resultOf(showShareDialog(*dialogs, *scope, *api, "dev 1", true)));
  ASSERT_TRUE(api->answer("/api/sharing/computers/dev 1",
                          Json::parse(R"({"computer":{"name":"Desk","pcName":"PC-1"},
                                          "groups":[{"id":"g 1/x","name":"Front","count":3,"revision":{"v":7}}]})")));
  // The only group is chosen at once and its recipients asked for, the id form-encoded.
  const std::string users = "/api/sharing/users?kind=group&targetId=g+1%2Fx";
  ASSERT_TRUE(api->answer(users, Json::parse(R"({"canSelectExisting":true,"users":[
      {"id":"u1","name":"Ada","email":"ada@example.test"},{"id":"u2","name":"Bob","email":"bob@example.test"}]})")));
  // The group's name and its count of 3 both come from the answer about the computer, so the
  // warning describes the same values that are sent back as confirmation below.
  EXPECT_NE(find<QLabel>("shareWarning")->text().indexOf("ENTIRE GROUP \"Front\" containing 3 computers"), -1);
  EXPECT_FALSE(find<QPushButton>("shareSave")->isEnabled()) << "not before the box is ticked";
  // Ticking the box is enough to enable the button. A missing recipient is found on pressing it,
  // and is reported in the error line.
  find<QCheckBox>("shareUnderstand")->setChecked(true);
  EXPECT_EQ(find<QPushButton>("shareSave")->text(), "Share Group");
  press("shareSave");
  EXPECT_EQ(error("shareDialog"), "Select a user.");
  // click() raises `clicked` as a user's press does; setChecked would raise just `toggled`.
  find<QRadioButton>("share-user-u2")->click();
  press("shareSave");
  ASSERT_TRUE(pumpUntil([&] { return api->pending("/api/shares") != nullptr; }));
  // The revision is an object here and a plain number in the next test. It has to travel back
  // exactly as it came, so the dialog may not assume a type for it. The id stands unencoded in the
  // body, although the query above needed it encoded.
  EXPECT_EQ(api->pending("/api/shares")->body->dump(),
            R"({"kind":"group","targetId":"g 1/x","confirmation":{"name":"Front","count":3,"revision":{"v":7}},"userId":"u2"})");
  ASSERT_TRUE(api->answer("/api/shares", Json{{"ok", true}}));
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(out->value->value_or(false), true);
}

TEST_F(Dialogs, AnEarlierGroupsRecipientsArriveLateAndAreIgnored) {
  auto out = testing::startFlow(*scope, resultOf(showShareDialog(*dialogs, *scope, *api, "dev-1", true)));
  ASSERT_TRUE(api->answer("/api/sharing/computers/dev-1",
                          Json::parse(R"({"computer":{"name":"Desk","pcName":"PC-1"},
                                          "groups":[{"id":"a","name":"A","count":1,"revision":1},
                                                    {"id":"b","name":"B","count":2,"revision":1}]})")));
  // With a single group the recipients are requested at once, as in the test above. With two, the
  // dialog has to wait for a choice.
  EXPECT_EQ(api->count("/api/sharing/users?kind=group&targetId=a"), 0) << "no group is chosen among several";
  auto* choice = find<QComboBox>("shareGroup");
  choice->setCurrentIndex(0);
  emit choice->activated(0);
  choice->setCurrentIndex(1);
  emit choice->activated(1);
  // Both requests are open at this point, a's from the first choice and b's from the second. B is
  // answered first and a last, so a dialog that simply showed the latest reply would end up
  // offering a's user for group b.
  ASSERT_TRUE(api->answer("/api/sharing/users?kind=group&targetId=b",
                          Json::parse(R"({"canSelectExisting":true,"users":[{"id":"ub","name":"B user","email":"b@x.test"}]})")));
  ASSERT_TRUE(api->answer("/api/sharing/users?kind=group&targetId=a",
                          Json::parse(R"({"canSelectExisting":true,"users":[{"id":"ua","name":"A user","email":"a@x.test"}]})")));
  EXPECT_TRUE(host->findChild<QRadioButton*>("share-user-ub"));
  EXPECT_FALSE(host->findChild<QRadioButton*>("share-user-ua"));
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
}

TEST_F(Dialogs, ANewUserIsCheckedThenInvitedAndTheLinkShown) {
  auto out = testing::startFlow(*scope, resultOf(showShareDialog(*dialogs, *scope, *api, "dev-1", false)));
  ASSERT_TRUE(api->answer("/api/sharing/computers/dev-1",
                          Json::parse(R"({"computer":{"name":"Desk","pcName":"PC-1"},"groups":[]})")));
  // The value is the string "yes", not the boolean true, and the dialog must take it as a no. It
  // then offers just the form for a new user, which is why the button reads "Send invitation".
  ASSERT_TRUE(api->answer("/api/sharing/users?kind=computer&targetId=dev-1", Json{{"canSelectExisting", "yes"}}));
  EXPECT_EQ(find<QLabel>("shareComputer")->text(), "Share Desk (PC-1) with one user.");
  EXPECT_TRUE(find<QLabel>("shareCreateOnly")->isVisible());
  EXPECT_EQ(find<QPushButton>("shareSave")->text(), "Send invitation");
  struct Case {
    const char* name;
    const char* email;
    const char* nameError;
    const char* emailError;
  };
  // The first row has a valid address and a blank name; the others have a good name and a bad
  // address: no dot after the @, a blank inside, two @ signs. The empty expectations also prove
  // that an error from the previous round is cleared when its field is in order.
  const Case cases[] = {{"   ", "a@b.c", "Enter a name.", ""},
                        {"Eve", "a@b", "", "Enter a valid email address."},
                        {"Eve", "a b@c.d", "", "Enter a valid email address."},
                        {"Eve", "a@@c.d", "", "Enter a valid email address."}};
  for (const Case& c : cases) {
    find<QLineEdit>("shareName")->setText(c.name);
    find<QLineEdit>("shareEmail")->setText(c.email);
    press("shareSave");
    EXPECT_EQ(find<QLabel>("shareNameError")->text(), c.nameError) << c.email;
    EXPECT_EQ(find<QLabel>("shareEmailError")->text(), c.emailError) << c.email;
  }
  // None of the four refused inputs may have reached the service.
  EXPECT_EQ(api->count("/api/shares"), 0);
  // The blanks around both values must be gone from the request body and from the message shown
  // later.
  find<QLineEdit>("shareName")->setText(" Eve ");
  find<QLineEdit>("shareEmail")->setText(" eve@mail.example.test ");
  press("shareSave");
  ASSERT_TRUE(pumpUntil([&] { return api->pending("/api/shares") != nullptr; }));
  EXPECT_EQ(api->pending("/api/shares")->body->dump(),
            R"({"kind":"computer","targetId":"dev-1","newUser":{"name":"Eve","email":"eve@mail.example.test"}})");
  ASSERT_TRUE(api->answer("/api/shares", Json{{"setupUrl", "https://x.test/set/abc"}, {"invitationEmail", {{"status", "sent"}}}}));
  // A reply with a setup link does not close the dialog. It turns into a page showing the link,
  // and the flow finishes with true once that page is left.
  EXPECT_EQ(find<QLabel>("dialogTitle")->text(), "Invitation created");
  EXPECT_EQ(find<QLabel>("shareSent")->text(), "The password invitation was emailed to eve@mail.example.test.");
  EXPECT_EQ(find<QPlainTextEdit>("shareLink")->toPlainText(), "https://x.test/set/abc");
  EXPECT_FALSE(find<QPushButton>("shareSave")->isVisible());
  EXPECT_FALSE(out->done());
  press("shareCancel");  // "Done"
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(out->value->value_or(false), true);
}

TEST(ShareForm, EncodesQueryValuesAndChecksAddresses) {
  // A blank becomes + and the slash %2F, while ~ . _ - stay as they are. The last character is two
  // bytes in UTF-8, and each is escaped by itself: %C3%A9.
  EXPECT_EQ(formQueryValue("a b/c~d.e_f-g\xc3\xa9"), "a+b%2Fc~d.e_f-g%C3%A9");
  // Blanks around the address are ignored and more than one dot after the @ is fine.
  EXPECT_TRUE(shareEmailValid(" a@b.c.d "));
  EXPECT_FALSE(shareEmailValid("a@b"));
}

// --- invitations ---------------------------------------------------------------------------------

TEST(InviteDate, WritesMinutesInTheGivenZone) {
  // The number counts milliseconds since 1970. It lies 32,700 seconds after midnight of 1 January
  // 2026 in UTC, which is 9 hours and 5 minutes. Two hours further east the same moment reads
  // 11:05.
  const QTimeZone utc = QTimeZone::utc();
  const QTimeZone plusTwo(2 * 3600);
  EXPECT_EQ(inviteDate(Json(1767258300000LL), utc), "2026-01-01 09:05");
  EXPECT_EQ(inviteDate(Json(1767258300999.9), utc), "2026-01-01 09:05") << "the fraction is cut off";
  EXPECT_EQ(inviteDate(Json(1767258300000LL), plusTwo), "2026-01-01 11:05");
  // Zero is a real date and must not be taken for a missing one. The dash is for values that are
  // not numbers, such as a string or null, and for numbers too large to be a date.
  EXPECT_EQ(inviteDate(Json(0), utc), "1970-01-01 00:00");
  EXPECT_EQ(inviteDate(Json("1767258300000"), utc), "\u2014");
  EXPECT_EQ(inviteDate(Json(), utc), "\u2014");
  EXPECT_EQ(inviteDate(Json(1e300), utc), "\u2014");
}

TEST_F(Dialogs, AnInvitationTakesTheZantorGroupAndDaysFromOneToThirty) {
  auto out = testing::startFlow(*scope, resultOf(showInviteDialog(*dialogs, *scope, *api)));
  ASSERT_TRUE(api->answer("/api/groups", Json::parse(R"({"groups":[{"id":"g1","name":"Front"},{"id":"g2","name":"Zantor"}]})")));
  // The named group is second in the list, so the preselection cannot come from simply taking the
  // first entry.
  EXPECT_EQ(find<QComboBox>("inviteGroup")->currentText(), "Zantor");
  // 0 and 31 lie just outside the range. setText puts them in even where typing would be
  // restricted, so it is the check on pressing the button that is tested here.
  for (const char* days : {"", "0", "31", "99"}) {
    find<QLineEdit>("inviteDays")->setText(days);
    press("inviteCreate");
    EXPECT_EQ(error("inviteDialog"), "Enter a whole number from 1 to 30 days.") << days;
  }
  EXPECT_EQ(api->count("/api/host-invites"), 0);
  find<QLineEdit>("inviteDays")->clear();
  // Key events pass through the field's input restriction, unlike setText, so the letters are
  // dropped and the digit stays.
  QTest::keyClicks(find<QLineEdit>("inviteDays"), "a1b");
  EXPECT_EQ(find<QLineEdit>("inviteDays")->text(), "1") << "only digits can be typed";
  find<QLineEdit>("inviteDays")->clear();
  find<QLineEdit>("inviteDays")->setText("07");
  press("inviteCreate");
  ASSERT_TRUE(pumpUntil([&] { return api->pending("/api/host-invites") != nullptr; }));
  // "07" is read as a decimal number and sent as the number 7, neither as text nor with its
  // leading zero.
  EXPECT_EQ(api->pending("/api/host-invites")->body->dump(), R"({"groupId":"g2","validDays":7})");
  EXPECT_EQ(find<QPushButton>("inviteCreate")->text(), "Creating\u2026");
  ASSERT_TRUE(api->answer("/api/host-invites",
                          Json::parse(R"({"id":"i1","url":"https://x.test/invite/1","groupName":"Zantor","status":"pending"})")));
  // The reply above has no expiry time, so the date is written as a dash.
  EXPECT_EQ(find<QLabel>("inviteExpires")->text(), "One installation \u00b7 Expires \u2014");
  EXPECT_EQ(find<QLabel>("inviteCreatedGroup")->text(), "Group: Zantor");
  press("inviteOk");
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(out->value->value_or(false), true);
}

TEST_F(Dialogs, AnInvitationNeedsAGroup) {
  auto out = testing::startFlow(*scope, resultOf(showInviteDialog(*dialogs, *scope, *api)));
  ASSERT_TRUE(api->answer("/api/groups", Json{{"groups", Json::array()}}));
  // An empty list is a successful reply, yet the dialog treats it as an error of its own: it keeps
  // the form visible but leaves creation disabled.
  EXPECT_EQ(error("inviteDialog"), "Your account needs access to a group before creating an invitation.");
  EXPECT_FALSE(find<QPushButton>("inviteCreate")->isEnabled());
  EXPECT_TRUE(find<QLineEdit>("inviteDays")->isVisible());
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  testing::flushDeletes();
  auto one = testing::startFlow(*scope, resultOf(showInviteDialog(*dialogs, *scope, *api)));
  ASSERT_TRUE(api->answer("/api/groups", Json::parse(R"({"groups":[{"id":"g1","name":"Front"}]})")));
  EXPECT_EQ(find<QLabel>("inviteOneGroup")->text(), "Group: Front");
  // With one group there is nothing to choose, so a label takes the combo box's place. The box
  // still exists but is hidden, which is why find() succeeds here.
  EXPECT_FALSE(find<QComboBox>("inviteGroup")->isVisible());
  EXPECT_TRUE(find<QPushButton>("inviteCreate")->isEnabled());
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return one->done(); }));
}

TEST_F(Dialogs, TheHistoryShowsEachStateAndReloadsAfterARevoke) {
  // The history is an ordinary widget and not an overlay dialog. The host is its parent and
  // deletes it in TearDown.
  auto* history = new ZantorRemoteInviteHistory(*scope, *api, *dialogs, host.get());
  history->show();
  // The rows cover an open invitation, an installed one without a computer name, and one with an
  // unknown status. The unknown one is expected to read "Not yet installed" but to offer no Revoke
  // button, and the nameless one to say "Computer".
  const Json list = Json::parse(R"({"invites":[
      {"id":"p","url":"https://x.test/p","groupName":"Front","status":"pending","createdAt":0,"expiresAt":0},
      {"id":"i","url":"https://x.test/i","groupName":"Back","status":"installed","installedAt":0},
      {"id":"w","url":"https://x.test/w","groupName":"Lab","status":"weird"}]})");
  ASSERT_TRUE(api->answer("/api/host-invites", list));
  // Looks the row up again at each call, because a reload may replace the row widgets and a kept
  // pointer could then be stale.
  auto row = [&](const char* id) { return history->findChild<QWidget*>(QString("invite-") + id); };
  ASSERT_TRUE(row("p") && row("i") && row("w"));
  EXPECT_EQ(row("w")->findChild<QLabel*>("inviteHead")->text(), "Lab \u00b7 Not yet installed");
  EXPECT_FALSE(row("w")->findChild<QPushButton*>("inviteRevoke"));
  EXPECT_TRUE(row("i")->findChild<QLabel*>("inviteInstalled")->text().startsWith("Computer \u00b7 "));
  row("p")->findChild<QPushButton*>("inviteRevoke")->click();
  ASSERT_TRUE(pumpUntil([&] { return api->pending("/api/host-invites/p/revoke") != nullptr; }));
  // The request carries an empty object rather than no body at all.
  EXPECT_EQ(api->pending("/api/host-invites/p/revoke")->body->dump(), "{}");
  ASSERT_TRUE(api->answer("/api/host-invites/p/revoke", Json{{"ok", true}}));
  Json after = list;
  after["invites"][0]["status"] = "revoked";
  // This is the second load, started by the successful revoke and not by the test. The dialog must
  // take the new state from it.
  ASSERT_TRUE(api->answer("/api/host-invites", after));
  ASSERT_TRUE(pumpUntil([&] { return !history->busy() && row("p"); }));
  EXPECT_EQ(row("p")->findChild<QLabel*>("inviteHead")->text(), "Front \u00b7 Revoked");
  EXPECT_FALSE(row("p")->findChild<QPushButton*>("inviteRevoke"));
  // A failed revoke keeps the list as it was.
  after["invites"][0]["status"] = "pending";
  history->findChild<QPushButton*>("inviteHistoryRefresh")->click();
  ASSERT_TRUE(api->answer("/api/host-invites", after));
  ASSERT_TRUE(pumpUntil([&] { return !history->busy() && row("p") && row("p")->findChild<QPushButton*>("inviteRevoke"); }));
  row("p")->findChild<QPushButton*>("inviteRevoke")->click();
  ASSERT_TRUE(api->fail("/api/host-invites/p/revoke", "That link can no longer be revoked."));
  ASSERT_TRUE(pumpUntil([&] { return !history->busy(); }));
  EXPECT_EQ(history->errorText(), "That link can no longer be revoked.");
  // Three loads in total: the first one, the reload after the successful revoke, and the refresh.
  // The failed revoke adds none.
  EXPECT_EQ(api->count("/api/host-invites"), 3);
}

// --- the public address ------------------------------------------------------------------------

TEST_F(Dialogs, ThePublicAddressIsAskedForOnceAndShownWithItsState) {
  struct Case {
    const char* what;
    std::optional<Json> reply;  // none: the request fails
    const char* message;
    bool address;
    bool offline;
    bool reported;
  };
  // Online counts only when the reply says true, so the second case is marked offline because the
  // key is missing. The third has a report time, but without an address that time is not shown. In
  // the last the service's own text "Not signed in." is replaced by a general message.
  const Case cases[] = {
      {"online and reported", Json::parse(R"({"ip":"203.0.113.7","online":true,"observedAt":0})"), "", true, false, true},
      {"online absent: offline", Json::parse(R"({"ip":"203.0.113.7"})"), "", true, true, false},
      {"no address", Json::parse(R"({"ip":"","online":true,"observedAt":0})"),
       "No WAN IP is recorded yet. It will appear after this computer checks in with ZantorRemote.", false, false, false},
      {"a service error", std::nullopt, "The WAN IP could not be retrieved. Close this dialog and try again.", false,
       false, false},
  };
  for (const Case& c : cases) {
    FakeApi* fake = api.get();
    ZantorRemoteWanIp::Load load = [fake] { return fake->request("/api/devices/d/wan-ip", std::nullopt); };
    auto out = testing::startFlow(*scope, resultOf(showWanIp(*dialogs, *scope, "Desk", load)));
    ASSERT_TRUE(pumpUntil([&] { return host->findChild<QWidget*>("wanIp") != nullptr; }));
    if (c.reply) ASSERT_TRUE(api->answer("/api/devices/d/wan-ip", *c.reply));
    else ASSERT_TRUE(api->fail("/api/devices/d/wan-ip", "Not signed in."));
    EXPECT_EQ(find<QLabel>("wanIpMessage")->text(), c.message) << c.what;
    EXPECT_EQ(find<QLabel>("wanIpAddress")->isVisible(), c.address) << c.what;
    EXPECT_EQ(find<QLabel>("wanIpOffline")->isVisible(), c.offline) << c.what;
    EXPECT_EQ(find<QLabel>("wanIpReported")->isVisible(), c.reported) << c.what;
    press("wanIpOk");
    ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
    // The next round opens a dialog with the same widget names, so this one has to be deleted
    // first.
    testing::flushDeletes();
  }
  // The client is shared by the four rounds, so the count adds up to one load for each.
  EXPECT_EQ(api->count("/api/devices/d/wan-ip"), 4) << "one request per dialog";
  // US English: abbreviated weekday and month, the day, no year; hour and minute with AM or PM.
  const QString at = wanIpReportedAt(Json(1766025000000.7), QLocale(QLocale::English, QLocale::UnitedStates),
                                     QTimeZone::utc());
  // The moment is 18 December 2025, 02:30 UTC. Start and end are checked separately because the
  // blank before AM differs between versions of the locale data: it may be an ordinary or a narrow
  // no-break space.
  EXPECT_TRUE(at.startsWith("Thu, Dec 18 2:30")) << at.toStdString();
  EXPECT_TRUE(at.endsWith("AM")) << at.toStdString();
  // A number in quotes is not a number, so no time is shown for it.
  EXPECT_EQ(wanIpReportedAt(Json("0")), "");
  // Other languages keep their own order and words; the year goes with what belongs to it.
  const std::pair<QLocale, const char*> media[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "ddd, MMM d"},
      {QLocale(QLocale::German, QLocale::Germany), "ddd, d. MMM"},
      {QLocale(QLocale::French, QLocale::France), "ddd d MMM"},
      {QLocale(QLocale::Spanish, QLocale::Spain), "ddd, d 'de' MMM"},
      {QLocale(QLocale::Japanese, QLocale::Japan), "M月d日ddd"},
  };
  // Removing the year takes its companions along: the second "de" in Spanish and the year sign in
  // Japanese. The dot after the German day belongs to the day and stays.
  for (const auto& [locale, form] : media)
    EXPECT_EQ(mediumDateWithoutYear(locale), QString::fromUtf8(form))
        << locale.name().toStdString() << " from " << locale.dateFormat(QLocale::LongFormat).toStdString();
  const QString de = wanIpReportedAt(Json(1766025000000), QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc());
  // The German form uses the 24-hour clock, so nothing follows the minutes, and the locale's
  // abbreviations bring their own dots.
  EXPECT_EQ(de, QString::fromUtf8("Do., 18. Dez. 02:30")) << de.toStdString();
}

// --- wake-up -----------------------------------------------------------------------------------

TEST(Wake, PortsAndDeliveryLabels) {
  // 7 and 9 are allowed singly; otherwise the range is 1024 to 65535, tested at both ends and just
  // outside them. The whole text must be digits, so a trailing blank is refused too.
  for (const char* ok : {"7", "9", "1024", "65535"}) EXPECT_TRUE(wakePortValid(ok)) << ok;
  for (const char* bad : {"8", "1023", "65536", "", "x9", "9 "}) EXPECT_FALSE(wakePortValid(bad)) << bad;
  // "lost" is not a known status, and it gets the same label as null. New statuses from the
  // service therefore read as still waiting.
  const std::pair<Json, const char*> labels[] = {
      {"queued", "Waiting for Host"},          {"sending", "Sending"},
      {"sent", "Packets sent"},                {"failed", "No packets confirmed sent"},
      {"cancelled", "Access or connection changed"}, {"not_sent", "Host did not collect request"},
      {"rate_limited", "Too many recent attempts"},  {"lost", "Waiting for result"},
      {Json(), "Waiting for result"}};
  for (const auto& [status, label] : labels) EXPECT_EQ(wakeDeliveryLabel(status), label) << status.dump();
}

const char* kWakeOptions = "/api/devices/d/wake/options";
// The first path is asked when the dialog opens and again at each poll; this one receives the
// attempts.
const char* kWakeAttempts = "/api/devices/d/wake/attempts";

TEST_F(Dialogs, AnAttemptsReportOutranksAnOlderPollAndThePortFollowsReportsUntilTyped) {
  auto out = testing::startFlow(*scope, resultOf(showWake(*dialogs, *scope, *api, Json{{"id", "d"}, {"siteName", "PC"}})));
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":false,"remote":{"port":40000},
      "sameLan":{"ready":true,"helpers":[{"id":"h","name":"Desk","version":"0.2.90","eligible":true}]}})")));
  auto* port = find<QLineEdit>("wake-router-port");
  auto* helper = find<QPushButton>("wake-attempt-helper");
  auto* router = find<QPushButton>("wake-attempt-router");
  EXPECT_EQ(port->text(), "40000");
  EXPECT_TRUE(helper->isEnabled());
  EXPECT_TRUE(router->isEnabled());
  // A poll is under way when the attempt starts; it answers last.
  clock->advance(kWakePoll);
  ASSERT_TRUE(pumpUntil([&] { return api->pending(kWakeOptions) != nullptr; }));
  router->click();
  ASSERT_TRUE(pumpUntil([&] { return api->pending(kWakeAttempts) != nullptr; }));
  // The port is sent as a number, although it comes from a text field.
  EXPECT_EQ(api->pending(kWakeAttempts)->body->dump(), R"({"method":"router","port":40000})");
  EXPECT_EQ(router->text(), "Sending\u2026");
  EXPECT_FALSE(helper->isEnabled()) << "one attempt at a time";
  EXPECT_EQ(helper->text(), "Attempt Wake");
  EXPECT_FALSE(port->isEnabled());
  ASSERT_TRUE(api->answer(kWakeAttempts, Json::parse(R"({"online":false,"remote":{"port":40000},
      "requests":{"router":{"status":"sent","message":"Sent to the router.",
        "deliveries":[{"name":"Router","status":"odd","results":[{"mac":"AA","sent":true}]}]}}})")));
  // This answer to the older poll knows nothing of the attempt, as it has no "requests". Applied
  // as the latest state it would wipe out the status just reported. The checks below expect the
  // attempt's text, button label and deliveries to remain.
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":false,"remote":{"port":40000}})")));
  EXPECT_EQ(find<QLabel>("wake-status-router")->text(), "Sent to the router.");
  EXPECT_EQ(router->text(), "Waiting for PC\u2026");
  EXPECT_FALSE(router->isEnabled());
  EXPECT_EQ(find<QLabel>("wake-delivery")->text(), "Router \u2014 Waiting for result");
  EXPECT_EQ(find<QLabel>("wake-result")->text(), "AA: sent");
  // Typed once, the field is the technician's.
  port->clear();
  // Real key events are used because a line edit emits `textEdited` for typing but not for
  // setText. The port 8 is outside the permitted values, so the error appears.
  QTest::keyClicks(port, "8");
  EXPECT_TRUE(find<QLabel>("wake-router-port-error")->isVisible());
  clock->advance(kWakePoll);
  // The report now names port 50000. Before the typing the field took its value from the report,
  // as 40000 showed; from now on the typed 8 must stay, even though it is invalid.
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":false,"remote":{"port":50000},"sameLan":{"ready":true}})")));
  EXPECT_EQ(port->text(), "8");
  EXPECT_FALSE(router->isEnabled());
  EXPECT_TRUE(helper->isEnabled()) << "an invalid port blocks Method 2 only";
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
}

// The title shows a long name on at most two lines, cut with an ellipsis; its close icon closes the
// dialog as Cancel does.
TEST_F(Dialogs, TheWakeTitleTakesTwoLinesAndItsCloseIconCancels) {
  // The sentence with its trailing blank has 53 characters. Six of them, less the last blank, make
  // 317, and the title's prefix adds 10.
  const QString site = QString("Reception desk on the second floor beside the window ").repeated(6).trimmed();
  auto out = testing::startFlow(
      *scope, resultOf(showWake(*dialogs, *scope, *api, Json{{"id", "d"}, {"siteName", site.toStdString()}})));
  ASSERT_TRUE(pumpUntil([&] { return host->findChild<QWidget*>("wakeDialog") != nullptr; }));
  QLabel* title = nullptr;
  // The title sits in the frame and not inside the dialog's view, so it is searched for below the
  // host and recognised by its text.
  for (QLabel* l : host->findChildren<QLabel*>("dialogTitle"))
    if (l->text().startsWith("Wake PC")) title = l;
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->text().startsWith("Wake PC \u00b7 Reception desk on the second floor"));
  EXPECT_TRUE(title->text().endsWith("\u2026"));
  EXPECT_GT(title->text().size(), 100) << "more than one line's worth";
  // The cut text holds no line breaks of its own, so the lines are counted by laying it out again
  // in the label's font, at the host's width of 900.
  QTextLayout layout(title->text(), title->font());
  layout.beginLayout();
  int lines = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(900);
    ++lines;
  }
  layout.endLayout();
  EXPECT_LE(lines, 2);
  auto* close = find<QToolButton>("wake-close");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->toolTip(), "Cancel");
  // The request for the options has not been answered. Closing must work all the same, without
  // waiting for it.
  close->click();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
}

TEST_F(Dialogs, CoolingOnlineAndAManualHelperChoice) {
  auto out = testing::startFlow(*scope, resultOf(showWake(*dialogs, *scope, *api, Json{{"id", "d"}, {"siteName", "PC"}})));
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":false,"cooldownMs":{"helper":5000},
      "sameLan":{"ready":true,"manualAllowed":true,"manualHelpers":[
        {"id":"a","name":"Alpha","version":"1","eligible":true,"groups":[{"name":"Front"}]},
        {"id":"b","name":"Beta","version":"1","eligible":true},
        {"id":"c","name":"Gamma","version":"0.1","eligible":false}]}})")));
  EXPECT_TRUE(find<QLabel>("wake-cooling-helper")->isVisible());
  // The cool-down alone blocks the button here: the computer is offline and the same-network
  // method is reported ready.
  EXPECT_FALSE(find<QPushButton>("wake-attempt-helper")->isEnabled());
  press("wake-manual");
  auto* beta = find<QCheckBox>("wake-helper-b");
  ASSERT_TRUE(beta);
  EXPECT_FALSE(find<QCheckBox>("wake-helper-c")->isEnabled()) << "an ineligible PC cannot be chosen";
  // Beta is chosen before Alpha, and the attempt below must send b, a, the order of choosing
  // rather than that of the list.
  beta->click();
  find<QCheckBox>("wake-helper-a")->click();
  // Matches Alpha through the name of its group, without regard to case. Beta is filtered out of
  // the list but stays chosen, so the button still counts two.
  find<QLineEdit>("wake-helper-search")->setText("front");
  EXPECT_FALSE(host->findChild<QCheckBox*>("wake-helper-b"));
  EXPECT_EQ(find<QPushButton>("wake-helper-save")->text(), "Use selected PCs (2)");
  press("wake-helper-save");
  ASSERT_TRUE(pumpUntil([&] { return host->findChild<QLabel*>("wake-listed-b") != nullptr; }));
  // The next report ends the cool-down.
  clock->advance(kWakePoll);
  // The report leaves out cooldownMs, which ends the wait, and also "ready". The attempt can be
  // made nevertheless, with the PCs chosen by hand, and that choice has to survive the new report.
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":false,"sameLan":{"manualAllowed":true,"manualHelpers":[
        {"id":"a","name":"Alpha","version":"1","eligible":true},{"id":"b","name":"Beta","version":"1","eligible":true}]}})")));
  press("wake-attempt-helper");
  ASSERT_TRUE(pumpUntil([&] { return api->pending(kWakeAttempts) != nullptr; }));
  EXPECT_EQ(api->pending(kWakeAttempts)->body->dump(), R"({"method":"helper","helperIds":["b","a"]})");
  ASSERT_TRUE(api->fail(kWakeAttempts, "The helper is offline."));
  EXPECT_EQ(find<QLabel>("wake-error")->text(), "No wake packet was confirmed sent. The helper is offline.");
  clock->advance(kWakePoll);
  ASSERT_TRUE(api->answer(kWakeOptions, Json::parse(R"({"online":true})")));
  EXPECT_TRUE(find<QLabel>("wake-online")->isVisible());
  EXPECT_EQ(find<QLabel>("wake-error")->text(), "No wake packet was confirmed sent. The helper is offline.")
      << "the attempt's failure stays until the next attempt";
  // Once the computer is online there is nothing left to wake, so both methods are off.
  EXPECT_FALSE(find<QPushButton>("wake-attempt-helper")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("wake-attempt-router")->isEnabled());
  dialogs->dismissAll();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  const int polls = api->count(kWakeOptions);
  // Three intervals pass after the close. A timer that outlived the dialog would send at least one
  // more request.
  clock->advance(kWakePoll * 3);
  pumpPosted();
  EXPECT_EQ(api->count(kWakeOptions), polls) << "no poll after the close";
}

}  // namespace
}  // namespace zr
