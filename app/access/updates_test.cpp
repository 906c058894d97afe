// Host update approval, Host update roll-outs and the technician settings dialog over the
// management-service stand-in, whose clock the tests move with the window's.
#include "access/host_rollouts.h"
#include "workspace/service_stand_in_fixture.h"
#include "access/host_update.h"
#include "access/technician_settings.h"

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "transfer/file_settings_section.h"
#include "workspace/technician_admin.h"

#include "ready_assist_stand_in.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::ReadyAssistStandIn;
using testing::pumpUntil;

using testing::scriptedReply;

class Updates : public ::testing::Test, public testing::CoreScope {
protected:
  std::atomic<int64_t> serviceNow{1'700'000'000'000};
  std::unique_ptr<ReadyAssistStandIn> service;
  std::unique_ptr<ZantorRemoteApi> api;

  void SetUp() override {
    service = testing::startServiceStandIn();
    ASSERT_TRUE(service);
    service->management().setClock([this] { return serviceNow.load(); });
    service::seedDemoFleet(service->management(), serviceNow.load());
    const ServiceConfig config = testing::serviceStandInConfig(*service);
    api = std::make_unique<ZantorRemoteApi>(*scope, config);
    signIn("tech@example.test");
  }
  void TearDown() override {
    // Spawned flows hold a plain reference to *api, so the scope closes and pending deletes run
    // before the api goes; the service stops last.
    scope->close();
    testing::flushDeletes();
    api.reset();
    service->stop();
  }
  void signIn(const std::string& email) {
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes what it needs as parameters: parameters are copied
    // into the coroutine's frame, while captures would die with the temporary lambda at the end of
    // the statement. The flag is shared so that a flow still running after a timeout writes to
    // live memory.
    scope->spawn([](ZantorRemoteApi& a, std::string e, std::shared_ptr<bool> d) -> QCoro::Task<> {
      Json login{{"email", e}, {"password", "correct horse"}};
      co_await a.request("/api/login", login);
      *d = true;
    }(*api, email, done));
    ASSERT_TRUE(pumpUntil([&] { return *done; }, 20000));
  }
  // Time passes for the service and the window alike; the window's timers fire.
  void pass(int64_t ms) {
    // The service moves first, so a request sent by a timer that advance() fires is answered at
    // the new time.
    serviceNow += ms;
    clock->advance(std::chrono::milliseconds(ms));
  }
  // Raw request bodies in the order they are recorded. Comparing the whole vector checks the
  // number of requests as well as their content.
  std::vector<std::string> bodies(const std::string& methodAndPath) const {
    std::vector<std::string> out;
    for (const auto& r : service->requests())
      if (r.method + " " + r.path == methodAndPath) out.push_back(r.body);
    return out;
  }
  template <class W>
  static W* child(QWidget* root, const char* name) {
    return root->findChild<W*>(name);
  }
  static QString text(QWidget* root, const char* name) { return child<QLabel>(root, name)->text(); }
};

// ---- one computer's Host update

class HostUpdate : public Updates {
protected:
  std::unique_ptr<ZantorRemoteHostUpdate> dialog;
  // One entry for each call of the close callback: true after an accepted approval, nullopt after
  // a plain dismissal.
  std::vector<std::optional<bool>> closed;

  void open(Json device) {
    dialog = std::make_unique<ZantorRemoteHostUpdate>(*scope, *api, std::move(device),
                                                      [this](std::optional<bool> r) { closed.push_back(r); });
    dialog->show();
    settle();
  }
  // Loaded data or an error message both count as settled, since a failed first request may leave
  // the dialog without data.
  void settle() { ASSERT_TRUE(pumpUntil([&] { return dialog->data() || !dialog->errorText().isEmpty(); }, 20000)); }
  // Passes one refresh interval and waits for the reply to be taken in. The count alone would be
  // satisfied when the request reaches the service, and fetching() alone before it is even sent,
  // so both are tested. It counts dev-1's path, so it suits dialogs for that computer.
  void refreshed() {
    const std::size_t before = service->count("/api/devices/dev-1/update");
    pass(kHostUpdateRefresh.count());
    ASSERT_TRUE(pumpUntil([&] { return service->count("/api/devices/dev-1/update") > before && !dialog->fetching(); },
                          20000));
  }
  QPushButton* approve() { return child<QPushButton>(dialog.get(), "hostUpdateApprove"); }
  QPushButton* dismiss() { return child<QPushButton>(dialog.get(), "hostUpdateDismiss"); }
  void TearDown() override {
    // The dialog was built on *scope and *api, so it goes before the base takes those down.
    dialog.reset();
    Updates::TearDown();
  }
};

