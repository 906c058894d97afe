// A hostile management service against the technician page: on each path the page polls, replies
// too deep, too wide, too large, without end, not JSON, of the wrong kinds, silent, redirected
// elsewhere or flooding cookies. Whatever it sends, the page says what failed, keeps answering,
// keeps the saved sign-in, the signed-in account and the computer list, and gives the memory back.
#include "workspace/service_stand_in_fixture.h"
#include "workspace/technician_page.h"

#include "workspace/computer_list.h"

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include "ready_assist_stand_in.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::ScriptedReply;
using testing::pumpUntil;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Heap bytes in use, small and mapped: what the allocator has handed out, whatever it keeps.
std::size_t heapInUse() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

class HostileService : public testing::ServiceStandInTest {
protected:
  std::unique_ptr<TechnicianPage> page;
  std::string savedSession;
  Json account, devices;

  void SetUp() override {
    ServiceStandInTest::SetUp();
    if (HasFatalFailure()) return;
    {
      // A remembered sign-in, which the page resumes.
      ZantorRemoteApi first(*scope, config, store);
      signIn(first, true);
      ASSERT_TRUE(store->stored);
      first.close();
    }
    savedSession = *store->stored;
    page = std::make_unique<TechnicianPage>(*scope, config, store, TechnicianPageHooks{});
    page->resize(900, 600);
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
    account = *page->account();
    devices = page->devices();
  }
  void TearDown() override {
    page.reset();
    ServiceStandInTest::TearDown();
  }

  bool signedIn() { return page->account().has_value() && page->devices().size() == 3 && !page->busy(); }
  int count(const std::string& path) { return static_cast<int>(service->count(path)); }

  // Background refreshes, one tick at a time, until one has asked for `path` (the account and the
  // groups come every sixth tick) and ended; false when none did.
  bool refreshUntilAsked(const std::string& path, bool awaitEnd = true) {
    const int asked = count(path);
    for (int tick = 0; tick < 8; ++tick) {
      clock->advance(kFleetRefreshInterval);
      if (!awaitEnd && pumpUntil([&] { return count(path) > asked || !page->refreshing(); }) && count(path) > asked)
        return true;
      if (!pumpUntil([&] { return !page->refreshing(); }, 60000)) return false;
      if (count(path) > asked) return true;
    }
    return false;
  }
  // The service's own answer to the page's last request on `path`.
  std::string ownAnswer(const std::string& path) {
    for (const auto& r : service->requests())
      if (r.path == path) {
        auto reply = service->management().answer(r);
        if (reply) return reply->body;
      }
    ADD_FAILURE() << "no answer for " << path;
    return "{}";
  }
  // The page still answers its user: the search narrows the list and widens it again.
  void expectResponsive() {
    auto* search = page->findChild<QLineEdit*>("technicianSearch");
    auto* list = page->findChild<ZantorRemoteComputerList*>("technicianComputers");
    ASSERT_TRUE(search && list);
    search->setText("no such computer");
    EXPECT_TRUE(pumpUntil([&] { return list->shownIds().isEmpty(); }));
    search->clear();
    EXPECT_TRUE(pumpUntil([&] { return list->shownIds().size() == 3; }));
  }
  void expectNothingLost() {
    EXPECT_EQ(store->stored, savedSession);
    EXPECT_TRUE(page->api().hasSession());
    ASSERT_TRUE(page->account());
    for (const char* key : {"id", "email", "name", "role"})
      EXPECT_EQ(page->account()->value(key, Json()), account.value(key, Json())) << key;
    EXPECT_EQ(page->devices(), devices);
  }
};

struct Case {
  const char* name;
  // The reply on `path`, given the service's own answer to it.
  std::function<ScriptedReply(const std::string& own)> reply;
  // What the page shows; empty: the reply is read and nothing is wrong.
  std::string shown;
};

ScriptedReply body(std::string text) {
  ScriptedReply r;
  r.body = std::move(text);
  return r;
}

