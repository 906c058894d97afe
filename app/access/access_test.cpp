// The administration pages and the access editor over the management-service stand-in,
// and the Manage Users window's owner and handshake over the real window hub.
#include "access/admin_page.h"
#include "workspace/service_stand_in_fixture.h"
#include "access/group_activity_page.h"
#include "access/manage_users_editor.h"
#include "access/manage_users_window.h"
#include "access/technician_administration.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "session/ffi.h"
#include "session/remote_session.h"

#include "foundation/async/async.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/services/window_registry.h"
#include "foundation/window/desktop_multi_window.h"
#include "testing/host_fixture.h"
#include "testing/pump.h"

#include "ready_assist_stand_in.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::ReadyAssistStandIn;
using testing::pumpUntil;

// Runs a task in the scope while the event loop turns, and returns its value. A task that throws
// gives an empty optional without failing the test, so a caller can assert a refusal; only running
// past 20 seconds fails the expectation here.
template <class T>
std::optional<T> runIn(Scope& scope, QCoro::Task<T> task) {
  // Both results sit behind shared pointers because the task may still be running when the wait
  // gives up. Locals of this function would then be written to after they were gone.
  auto out = std::make_shared<std::optional<T>>();
  auto failed = std::make_shared<bool>(false);
  // The lambda is a temporary that is gone before its coroutine ends, so everything comes in as a
  // parameter, which the coroutine frame keeps. A capture would dangle after the first suspension.
  scope.spawn([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o, std::shared_ptr<bool> f) -> QCoro::Task<> {
    try {
      *o = co_await t;
    } catch (const std::exception&) {
      *f = true;
    }
  }(std::move(task), out, failed));
  // The failure flag ends the wait early. Without it a thrown exception would look like a task
  // that never finishes.
  EXPECT_TRUE(pumpUntil([&] { return out->has_value() || *failed; }, 20000));
  return *out;
}

// Gives a task without a result the value true, since runIn() reports completion through an
// optional and there is no optional of void.
QCoro::Task<bool> done(QCoro::Task<> t) {
  co_await t;
  co_return true;
}

using testing::scriptedReply;

// The filter asks for a parent, not for what is on screen, so rows on a tab that is not in front
// are found as well.
template <class W>
std::vector<W*> visible(QWidget* root, const QString& name) {
  std::vector<W*> out;
  for (W* w : root->findChildren<W*>(name))
    if (w->parent()) out.push_back(w);
  return out;
}

// A signed-in client of the stand-in service, on a manual clock.
class OverService : public testing::ServiceStandInTest {
protected:
  std::unique_ptr<ZantorRemoteApi> api;

  void SetUp() override {
    ServiceStandInTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // before its scope and config are used here.
    if (HasFatalFailure()) return;
    api = std::make_unique<ZantorRemoteApi>(*scope, config);
    signIn(*api);
    ASSERT_TRUE(api->hasSession());
  }
  void TearDown() override {
    // The order matters: closing the scope ends the coroutines that hold a reference to the
    // client, the pending deletes then run, and only after that does the client go.
    if (scope) scope->close();
    testing::flushDeletes();
    api.reset();
    ServiceStandInTest::TearDown();
  }
  // Method and path of the requests in the order the service recorded them. The path includes the
  // query, so a paged request and a first-page request read differently.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::size_t requested(const std::string& methodAndPath) const {
    const auto all = paths();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), methodAndPath));
  }
};

// ---- administration page

class AdminPage : public OverService {
protected:
  std::unique_ptr<ZantorRemoteAdmin> page;
  std::vector<QString> asked;
  bool answer = true;

  void open() {
    AccessPageHooks hooks;
    // The hook itself is no coroutine: it notes the question and hands the current answer to an
    // inner coroutine as a parameter. Because the answer is read at the time of the question, a
    // test can change it between two clicks.
    hooks.confirm = [this](Scope&, QString, QString text) -> QCoro::Task<bool> {
      asked.push_back(text);
      return [](bool a) -> QCoro::Task<bool> { co_return a; }(answer);
    };
    page = std::make_unique<ZantorRemoteAdmin>(*scope, *api, hooks);
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }, 20000));
  }
  void TearDown() override {
    page.reset();
    OverService::TearDown();
  }
  // The i-th button of that name, counted over the rows in the order they were added. Past the end
  // it is null, which is how a test sees that a button is not shown.
  QPushButton* button(const char* name, int i = 0) {
    auto all = visible<QPushButton>(page.get(), name);
    return i < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(i)] : nullptr;
  }
  // Works straight after a click on Refresh or Older because a QCoro task runs at once up to its
  // first suspension: busy() is already true when click() returns. A revoke turns busy only when
  // its reload starts, so it needs another wait first.
  void settle() { ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }, 20000)); }
};