TEST_F(HostUpdate, ApprovingSendsTheOfferedBuildAndTheJobIsFollowedThroughItsPhases) {
  open({{"id", "dev-1"}, {"siteName", "Reception desk"}, {"version", "1.0.0"}});
  EXPECT_EQ(text(dialog.get(), "hostUpdateTitle"), "Update Host · Reception desk");
  EXPECT_EQ(text(dialog.get(), "hostUpdateInstalled"), "Installed version: 1.3.0");
  EXPECT_EQ(text(dialog.get(), "hostUpdateLatest"), "Latest version: 1.4.2");
  EXPECT_EQ(dialog->stateText(), "A Host update is available.");
  EXPECT_EQ(dismiss()->text(), "Cancel");
  ASSERT_FALSE(approve()->isHidden());
  approve()->click();
  // Checked before events are pumped: the button is locked within the click itself, so a second
  // click finds it disabled.
  EXPECT_EQ(approve()->text(), "Starting…");
  EXPECT_FALSE(approve()->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !closed.empty(); }, 20000));
  EXPECT_EQ(closed, std::vector<std::optional<bool>>{true});
  EXPECT_EQ(bodies("POST /api/devices/dev-1/update"), std::vector<std::string>{R"({"action":"install","build":1402})"});

  // A second look follows the service's job on the 5 s timer.
  closed.clear();
  open({{"id", "dev-1"}, {"siteName", "Reception desk"}});
  const std::vector<QString> phases = {"Update queued. Waiting for the Host.", "Downloading the Host update.",
                                       "Download complete. Waiting to install.", "Installing the Host update.",
                                       "Waiting for the Host to report its new version."};
  EXPECT_EQ(dialog->stateText(), phases[0]);
  EXPECT_TRUE(approve()->isHidden());
  EXPECT_EQ(dismiss()->text(), "Run in background");
  EXPECT_FALSE(child<QLabel>(dialog.get(), "hostUpdateNote")->isHidden());
  for (std::size_t i = 1; i < phases.size(); ++i) {
    // refreshed() adds kHostUpdateRefresh itself, so together the service moves exactly one
    // kStepMs and the job one phase, while the window sees a single timer interval.
    serviceNow += service::ManagementUpdates::kStepMs - kHostUpdateRefresh.count();
    refreshed();
    EXPECT_EQ(dialog->stateText(), phases[i]);
  }
  // Four steps in the loop led through the five phases; this fifth one completes the job.
  serviceNow += service::ManagementUpdates::kStepMs - kHostUpdateRefresh.count();
  refreshed();
  EXPECT_EQ(dialog->stateText(), "This computer already has the latest Host version. No update is needed.");
  EXPECT_EQ(text(dialog.get(), "hostUpdateInstalled"), "Installed version: 1.4.2");
  EXPECT_EQ(dismiss()->text(), "OK");
  dismiss()->click();
  EXPECT_EQ(closed, std::vector<std::optional<bool>>{std::nullopt});
  // The computer list tells the new version too.
  EXPECT_EQ(service->management().device("dev-1")["version"], "1.4.2");
}

TEST_F(HostUpdate, AnOfflineComputerStillOffersItsUpdate) {
  // dev-3 is offline in the seeded fleet. That changes the version label and the note but leaves
  // the approval button in place.
  open({{"id", "dev-3"}, {"siteName", "Old laptop"}});
  EXPECT_EQ(text(dialog.get(), "hostUpdateInstalled"), "Last known installed version: 1.2.5");
  EXPECT_EQ(dialog->stateText(), "A Host update is available.");
  EXPECT_EQ(text(dialog.get(), "hostUpdateNote"),
            "This computer is offline. Its update will wait for it to come online. Update approval expires after one "
            "hour.");
  EXPECT_FALSE(approve()->isHidden());
}