std::vector<Case> cases() {
  return {
      // A million levels crashed the window in the recursive copies of the page.
      {"a million deep", [](const std::string&) { return body(R"({"devices":)" + nested(1000000) + "}"); },
       service_text::kCannotReach},
      // 200,000 keys froze the window for minutes in the ordered parse: read in one pass now.
      {"200,000 keys besides its own",
       [](const std::string& own) {
         std::string wide = "{";
         for (int i = 0; i < 200000; ++i) wide += "\"pad" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         return body(wide + own.substr(1));
       },
       ""},
      {"40 MiB announced",
       [](const std::string&) {
         ScriptedReply r = body("[");
         r.padding = 40u << 20;
         return r;
       },
       service_text::kTooLarge},
      // An endless body took 650 MB within the deadline and kept it.
      {"without end",
       [](const std::string&) {
         ScriptedReply r = body("[");
         r.endless = true;
         return r;
       },
       service_text::kTooLarge},
      {"not JSON", [](const std::string&) { return body("<html>busy</html>"); }, service_text::kCannotReach},
      {"of the wrong kind", [](const std::string&) { return body(R"([{"devices":[],"email":7}])"); },
       service_text::kCannotReach},
      {"redirected elsewhere",
       [](const std::string&) {
         ScriptedReply r;
         r.status = 302;
         r.headers = {{"Location", "https://127.0.0.1:1/api/devices"}};
         return r;
       },
       service_text::kCannotReach},
      // A session cookie among thousands of others is no sign-in: the page keeps its own.
      {"flooding cookies",
       [](const std::string& own) {
         ScriptedReply r = body(own);
         for (int i = 0; i < 90; ++i)
           r.headers.emplace_back("Set-Cookie", std::string(kSessionCookieName) + "=zrs1_" + std::string(43, 'e') +
                                                    "; Path=/; Secure; HttpOnly, c" + std::to_string(i) + "=" +
                                                    std::string(4000, 'x') + ";");
         return r;
       },
       ""},
  };
}

TEST_F(HostileService, EachPolledPathSurvivesEachHostileReply) {
  for (const std::string path : {"/api/devices", "/api/me", "/api/groups"}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(path + ": " + c.name);
      const std::string own = ownAnswer(path);
      const std::size_t before = heapInUse();
      service->queue(path, c.reply(own));
      ASSERT_TRUE(refreshUntilAsked(path));
      EXPECT_EQ(page->errorText().toStdString(), c.shown);
      expectResponsive();
      expectNothingLost();
      // The next refresh of the same path finds the service well again and clears the error.
      ASSERT_TRUE(refreshUntilAsked(path));
      EXPECT_EQ(page->errorText().toStdString(), "");
      expectNothingLost();
      // Whatever the reply held has been given back (a little slack for the allocator's own lists
      // and the page's log).
      EXPECT_LT(heapInUse(), before + (8u << 20));
    }
  }
}

TEST_F(HostileService, ASilentServiceLeavesThePageAnsweringUntilItsDeadline) {
  for (const std::string path : {"/api/devices", "/api/me", "/api/groups"}) {
    SCOPED_TRACE(path);
    ScriptedReply silent = body("{}");
    silent.delay = std::chrono::minutes(10);  // the stand-in lets go when it stops
    service->queue(path, silent);
    ASSERT_TRUE(refreshUntilAsked(path, false));
    EXPECT_TRUE(page->refreshing());
    expectResponsive();
    clock->advance(kServiceDeadline);
    ASSERT_TRUE(pumpUntil([&] { return !page->refreshing(); }));
    EXPECT_EQ(page->errorText().toStdString(), service_text::kCannotReach);
    expectNothingLost();
    ASSERT_TRUE(refreshUntilAsked(path));
    EXPECT_EQ(page->errorText().toStdString(), "");
  }
}

}  // namespace
}  // namespace zr