TEST_F(AdminPage, OlderActivityAppendsAndRefreshShowsTheFirstPageAgain) {
  open();
  ASSERT_EQ(page->events().size(), 5u);
  ASSERT_TRUE(page->cursor().has_value());
  // A copy, since the load replaces the page's own list.
  const Json first = page->events();
  button("adminOlder")->click();
  settle();
  EXPECT_EQ(page->events().size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page->events()[i], first[i]);
  // The cursor now points past the second page, while the request just made carried the earlier
  // one, which is five higher because a page holds five events.
  EXPECT_EQ(requested("GET /api/audit?before=" + std::to_string(*page->cursor() + 5)), 1u);
  EXPECT_EQ(requested("GET /api/sessions"), 2u);  // the older page refreshes the other tabs too
  button("adminOlder")->click();
  settle();
  // Twelve events come as 5, 5 and 2. The last reply brings no further cursor, so the page drops
  // its own and draws no Older button.
  EXPECT_EQ(page->events().size(), 12u);
  EXPECT_FALSE(page->cursor().has_value());
  EXPECT_EQ(button("adminOlder"), nullptr);
  button("adminRefresh") ? button("adminRefresh")->click() : void();
  page->findChild<QPushButton*>("adminRefresh")->click();
  settle();
  // A refresh starts from an empty list instead of the twelve rows held, so only the first page is
  // left.
  EXPECT_EQ(page->events().size(), 5u);
}

TEST_F(AdminPage, RowsReadTheirStates) {
  open();
  // Collects the second line of each row with the given name, top to bottom.
  auto details = [&](const char* row) {
    QStringList out;
    for (QWidget* r : visible<QWidget>(page.get(), row)) out << r->findChild<QLabel*>("rowDetail")->text();
    return out;
  };
  // Local, Quellmark, emergency administrator; a sign-in with no time reads "Signed in " alone.
  EXPECT_EQ(details("adminTechnician"),
            QStringList({"Local account", "Quellmark account qm-2044", "Local account",
                         "Emergency administrator · independent MFA"}));
  EXPECT_EQ(details("adminSession").last(), "Emergency administrator · Signed in ");
  // Null is no integer and gives an empty text, while zero is a real time and is written out. The
  // length is checked and not the text, because the local time zone changes the digits but not the
  // 10 + 1 + 12 characters.
  EXPECT_EQ(ZantorRemoteAdmin::_time(Json(nullptr)), "");
  EXPECT_EQ(ZantorRemoteAdmin::_time(Json(0)).size(), 23);
}

TEST_F(AdminPage, CancelSendsNothingAndRevokeReachesTheIdWithASlash) {
  open();
  answer = false;
  // The third sign-in. The count of zero for its revoke path further down shows that the refused
  // question sent nothing.
  button("adminRevokeLogin", 2)->click();
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked[0], "End access for Break Glass? Active support sessions will stop at their next authorization "
                      "check.");
  answer = true;
  button("adminDisable", 3)->click();
  // The first of the two requests is from opening the page, the second from the reload after the
  // revoke. Waiting for it is needed because the page is not busy while the revoke itself is under
  // way; settle() then waits until the replies are shown.
  ASSERT_TRUE(pumpUntil([&] { return requested("GET /api/technicians") == 2; }, 20000));
  settle();
  // The slash in the id travels escaped, so the service finds the technician and not another path.
  EXPECT_EQ(requested("POST /api/technicians/ops%2Fbreak-glass/revoke"), 1u);
  EXPECT_EQ(requested("POST /api/sessions/s%2F13/revoke"), 0u);
  // The rows are read from the reload, so this is the service's state and not a mark the page set
  // for itself.
  EXPECT_EQ(page->technicians()[3]["disabled"], 1);
  EXPECT_EQ(page->sessions().size(), 2u);  // the technician's sign-ins ended with it
  // Disabling twice has no use, so that button is off, while ending the logins stays possible for
  // a disabled technician.
  EXPECT_FALSE(button("adminDisable", 3)->isEnabled());
  EXPECT_TRUE(button("adminRevokeAll", 3)->isEnabled());
  EXPECT_EQ(visible<QWidget>(page.get(), "adminTechnician")[3]->findChild<QLabel*>("rowDetail")->text(),
            "Access revoked");
}

