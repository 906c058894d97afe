/*
 * Checks the arena's decisions and the router's delivery. Members write "won" or "lost" with the
 * pointer number to a shared log, so the tests fix the order of the callbacks as well as the
 * winner. Outside an ArenaDelivery a decision takes effect before the call returns, which is why
 * the log can be read straight away.
 */
#include "input/touch/gesture_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr {
namespace {

struct Member : GestureArenaMember {
  Member(std::string n, std::vector<std::string>& log) : name(std::move(n)), log(log) {}
  void acceptGesture(int p) override { log.push_back(name + " won " + std::to_string(p)); }
  void rejectGesture(int p) override { log.push_back(name + " lost " + std::to_string(p)); }
  std::string name;
  std::vector<std::string>& log;
};

class Arena : public ::testing::Test {
protected:
  // Declared ahead of the members, which keep a reference to it, so it is built before them and
  // destroyed after them.
  std::vector<std::string> log;
  GestureArenaManager arena;
  Member a{"a", log}, b{"b", log}, c{"c", log};
};

TEST_F(Arena, ALoneMemberWinsWhenTheArenaCloses) {
  arena.add(1, &a);
  EXPECT_TRUE(log.empty());
  arena.close(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a won 1"}));
  EXPECT_FALSE(arena.hasArena(1));
}

TEST_F(Arena, TheLastMemberLeftWinsOnceTheOthersReject) {
  auto ea = arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  EXPECT_TRUE(log.empty());
  // The close decided nothing with two members present. This rejection leaves b alone, and b then
  // wins by default.
  ea.resolve(GestureDisposition::rejected);
  EXPECT_EQ(log, (std::vector<std::string>{"a lost 1", "b won 1"}));
}

TEST_F(Arena, AnEagerAcceptanceWinsAtClose) {
  arena.add(1, &a);
  auto eb = arena.add(1, &b);
  // The arena is still open, so this only marks b as the eager winner.
  eb.resolve(GestureDisposition::accepted);
  EXPECT_TRUE(log.empty());
  arena.close(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a lost 1", "b won 1"}));
}

TEST_F(Arena, SweepGivesTheFirstMemberTheWinUnlessHeld) {
  arena.add(1, &a);
  arena.add(1, &b);
  arena.add(1, &c);
  arena.close(1);
  arena.hold(1);
  // The hold turns this sweep into a pending one, which the release below performs.
  arena.sweep(1);
  EXPECT_TRUE(log.empty());
  arena.release(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a won 1", "b lost 1", "c lost 1"}));
}

TEST_F(Arena, DecisionsDuringADeliveryWaitUntilItEnds) {
  auto ea = arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  {
    ArenaDelivery delivery(arena);
    ea.resolve(GestureDisposition::accepted);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"b lost 1", "a won 1"}));
}

TEST_F(Arena, AMemberThatGoesAwayIsNeverCalled) {
  auto ea = arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  // Removing b does not decide the arena by itself; a still has to accept, and then there is no
  // loser to log.
  arena.forget(&b);
  ea.resolve(GestureDisposition::accepted);
  EXPECT_EQ(log, (std::vector<std::string>{"a won 1"}));
}

TEST(Router, ARouteRemovedDuringADeliveryIsSkipped) {
  PointerRouter router;
  std::vector<std::string> seen;
  int first = 0, second = 0;
  router.addRoute(1, &first, [&](const GesturePointerEvent&) {
    // The id of the second route was already collected when this runs, so the test covers the
    // lookup that skips removed routes.
    seen.push_back("first");
    router.removeRoute(1, &second);
  });
  router.addRoute(1, &second, [&](const GesturePointerEvent&) { seen.push_back("second"); });
  GesturePointerEvent e;
  e.type = PointerEventType::move;
  e.pointer = 1;
  router.route(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  e.pointer = 2;
  router.route(e);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace zr