TEST_F(HostUpdate, AFailedRefreshShowsTheMessageAndTheNextOneRestoresTheView) {
  // A queued reply answers one request, so the dialog's first load fails and the next refresh
  // reaches the service's own answer.
  service->queue("/api/devices/dev-1/update", scriptedReply(503, "{}"));
  open({{"id", "dev-1"}, {"siteName", "Reception desk"}});
  EXPECT_EQ(dialog->stateText(), "Could not check for updates.");
  EXPECT_EQ(text(dialog.get(), "hostUpdateError"), service_text::kPaused);
  EXPECT_TRUE(child<QWidget>(dialog.get(), "hostUpdateProgress")->isHidden());
  refreshed();
  EXPECT_EQ(dialog->stateText(), "A Host update is available.");
  EXPECT_TRUE(dialog->errorText().isEmpty());

  // A refused approval keeps the reply, shows why and gives the button back.
  service->queue("/api/devices/dev-1/update", scriptedReply(409, R"({"error":"This update is no longer available."})"));
  approve()->click();
  // Waits on submitting() rather than on closed, because a refusal leaves the dialog open and the
  // callback uncalled.
  ASSERT_TRUE(pumpUntil([&] { return !dialog->submitting(); }, 20000));
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(dialog->errorText(), "This update is no longer available.");
  EXPECT_EQ(dialog->stateText(), "A Host update is available.");
  EXPECT_TRUE(approve()->isEnabled());
  EXPECT_EQ(approve()->text(), "Update Host");
}

TEST_F(HostUpdate, RepliesOfOtherFormsReadAsTheirFieldsSay) {
  struct Case {
    const char* reply;
    const char* state;
    const char* installed;
    bool offers;
  };
  // Presence counts more than content: an empty pending object hides the offer beside it, and an
  // activity phase with an unfamiliar name gets a general text. The numeric isCurrent of 1 is not
  // taken as true, so build 3 is still offered.
  const std::vector<Case> cases = {
      {R"({"pending":{},"available":{"version":"2","build":2}})", "Update queued. Waiting for the Host.",
       "Installed version: unknown", false},
      {R"({"activity":{"phase":"rebooting"}})", "Host update in progress.", "Installed version: unknown", false},
      {R"({"installedVersion":"1.0","online":false})", "No compatible update is currently available.",
       "Last known installed version: 1.0", false},
      {R"({"available":{"version":"3","build":3},"isCurrent":1})", "A Host update is available.",
       "Installed version: unknown", true},
  };
  for (const auto& c : cases) {
    // Queued before open(), because opening the dialog sends the request. Each case gets a fresh
    // dialog, so nothing is carried over from the reply before.
    service->queue("/api/devices/dev-1/update", scriptedReply(200, c.reply));
    open({{"id", "dev-1"}, {"siteName", "Reception desk"}});
    EXPECT_EQ(dialog->stateText(), c.state) << c.reply;
    EXPECT_EQ(text(dialog.get(), "hostUpdateInstalled"), c.installed) << c.reply;
    EXPECT_EQ(!approve()->isHidden(), c.offers) << c.reply;
  }
}

TEST_F(HostUpdate, ClosingWhileTheApprovalTravelsReturnsNothing) {
  open({{"id", "dev-1"}, {"siteName", "Reception desk"}});
  approve()->click();
  // Nothing has been pumped since the click, so the dialog goes before an answer can have been
  // taken in. The callback captures the fixture, which lives on, so a late report would show up in
  // closed.
  dialog.reset();
  // The dialog's flow ended with it and reports nothing, even after a later request's answer.
  signIn("tech@example.test");
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_TRUE(closed.empty());
}

// ---- roll-outs

// A fleet of `n` Hosts in the reply's form: every `ineligibleEvery`-th one not eligible,
// the even ones in group "g-a", the odd ones in "g-b".
Json fleet(int n, int ineligibleEvery = 0) {
  Json devices = Json::array();
  for (int i = 0; i < n; ++i) {
    // Zero means all are eligible and is tested first to keep it out of the modulo. With 10 Hosts
    // and 3, the numbers 0, 3, 6 and 9 are ineligible.
    const bool eligible = ineligibleEvery == 0 || i % ineligibleEvery != 0;
    devices.push_back({{"id", "h-" + std::to_string(i)},
                       {"name", "Host " + std::to_string(i)},
                       {"computerName", "PC-" + std::to_string(i)},
                       {"installedVersion", "1.0"},
                       {"available", {{"version", "1.1"}}},
                       {"reason", eligible ? "Update available" : "Offline"},
                       {"eligible", eligible},
                       {"groups", Json::array({{{"id", i % 2 ? "g-b" : "g-a"}, {"name", i % 2 ? "bravo" : "Alpha"}}})}});
  }
  return devices;
}