TEST_F(AdminPage, AFailedRefreshKeepsTheRowsAndShowsTheMessage) {
  open();
  const Json before = page->events();
  // The failure hits the second of the three requests. The activity reply has arrived by then, yet
  // it must not be shown, since the page stores its lists only when all three are in.
  service->queue("/api/sessions", scriptedReply(503, "{}"));
  page->findChild<QPushButton*>("adminRefresh")->click();
  settle();
  EXPECT_EQ(page->errorText().toStdString(), service_text::kPaused);
  EXPECT_EQ(page->events(), before);
  EXPECT_EQ(page->sessions().size(), 3u);
}

// ---- group activity page

class GroupPage : public OverService {
protected:
  std::unique_ptr<ZantorRemoteGroupActivity> page;
  void open() {
    page = std::make_unique<ZantorRemoteGroupActivity>(*scope, *api, AccessPageHooks{});
    page->show();
    settle();
  }
  // Waits for the load in progress, if there is one; a page at rest passes at once.
  void settle() { ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }, 20000)); }
  void TearDown() override {
    page.reset();
    OverService::TearDown();
  }
};

TEST_F(GroupPage, PagingOlderAppendsUnlessTheScopeChanged) {
  open();
  ASSERT_EQ(page->connections().size(), 5u);
  // Each connection carries a computer mark, each group a folder.
  const auto marks = [&](const char* name) {
    int n = 0;
    for (auto* l : page->findChildren<QLabel*>(name)) n += !l->pixmap().isNull();
    return n;
  };
  EXPECT_EQ(marks("connectionIcon"), 5);
  EXPECT_EQ(marks("groupIcon"), static_cast<int>(page->groups().size()));
  EXPECT_GT(page->groups().size(), 0u);
  page->findChild<QPushButton*>("groupActivityOlder")->click();
  settle();
  EXPECT_EQ(page->connections().size(), 8u);

  clock->advance(kGroupActivityRefresh);  // a tick shows the first page again
  settle();
  ASSERT_EQ(page->connections().size(), 5u);
  // The scope changes between the first page and the click on Older, so the page's cursor belongs
  // to a list that no longer applies.
  service->management().editAdministration([](service::ManagementAdministration& a) { a.bumpScope(); });
  page->findChild<QPushButton*>("groupActivityOlder")->click();
  settle();
  // Appending would have given eight rows as above. Five rows, and a last request without a query,
  // show that the page fetched the first page anew.
  EXPECT_EQ(page->connections().size(), 5u);
  EXPECT_EQ(paths().back(), "GET /api/group-activity");
}

TEST_F(GroupPage, AFailedRefreshLeavesNoRows) {
  open();
  ASSERT_FALSE(page->groups().empty());
  // The status is a success but groups is a number and not a list, so this covers a reply of the
  // wrong form rather than a refused request.
  service->queue("/api/group-activity", scriptedReply(200, "{\"groups\": 3}"));
  clock->advance(kGroupActivityRefresh);
  settle();
  EXPECT_EQ(page->errorText(), "Could not load group activity. Please try Refresh.");
  // Unlike the administration page, which keeps its rows when a refresh fails, this one empties
  // both lists and removes the connection rows.
  EXPECT_TRUE(page->groups().empty());
  EXPECT_TRUE(page->connections().empty());
  EXPECT_TRUE(visible<QWidget>(page.get(), "groupActivityConnection").empty());
}

// ---- access editor over the service