class Rollouts : public Updates {
protected:
  std::unique_ptr<ZantorRemoteHostRollouts> dialog;
  struct Question {
    QString title;
    QStringList paragraphs;
    QString action;
  };
  std::vector<Question> asked;
  bool answer = true;
  // Set: the state request answers this instead of the service (read on the service's thread).
  struct Scripted {
    std::mutex mu;
    std::optional<Json> state;
  };
  // Shared with the request handler, which keeps its own reference and so does not depend on the
  // fixture's lifetime.
  std::shared_ptr<Scripted> scripted = std::make_shared<Scripted>();

  // The handler is installed on the first call; later calls swap the state it reads, which is how
  // a test changes the fleet between two refreshes. The lock is released before handle() is
  // called, so it is not held while calling into the service.
  void script(Json state) {
    bool first = false;
    {
      std::lock_guard g(scripted->mu);
      first = !scripted->state;
      scripted->state = std::move(state);
    }
    if (first)
      service->handle(kRolloutPath, [s = scripted](const service::RecordedRequest&) {
        std::lock_guard lock(s->mu);
        return scriptedReply(200, s->state->dump());
      });
  }
  void open() {
    HostRolloutHooks hooks;
    // A plain function that records the question and starts an inner coroutine with the answer by
    // value. The reply is thus fixed at the time of asking, and the coroutine does not depend on
    // the hook's capture.
    hooks.confirm = [this](Scope&, QString title, QStringList paragraphs, QString action) -> QCoro::Task<bool> {
      asked.push_back({title, paragraphs, action});
      return [](bool a) -> QCoro::Task<bool> { co_return a; }(answer);
    };
    dialog = std::make_unique<ZantorRemoteHostRollouts>(*scope, *api, hooks);
    dialog->show();
    settle();
  }
  // Needs data, unlike the single-computer dialog's settle(): a first load that fails would run
  // into the timeout here.
  void settle() { ASSERT_TRUE(pumpUntil([&] { return dialog->data() && !dialog->busy(); }, 20000)); }
  void refreshed() {
    const std::size_t before = service->count(kRolloutPath);
    pass(kRolloutRefresh.count());
    ASSERT_TRUE(pumpUntil([&] { return service->count(kRolloutPath) > before && !dialog->busy(); }, 20000));
  }
  QPushButton* button(const char* name) { return child<QPushButton>(dialog.get(), name); }
  QListWidget* hosts() { return child<QListWidget>(dialog.get(), "rolloutHosts"); }
  QStringList itemTexts() {
    QStringList out;
    auto* items = child<QListWidget>(dialog.get(), "rolloutItems");
    for (int i = 0; i < items->count(); ++i) out << items->item(i)->text();
    return out;
  }
  void TearDown() override {
    dialog.reset();
    Updates::TearDown();
  }
};

TEST_F(Rollouts, SelectionHoldsAtMost500InListOrder) {
  script({{"devices", fleet(600)}});
  open();
  EXPECT_FALSE(dialog->results());
  button("rolloutSelectAll")->click();
  // With 600 eligible Hosts the selection stops at 500, taken from the top of the list: h-0 to
  // h-499.
  ASSERT_EQ(dialog->selected().size(), 500u);
  EXPECT_EQ(dialog->selected().front(), "h-0");
  EXPECT_EQ(dialog->selected().back(), "h-499");
  EXPECT_EQ(text(dialog.get(), "rolloutCounts"), "500 selected · 600 eligible · up to 500 per rollout");
  EXPECT_EQ(button("rolloutStart")->text(), "Update 500 Hosts");
  // A further check changes nothing; after an uncheck it joins at the end.
  hosts()->item(550)->setCheckState(Qt::Checked);
  EXPECT_EQ(dialog->selected().size(), 500u);
  // The refused tick is taken back, so the list does not show a Host as chosen that is not
  // selected.
  EXPECT_EQ(hosts()->item(550)->checkState(), Qt::Unchecked);
  hosts()->item(3)->setCheckState(Qt::Unchecked);
  hosts()->item(550)->setCheckState(Qt::Checked);
  ASSERT_EQ(dialog->selected().size(), 500u);
  // Unchecking h-3 leaves 499, which makes room for h-550 as the 500th.
  EXPECT_EQ(dialog->selected().back(), "h-550");
  button("rolloutClear")->click();
  EXPECT_TRUE(dialog->selected().empty());
  EXPECT_FALSE(button("rolloutStart")->isEnabled());
}

TEST_F(Rollouts, TheGroupFilterAndARefreshKeepOnlyWhatStillExists) {
  script({{"devices", fleet(10, 3)}});  // h-0, h-3, h-6 and h-9 are not eligible
  open();
  auto* filter = child<QComboBox>(dialog.get(), "rolloutFilter");
  ASSERT_EQ(filter->count(), 3);
  EXPECT_EQ(filter->itemText(1), "Alpha");  // by name in lower case
  EXPECT_EQ(filter->itemText(2), "bravo");
  EXPECT_FALSE(button("rolloutSelectGroup")->isEnabled());
  filter->setCurrentIndex(2);
  EXPECT_EQ(dialog->group(), "g-b");
  EXPECT_EQ(hosts()->count(), 5);
  EXPECT_FALSE(hosts()->item(1)->flags() & Qt::ItemIsEnabled);  // h-3
  button("rolloutSelectGroup")->click();
  // Group g-b holds h-1, h-3, h-5, h-7 and h-9; h-3 and h-9 are ineligible and stay out.
  EXPECT_EQ(dialog->selected(), (std::vector<std::string>{"h-1", "h-5", "h-7"}));
  button("rolloutSelectAll")->click();  // the filter does not apply
  EXPECT_EQ(dialog->selected(), (std::vector<std::string>{"h-1", "h-2", "h-4", "h-5", "h-7", "h-8"}));

  // h-2 goes, h-4 is no longer eligible, and no Host is in group "g-b" any more.
  Json next = fleet(10, 3);
  next.erase(2);
  // Removing h-2 moved the later entries up by one, so index 3 is h-4.
  next[3]["eligible"] = false;  // h-4
  for (auto& d : next) d["groups"] = Json::array({{{"id", "g-a"}, {"name", "Alpha"}}});
  script({{"devices", next}});
  refreshed();
  // From the six selected, h-2 is gone and h-4 has lost its eligibility; the other four survive
  // the refresh. The vanished group puts the filter back to the whole fleet, which shows the nine
  // Hosts left.
  EXPECT_EQ(dialog->selected(), (std::vector<std::string>{"h-1", "h-5", "h-7", "h-8"}));
  EXPECT_EQ(dialog->group(), "");
  EXPECT_EQ(filter->currentIndex(), 0);
  EXPECT_EQ(hosts()->count(), 9);

  script({{"devices", Json::array()}});
  refreshed();
  EXPECT_TRUE(hosts()->isHidden());
  EXPECT_FALSE(child<QLabel>(dialog.get(), "rolloutNoHosts")->isHidden());
}