class Editor : public OverService {
protected:
  std::unique_ptr<ZantorRemoteManageUsers> editor;
  std::vector<bool> closed;
  void open() {
    // Records what the editor reports on closing: true after a save, false after a cancel. The
    // returned task is finished at once, so the editor has nothing to wait for.
    editor = std::make_unique<ZantorRemoteManageUsers>(*scope, *api, [this](bool saved) -> QCoro::Task<> {
      closed.push_back(saved);
      return []() -> QCoro::Task<> { co_return; }();
    });
    editor->resize(1000, 800);
    editor->show();
    ASSERT_TRUE(pumpUntil([&] { return !editor->loading(); }, 20000));
  }
  void TearDown() override {
    editor.reset();
    OverService::TearDown();
  }
  // Finds a group's grid by its object name, which ends in the group's id. An unknown id gives
  // null, and the helpers below use the result without a check.
  _AccessGrid* grid(const char* group) {
    for (auto* g : editor->grids())
      if (g->objectName() == QString("access-table-") + group) return g;
    return nullptr;
  }
  // Clicks the cell's checkbox through the model, as a click does.
  bool toggle(const char* group, int computer, int user) {
    auto* model = grid(group)->table()->model();
    const QModelIndex at = model->index(computer, user);
    const bool on = model->data(at, Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(at, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
  bool checked(const char* group, int computer, int user) {
    auto* model = grid(group)->table()->model();
    return model->data(model->index(computer, user), Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  QPushButton* save() { return editor->findChild<QPushButton*>("manageUsersSave"); }
};

// Follows edits from the grid to the service: an undone edit is no change, refused cells stay as
// they are, and a save sends just the two remaining changes.
TEST_F(Editor, OnePairSharedByTwoGroupsIsOneChangeAndTheSaveLands) {
  open();
  ASSERT_EQ(editor->grids().size(), 2u);
  EXPECT_FALSE(save()->isEnabled());
  // Lin (user 1 in both groups) on the Reception desk, then back: nothing pending.
  EXPECT_TRUE(toggle("g-1", 0, 1));
  // Save follows the pending changes: on after the first click and off again once the second click
  // has undone it.
  EXPECT_TRUE(save()->isEnabled());
  EXPECT_TRUE(toggle("g-1", 0, 1));
  EXPECT_TRUE(editor->pending().empty());
  EXPECT_FALSE(save()->isEnabled());
  // Locked (Ada) and disabled (Old Account) users take no clicks.
  EXPECT_FALSE(toggle("g-1", 0, 0));
  EXPECT_FALSE(toggle("g-2", 0, 2));
  EXPECT_EQ(grid("g-2")->table()->model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
            "Old Account (disabled)");
  EXPECT_TRUE(toggle("g-2", 0, 1));  // Lin on the build box
  EXPECT_TRUE(toggle("g-1", 1, 2));  // Sam off the Old laptop
  save()->click();
  ASSERT_TRUE(pumpUntil([&] { return !closed.empty(); }, 20000));
  // The close callback ran once and with true, so the editor closes by itself after a save that
  // landed.
  EXPECT_EQ(closed, std::vector<bool>{true});
  const auto saves = service->requests();
  const auto& last = saves.back();
  EXPECT_EQ(last.method + " " + last.path, "POST /api/group-user-access");
  // The changes stand in the order they were clicked, and the untouched and undone cells are
  // absent. An ordered_json object also compares its keys in order, so the expected text has to
  // keep the field order.
  EXPECT_EQ(Json::parse(last.body),
            Json::parse(R"({"revision":"r1","changes":[
              {"groupId":"g-2","userId":"u-3","computerId":"dev-2","allowed":true},
              {"groupId":"g-1","userId":"u-4","computerId":"dev-3","allowed":false}]})"));
  // Looks into the service's own state, since a correct request alone would not prove that the
  // changes were applied. The revision has moved from r1 to 2.
  service->management().editAdministration([](service::ManagementAdministration& a) {
    EXPECT_TRUE(a.allowed("u-3", "dev-2"));
    EXPECT_FALSE(a.allowed("u-4", "dev-3"));
    EXPECT_EQ(a.revision(), 2);
  });
}

// Between a landed save and the window's close, Save and the boxes stay off: a second click
// would send the old revision again, which the service refuses.
TEST_F(Editor, ASecondSaveClickWhileTheWindowClosesSendsNothing) {
  // Holds the close callback open for as long as the test needs, which stretches the short moment
  // between the save and the close so that clicks can be tried in it.
  SharedCompleter<bool> windowClosed(*scope);
  editor = std::make_unique<ZantorRemoteManageUsers>(*scope, *api, [&](bool saved) -> QCoro::Task<> {
    closed.push_back(saved);
    return [](CoreFuture<bool> f) -> QCoro::Task<> { co_await f; }(windowClosed.future());
  });
  editor->resize(1000, 800);
  editor->show();
  ASSERT_TRUE(pumpUntil([&] { return !editor->loading(); }, 20000));
  ASSERT_TRUE(toggle("g-2", 0, 1));
  save()->click();
  ASSERT_TRUE(pumpUntil([&] { return !closed.empty(); }, 20000));
  EXPECT_FALSE(save()->isEnabled());
  // One click goes through the button's own method and one through mouse events, as both ways must
  // be dead while the button is disabled.
  save()->click();
  QTest::mouseClick(save(), Qt::LeftButton);
  // Lets queued work run first, so that a request wrongly started by those clicks would show in
  // the count below.
  testing::pumpPosted();
  EXPECT_FALSE(toggle("g-1", 1, 1)) << "no more edits";
  EXPECT_EQ(service->count("/api/group-user-access"), 2u) << "the load and one save";
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_FALSE(editor->stale());
  EXPECT_TRUE(editor->errorText().isEmpty());
  // Releases the callback, which nothing else would complete.
  windowClosed.complete(true);
}

// The box sits in the middle of its cell: a click there toggles it, one at the cell's edge does not.
TEST_F(Editor, ABoxIsCentredInItsCellAndAClickThereTogglesIt) {
  open();
  QTableView* table = grid("g-2")->table();
  const QModelIndex cell = table->model()->index(0, 1);  // Lin on the build box
  // The rectangle is in the coordinates of the table's viewport, so the clicks go to the viewport
  // and not to the table.
  const QRect at = table->visualRect(cell);
  // Keeps the two click points apart. At a width of 41 the centre lies 20 pixels from the left
  // edge, so a click 4 pixels in is 16 away from it.
  ASSERT_GT(at.width(), 40);
  const bool before = checked("g-2", 0, 1);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(at.left() + 4, at.center().y()));
  EXPECT_EQ(checked("g-2", 0, 1), before) << "beside the box";
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at.center());
  EXPECT_NE(checked("g-2", 0, 1), before);
  // One pending change for two clicks: the one at the edge left no trace in the editor either.
  EXPECT_EQ(editor->pending().size(), 1u);
}

TEST_F(Editor, AStaleRevisionFreezesTheEditor) {
  open();
  // Someone else saves first.
  service->management().editAdministration([](service::ManagementAdministration& a) {
    Json snapshotFromElsewhere{{"revision", "r1"}, {"changes", Json::array()}};
    (void)a.answer(true, {"api", "group-user-access"}, "", snapshotFromElsewhere, 0, "other");
  });
  ASSERT_TRUE(toggle("g-1", 1, 1));
  save()->click();
  // Waits for the end of the save as well as for the stale mark, so the checks below see the
  // editor at rest.
  ASSERT_TRUE(pumpUntil([&] { return editor->stale() && !editor->saving(); }, 20000));
  EXPECT_EQ(editor->errorText(),
            "Access changed since Manage Users was opened. Close and reopen it to see the latest.");
  EXPECT_FALSE(save()->isEnabled());
  // The edits are frozen too, as they could no longer be saved on this revision. Cancel is left as
  // the way out.
  EXPECT_FALSE(toggle("g-1", 1, 2));
  EXPECT_TRUE(editor->findChild<QPushButton*>("manageUsersCancel")->isEnabled());
  // A refused save must not close the editor, or its message would go unread.
  EXPECT_TRUE(closed.empty());
  editor->findChild<QPushButton*>("manageUsersCancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<bool>{false});
}

TEST_F(Editor, GridHeightsAndEmptyGroups) {
  // With a limit of 10000 a count of 3 gets its natural height, 236; a count of 40 is held to the
  // limit of 500.
  EXPECT_EQ(_AccessGrid::heightFor(3, 10000), 236);
  EXPECT_EQ(_AccessGrid::heightFor(40, 500), 500);
  // The reply is queued before open() because the editor's first load would otherwise get the
  // service's own data.
  service->queue("/api/group-user-access",
                 scriptedReply(200, R"({"revision":"r9","groups":[
                   {"id":"a","name":"A","users":[{"id":1,"name":"U","computerIds":[]}],"computers":[]},
                   {"id":"b","name":"B","users":[],"computers":[]},
                   {"id":"c","name":"C","users":[{"id":1,"name":"U","computerIds":[7]}],"computers":[{"id":7,"name":"Seven"}]}]})"));
  open();
  // Group A has a user but no computers, and group B has neither. One label of each kind means
  // that B shows only the missing users and not both messages.
  EXPECT_EQ(visible<QLabel>(editor.get(), "groupCardNoComputers").size(), 1u);
  EXPECT_EQ(visible<QLabel>(editor.get(), "groupCardNoUsers").size(), 1u);
  EXPECT_EQ(visible<QLabel>(editor.get(), "groupCardCounts").back()->text(), "1 computers · 1 users");
  EXPECT_TRUE(checked("c", 0, 0));  // numeric ids compare as they are
}

TEST_F(Editor, ALoadWithAnotherFormShowsOnlyTheError) {
  // The revision is a number here where the other replies have a text, and that alone makes the
  // load fail. The empty group list must not be reported as "no groups" beside the error.
  service->queue("/api/group-user-access", scriptedReply(200, R"({"revision":3,"groups":[]})"));
  open();
  EXPECT_EQ(editor->errorText().toStdString(), kLoadFailed);
  EXPECT_TRUE(visible<QLabel>(editor.get(), "manageUsersNoGroups").empty());
}

// ---- the Manage Users window over the window hub

class Window : public testing::HostWindows {
protected:
  std::unique_ptr<ReadyAssistStandIn> service;
  std::unique_ptr<ZantorRemoteApi> api;

  // Starts from the host's own services and adds the calls of both windows, the function that runs
  // a Manage Users window, and the session services.
  WindowServices services() override {
    WindowServices s = HostWindows::services();
    s.registerWindows = [](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      registerManageUsersCalls(registry);
    };
    s.runManageUsersWindow = runZantorRemoteManageUsersWindow;
    // The main window's session object, whose dialog manager shows the page's dialogs.
    installSessionServices(s);
    return s;
  }
  void SetUp() override {
    HostWindows::SetUp();
    service = testing::startServiceStandIn();
    ASSERT_TRUE(service);
    // Before the double colon this name means the namespace, because that lookup passes over
    // variables. Elsewhere in this class it is the member that holds the running service.
    service::seedDemoFleet(service->management(), 0);
    api = std::make_unique<ZantorRemoteApi>(*main, testing::serviceStandInConfig(*service));
    testing::signInTechnician(*main, *api);
    ASSERT_TRUE(api->hasSession());
  }
  void TearDown() override {
    // The owner lets go of the client first, then the windows are torn down, and only then is the
    // client destroyed and the service stopped. The other way round the owner would be left with a
    // dangling pointer.
    owner().configure(nullptr, false);
    HostWindows::TearDown();
    api.reset();
    service->stop();
  }
  ZantorRemoteManageUsersWindow& owner() { return manageUsersOwner(*main); }
  // Null while the window has no root widget yet and again once its scope is gone, so it can be
  // polled during opening and closing.
  _ManageUsersNativePage* page(int64_t id) {
    WindowScope* s = scopeOf(id);
    return s && s->rootWidget() ? s->rootWidget()->findChild<_ManageUsersNativePage*>() : nullptr;
  }
  // Access is granted before the window is asked for, since open() refuses without it. If no
  // window came, the result is -1 and the failed expectation says why.
  int64_t openWindow() {
    owner().configure(api.get(), true);
    EXPECT_TRUE(runIn(*main, done(owner().open(false))).has_value());
    EXPECT_TRUE(owner().ownedWindow().has_value());
    return owner().ownedWindow().value_or(-1);
  }
  // The page, its editor and the editor's data arrive one after another, so each is tested before
  // the next is touched.
  ZantorRemoteManageUsers* editorOf(int64_t id) {
    EXPECT_TRUE(pumpUntil([&] { return page(id) && page(id)->editor() && !page(id)->editor()->loading(); }, 20000));
    return page(id) ? page(id)->editor() : nullptr;
  }
  // Hands a request to the owner as if the window with that id had sent it, without the hub in
  // between. A null result means that the handler threw or did not finish.
  Json call(int64_t from, Json arguments) {
    return runIn(*main, owner().handle(from, std::move(arguments))).value_or(Json());
  }
};

// The page's dialogs use its client: when the page goes, they go with it.
TEST_F(Window, TheSettingsAndHostUpdateDialogsGoWithThePage) {
  installTechnicianAdministration(*main);
  auto admin = main->locator().tryFind<TechnicianAdministration>();
  ASSERT_TRUE(admin);
  auto ffi = main->locator().tryFind<FFI>();
  ASSERT_TRUE(ffi);
  OverlayDialogManager& dialogs = ffi->dialogManager();
  admin->configure(api.get(), true);
  admin->openSettings(*api, true);
  ASSERT_TRUE(pumpUntil([&] { return dialogs.existing("zantorremote-settings"); }));
  // Tells three states apart: still waiting, refused and approved. A plain bool could not show
  // whether the caller was ever answered.
  auto approved = std::make_shared<std::optional<bool>>();
  main->spawn([](std::shared_ptr<TechnicianAdministration> a, ZantorRemoteApi& client,
                 std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    Json device = {{"id", "dev-1"}, {"siteName", "Reception desk"}};
    const bool result = co_await a->openHostUpdate(client, std::move(device));
    *out = result;
  }(admin, *api, approved));
  ASSERT_TRUE(pumpUntil([&] { return dialogs.existing("zantorremote-host-update"); }));
  // The dialog's request has reached the service, so the dialog is really using the client when
  // the page is taken away.
  ASSERT_TRUE(pumpUntil([&] { return service->count("/api/devices/dev-1/update") == 1; }, 20000));
  admin->configure(nullptr, false);
  // Checked without turning the event loop: both dialogs have to be gone when configure() returns,
  // because the client may be destroyed right after it.
  EXPECT_FALSE(dialogs.existing("zantorremote-settings"));
  EXPECT_FALSE(dialogs.existing("zantorremote-host-update"));
  // The coroutine that awaited the dialog is resumed with a refusal instead of being left
  // suspended for good.
  ASSERT_TRUE(pumpUntil([&] { return approved->has_value(); }));
  EXPECT_FALSE(**approved);
}

TEST_F(Window, AChangeMadeInTheWindowIsSavedThroughTheMainWindow) {
  const int64_t id = openWindow();
  ZantorRemoteManageUsers* editor = editorOf(id);
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->grids().size(), 2u);
  EXPECT_EQ(scopeOf(id)->rootWidget()->windowTitle(), kManageUsersTitle);
  // Two clicks on Manage Users while it is open: the same window comes forward.
  EXPECT_TRUE(runIn(*main, done(owner().open(false))).has_value());
  EXPECT_EQ(owner().ownedWindow(), id);
  auto* model = editor->grids()[0]->table()->model();
  ASSERT_TRUE(model->setData(model->index(1, 1), Qt::Checked, Qt::CheckStateRole));
  editor->findChild<QPushButton*>("manageUsersSave")->click();
  // The saved editor closes its window, which tells the main window first.
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(id) == nullptr; }, 20000));
  EXPECT_FALSE(owner().ownedWindow().has_value());
  service->management().editAdministration(
      [](service::ManagementAdministration& a) { EXPECT_TRUE(a.allowed("u-3", "dev-3")); });
  // The window never reached the service itself: every request carries the main window's session.
  for (const auto& r : service->requests())
    if (r.path != "/api/login") {
      EXPECT_TRUE(r.headers.count("cookie")) << r.path;
    }
}