TEST_F(Rollouts, ResultsShowEachItemAndAMissingVersionAsADash) {
  // The items cover three forms: a complete one, one without a version, and one with neither a
  // version nor message text. The last still gets its separator, so its text ends in a space.
  script({{"devices", fleet(2)},
          {"rollout",
           {{"id", "ro-9"},
            {"status", "stopping"},
            {"items", Json::array({{{"name", "A"}, {"status", "completed"}, {"fromVersion", "1.0"}, {"version", "1.1"},
                                    {"message", "ok"}},
                                   {{"name", "B"}, {"status", "skipped"}, {"fromVersion", "1.0"}, {"message", "off"}},
                                   {{"name", "C"}, {"status", "cancelled"}, {"fromVersion", "0.9"}, {"message", ""}}})}}}});
  open();
  // Opened while a roll-out runs: its results come first, and "stopping" blocks everything.
  EXPECT_TRUE(dialog->results());
  EXPECT_EQ(text(dialog.get(), "rolloutStatus"), "Rollout: stopping");
  EXPECT_EQ(text(dialog.get(), "rolloutMessage"), "");
  // The cancelled item is counted in none of the three numbers.
  EXPECT_EQ(text(dialog.get(), "rolloutTally"), "1 updated · 1 skipped · 0 failed");
  EXPECT_EQ(itemTexts(), QStringList({"A · completed\n1.0 → 1.1 · ok", "B · skipped\n1.0 → — · off",
                                      "C · cancelled\n0.9 → — · "}));
  EXPECT_FALSE(button("rolloutStop")->isHidden());
  EXPECT_FALSE(button("rolloutStop")->isEnabled());
  EXPECT_TRUE(button("rolloutStart")->isHidden());
  button("rolloutChoose")->click();
  EXPECT_FALSE(child<QLabel>(dialog.get(), "rolloutRunning")->isHidden());
  EXPECT_TRUE(button("rolloutStart")->isHidden());
  button("rolloutSelectAll")->click();
  EXPECT_TRUE(dialog->selected().empty());
}

TEST_F(Rollouts, AStartedRolloutUpdatesOneHostAtATimeAndStopsWhenAsked) {
  open();
  EXPECT_EQ(text(dialog.get(), "rolloutCounts"), "0 selected · 2 eligible · up to 500 per rollout");
  EXPECT_TRUE(button("rolloutLatest")->isHidden());
  hosts()->item(0)->setCheckState(Qt::Checked);
  EXPECT_EQ(button("rolloutStart")->text(), "Update 1 Host");
  answer = false;
  button("rolloutStart")->click();
  // Waiting for the question first makes sure the later wait for busy() sees the end of this flow
  // and not the time before it.
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked[0].title, "Update 1 Host?");
  EXPECT_EQ(asked[0].action, "Start updates");
  ASSERT_EQ(asked[0].paragraphs.size(), 3);
  EXPECT_EQ(asked[0].paragraphs[2], "You can close this window while updates continue. Signing out ends your approval.");
  ASSERT_TRUE(pumpUntil([&] { return !dialog->busy(); }));

  answer = true;
  button("rolloutSelectAll")->click();
  button("rolloutStart")->click();
  ASSERT_TRUE(pumpUntil([&] { return dialog->results() && !dialog->busy(); }, 20000));
  EXPECT_EQ(asked.back().title, "Update 2 Hosts?");
  // Refused while the question was open: nothing went before the answer.
  EXPECT_EQ(bodies("POST /api/admin/host-updates"), std::vector<std::string>{R"({"deviceIds":["dev-1","dev-2"]})"});
  EXPECT_TRUE(dialog->selected().empty());
  EXPECT_EQ(text(dialog.get(), "rolloutStatus"), "Rollout: running");
  EXPECT_TRUE(itemTexts()[0].startsWith("Reception desk · updating"));
  EXPECT_TRUE(itemTexts()[1].startsWith("Build box · waiting"));
  EXPECT_TRUE(button("rolloutStart")->isHidden());

  // The first Host takes five steps; the second starts when it is back.
  serviceNow += 5 * service::ManagementUpdates::kStepMs;
  refreshed();
  EXPECT_TRUE(itemTexts()[0].startsWith("Reception desk · completed\n1.3.0 → 1.4.2"));
  EXPECT_TRUE(itemTexts()[1].startsWith("Build box · updating"));
  button("rolloutStop")->click();
  ASSERT_TRUE(pumpUntil([&] { return !dialog->busy() && text(dialog.get(), "rolloutStatus") == "Rollout: stopping"; },
                        20000));
  EXPECT_EQ(bodies("POST /api/admin/host-updates/ro-1/stop"), std::vector<std::string>{"{}"});
  EXPECT_FALSE(button("rolloutStop")->isEnabled());
  serviceNow += 5 * service::ManagementUpdates::kStepMs;
  refreshed();
  // The Host under way finished; nothing after it starts.
  EXPECT_EQ(text(dialog.get(), "rolloutStatus"), "Rollout: stopped");
  // The second Host was already updating when the stop came, so it is finished and counted, yet
  // the roll-out ends as stopped.
  EXPECT_EQ(text(dialog.get(), "rolloutTally"), "2 updated · 0 skipped · 0 failed");
  EXPECT_TRUE(button("rolloutStop")->isHidden());
  button("rolloutChoose")->click();
  EXPECT_FALSE(button("rolloutStart")->isHidden());
  EXPECT_EQ(text(dialog.get(), "rolloutCounts"), "0 selected · 0 eligible · up to 500 per rollout");
}

TEST_F(Rollouts, AFailedHostStopsTheRestAndAnErrorBlocksSelecting) {
  // Set before the roll-out starts, so dev-1 fails when its turn comes and dev-2 is cancelled with
  // its old version intact.
  service->management().editUpdates([](service::ManagementUpdates& u) { u.failNext("dev-1"); });
  open();
  button("rolloutSelectAll")->click();
  button("rolloutStart")->click();
  ASSERT_TRUE(pumpUntil([&] { return dialog->results() && !dialog->busy(); }, 20000));
  serviceNow += 5 * service::ManagementUpdates::kStepMs;
  refreshed();
  EXPECT_EQ(text(dialog.get(), "rolloutStatus"), "Rollout: failed");
  EXPECT_EQ(text(dialog.get(), "rolloutTally"), "0 updated · 0 skipped · 1 failed");
  EXPECT_TRUE(itemTexts()[1].startsWith("Build box · cancelled"));
  EXPECT_EQ(service->management().device("dev-2")["version"], "1.3.0");

  // One refused refresh after good data: the error locks selecting and starting, while Clear stays
  // usable and the Hosts remain listed. The refresh after it succeeds and lifts the lock.
  service->queue(kRolloutPath, scriptedReply(403, R"({"error":"Only administrators can update Hosts across the fleet."})"));
  refreshed();
  EXPECT_EQ(dialog->errorText(), "Only administrators can update Hosts across the fleet.");
  button("rolloutChoose")->click();
  EXPECT_FALSE(button("rolloutSelectAll")->isEnabled());
  EXPECT_FALSE(button("rolloutStart")->isEnabled());
  EXPECT_FALSE(hosts()->item(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(button("rolloutClear")->isEnabled());
  refreshed();
  EXPECT_TRUE(dialog->errorText().isEmpty());
  EXPECT_TRUE(button("rolloutSelectAll")->isEnabled());
}

TEST_F(Rollouts, TheServiceRefusesWhatTheDialogMayNotSend) {
  // A technician who is not an Admin, a second roll-out, and more than 500 Hosts.
  auto post = [&](Json body) {
    // Empty until the request is answered, then "ok" or the error's message. It is shared for the
    // same reason as the flag in signIn().
    auto out = std::make_shared<std::optional<std::string>>();
    scope->spawn([](ZantorRemoteApi& a, Json b, std::shared_ptr<std::optional<std::string>> o) -> QCoro::Task<> {
      try {
        co_await a.request(kRolloutPath, b);
        *o = "ok";
      } catch (const ZantorRemoteError& e) {
        *o = e.message();
      }
    }(*api, std::move(body), out));
    EXPECT_TRUE(pumpUntil([&] { return out->has_value(); }, 20000));
    return out->value_or("");
  };
  Json many = Json::array();
  // 501 ids, one over the limit. The list includes the offline dev-3, yet the limit is what gets
  // reported, so the size is tested before eligibility.
  for (int i = 0; i < 501; ++i) many.push_back("dev-" + std::to_string(i));
  EXPECT_EQ(post({{"deviceIds", many}}), "A rollout takes at most 500 Hosts.");
  EXPECT_EQ(post({{"deviceIds", {"dev-3"}}}), "Old laptop is no longer eligible. Refresh and try again.");
  // This one has to succeed: the roll-out it starts is what makes the next request fail.
  EXPECT_EQ(post({{"deviceIds", {"dev-1"}}}), "ok");
  EXPECT_EQ(post({{"deviceIds", {"dev-2"}}}), "A rollout is already running.");
}

// ---- the technician settings dialog

class Settings : public Updates {
protected:
  // The saved local options as the page sees them. They are read while the page is built, so a
  // test fills the map before open().
  std::map<std::string, std::string> options;
  int rollouts = 0;
  std::unique_ptr<ZantorRemoteSettings> open(bool admin) {
    TechnicianSettingsHooks hooks;
    // count() comes first, as operator[] would insert an empty entry for a missing key.
    hooks.localOption = [this](const std::string& key) { return options.count(key) ? options[key] : std::string(); };
    hooks.openRollouts = [this] { ++rollouts; };
    auto page = std::make_unique<ZantorRemoteSettings>(*scope, *api, admin, hooks);
    page->show();
    return page;
  }
};

TEST_F(Settings, TheKeyMappingFallsBackToTheOlderSettingAndThenToTheDefaults) {
  struct Case {
    std::map<std::string, std::string> saved;
    std::vector<std::string> shown;  // function, control, option, command
  };
  // Later rows show what is refused: "fn" is valid for the function key alone and "meta" for none,
  // so control and option fall back. For command, a bad value falls through to the older switch,
  // while a valid "shift" wins over it.
  const std::vector<Case> cases = {
      {{}, {"fn", "control", "alt", "control"}},
      {{{"zantorremote-cmd-windows-key", "Y"}}, {"fn", "control", "alt", "windows"}},
      {{{"zantorremote-cmd-windows-key", "Y"}, {"zantorremote-mac-command-key", "shift"}},
       {"fn", "control", "alt", "shift"}},
      {{{"zantorremote-cmd-windows-key", "Y"}, {"zantorremote-mac-command-key", "fn"}},
       {"fn", "control", "alt", "windows"}},
      {{{"zantorremote-mac-control-key", "fn"}, {"zantorremote-mac-function-key", "alt"},
        {"zantorremote-mac-option-key", "meta"}},
       {"alt", "control", "alt", "control"}},
      {{{"zantorremote-cmd-windows-key", "N"}}, {"fn", "control", "alt", "control"}},
  };
  for (const auto& c : cases) {
    options = c.saved;
    // A new page for each case, because the boxes are filled once and do not follow later changes
    // of options.
    auto page = open(false);
    EXPECT_EQ(page->mappings(), c.shown);
  }
  options.clear();
  auto page = open(false);
  QStringList labels;
  for (const char* key : {"function", "control", "option", "command"}) {
    auto* box = page->findChild<QComboBox*>(QString("settingsMacKey-") + key);
    EXPECT_FALSE(box->isEnabled());
    labels << box->currentText();
  }
  EXPECT_EQ(labels, QStringList({"Fn", "Control", "Alt", "Control"}));
}

TEST_F(Settings, OnlyAnAdminHasTheAdminSectionAndItOpensTheRollouts) {
  auto technician = open(false);
  EXPECT_EQ(technician->entries(), QStringList({"General", "File", "Invite Links"}));
  EXPECT_EQ(technician->findChild<QWidget*>("settingsAdmin"), nullptr);
  // The first page stays open, so the two list requests awaited at the end come from one page
  // each.
  auto admin = open(true);
  EXPECT_EQ(admin->entries(), QStringList({"General", "File", "Invite Links", "Admin"}));
  admin->select(3);
  admin->findChild<QPushButton*>("settingsUpdateHosts")->click();
  EXPECT_EQ(rollouts, 1);
  // The invitation list loaded when the dialog opened, not when its entry was chosen.
  ASSERT_TRUE(pumpUntil([&] { return service->count("/api/host-invites") == 2; }, 20000));
}

TEST_F(Settings, EverySectionKeepsItsStateWhileAnotherIsShown) {
  auto page = open(false);
  EXPECT_EQ(page->selected(), 0);
  auto* file = page->findChild<ZantorRemoteFileSettings*>();
  ASSERT_NE(file, nullptr);
  // The section loads on its own; waiting for that keeps a late result from replacing the text
  // typed below.
  ASSERT_TRUE(pumpUntil([&] { return !file->loading(); }));
  page->select(1);
  EXPECT_TRUE(file->isVisible());
  file->findChild<QLineEdit*>("localFolder")->setText("C:\\Work");
  // Hides the section without destroying it: the same object is read again after the return, with
  // the typed text still in the field.
  page->select(0);
  EXPECT_FALSE(file->isVisible());
  page->select(1);
  EXPECT_EQ(file->findChild<QLineEdit*>("localFolder")->text(), "C:\\Work");
}

}  // namespace
}  // namespace zr