TEST_F(Window, OnlyTheOwnedWindowIsAnsweredAndNotAfterItClosed) {
  const int64_t id = openWindow();
  ASSERT_NE(editorOf(id), nullptr);
  // The one reply for a sender without access, whether it was never the owned window or has
  // stopped being it.
  const Json ended{{"error", manage_users_text::kAccessEnded}, {"signedOut", true}};
  EXPECT_EQ(call(id + 1, {{"operation", "load"}}), ended);
  // The arguments have to be an object, and the body of a save as well. Each fault has its own
  // message, and neither costs the window its access, as the load after them shows.
  EXPECT_EQ(call(id, Json::array()), Json({{"error", manage_users_text::kInvalidRequest}}));
  EXPECT_EQ(call(id, {{"operation", "save"}, {"body", Json::array()}}),
            Json({{"error", manage_users_text::kInvalidChanges}}));
  EXPECT_EQ(call(id, {{"operation", "load"}})["data"]["revision"], "r1");
  // The closed message by itself ends the ownership, so the same id is refused on its next
  // request.
  EXPECT_EQ(call(id, {{"operation", "closed"}}), Json({{"ok", true}}));
  EXPECT_EQ(call(id, {{"operation", "load"}}), ended);
}

// Whether the request in flight is answered or cut off (here its connection drops), what the window
// hears after the sign-out is that access ended.
class WindowSignOut : public Window, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowSignOut, ClosesTheWindowAndRefusesWhatWasInFlight) {
  const int64_t id = openWindow();
  ASSERT_NE(editorOf(id), nullptr);
  service::ScriptedReply slow;
  slow.body = R"({"revision":"r1","groups":[]})";
  // Keeps the request open long enough for the access to be withdrawn while it is in flight.
  slow.delay = std::chrono::milliseconds(300);
  slow.hangUp = GetParam();
  service->queue("/api/group-user-access", slow);
  auto answer = std::make_shared<std::optional<Json>>();
  main->spawn([](ZantorRemoteManageUsersWindow& o, int64_t from, std::shared_ptr<std::optional<Json>> out)
                  -> QCoro::Task<> {
    Json load{{"operation", "load"}};
    *out = co_await o.handle(from, std::move(load));
  }(owner(), id, answer));
  // The first request was the editor's own load. Waiting for the second makes sure that the
  // sign-out meets a request already at the service and not one still to be sent.
  ASSERT_TRUE(pumpUntil([&] { return service->count("/api/group-user-access") == 2; }, 20000));
  owner().configure(api.get(), false);
  ASSERT_TRUE(pumpUntil([&] { return answer->has_value() && scopeOf(id) == nullptr; }, 20000));
  // In the answered case the service did send a valid reply, and it must still not reach the
  // window, because access ended while it was on its way.
  EXPECT_EQ(**answer, Json({{"error", manage_users_text::kAccessEnded}, {"signedOut", true}}));
  // And no window opens while access is withdrawn.
  EXPECT_FALSE(runIn(*main, done(owner().open(false))).has_value());
}

INSTANTIATE_TEST_SUITE_P(InFlight, WindowSignOut, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CutOff" : "Answered"; });

TEST_F(Window, AWindowTheMainWindowDoesNotOwnGivesUpAfterTwentyAttempts) {
  // The owned window works; a second one, whose calls the hub stamps with its own id, does not.
  const int64_t owned = openWindow();
  ASSERT_NE(editorOf(owned), nullptr);
  // The same type as the owned window has, so the hub runs the same page in it.
  const Json args{{"type", kManageUsersCall}, {"dark", true}};
  // Created directly through the hub and not through the owner, which therefore never learns this
  // window's id.
  auto created = runIn(*main, main->get<DesktopMultiWindow>().createWindow(args.dump()));
  ASSERT_TRUE(created.has_value());
  const int64_t id = created->windowId();
  ASSERT_TRUE(pumpUntil([&] { return page(id) != nullptr; }));
  // Moves the second window's own clock on in steps of 100 ms, so its retries pass without real
  // waiting. The owned window's clock is left alone.
  ASSERT_TRUE(testing::pumpTicking([&] { clockOf(id).advance(std::chrono::milliseconds(100)); },
                                   [&] { return !page(id)->errorText().isEmpty(); }, 20000));
  EXPECT_EQ(page(id)->errorText(), manage_users_text::kNoHandshake);
  EXPECT_FALSE(page(id)->ready());
  // Asks whether the button would show if the page did, so the result does not depend on the
  // window being on screen.
  EXPECT_TRUE(page(id)->findChild<QPushButton*>("manageUsersHandshakeClose")->isVisibleTo(page(id)));
  // The stranger's failed attempts neither replaced the owned window nor disturbed it.
  EXPECT_EQ(owner().ownedWindow(), owned);
  EXPECT_TRUE(page(owned)->ready());
}

}  // namespace
}  // namespace zr
