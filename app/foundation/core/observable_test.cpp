/*
 * Covers when listeners are called and when they stop being called, and how a locator keeps apart
 * entries that share a type or a tag.
 */
#include "foundation/core/observable.h"
#include "foundation/core/service_locator.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Observable, NotifyReachesListenersEvenWithoutAChange) {
  Observable<int> value(1);
  int heard = 0;
  auto sub = value.listen([&](const int&) { ++heard; });
  value.set(1);
  EXPECT_EQ(heard, 0);
  value.set(2);
  value.notify();
  // One call came from set(2) and one from the bare notify(); set(1) matched the stored value and
  // added none.
  EXPECT_EQ(heard, 2);
  sub.reset();
  value.set(3);
  EXPECT_EQ(heard, 2);
}

TEST(Observable, ListenerMayUnsubscribeAnotherWhileCalled) {
  Observable<int> value;
  Subscription b;
  int bHeard = 0;
  auto a = value.listen([&](const int&) { b.reset(); });
  // Subscribed second, so its turn comes after the listener that removes it; notify() must then
  // skip it although its copy still holds it.
  b = value.listen([&](const int&) { ++bHeard; });
  value.set(1);
  EXPECT_EQ(bHeard, 0);
}

TEST(ServiceLocator, KeepsEntriesApartByTypeAndTag) {
  ServiceLocator locator;
  locator.put(std::make_shared<int>(1));
  locator.put(std::make_shared<int>(2), "peer1");
  locator.put(std::make_shared<std::string>("s"), "peer1");
  EXPECT_EQ(*locator.find<int>(), 1);
  EXPECT_EQ(*locator.find<int>("peer1"), 2);
  EXPECT_TRUE(locator.isRegistered<std::string>("peer1"));
  EXPECT_FALSE(locator.isRegistered<std::string>());
  EXPECT_TRUE(locator.remove<int>("peer1"));
  EXPECT_EQ(locator.tryFind<int>("peer1"), nullptr);
  EXPECT_THROW(locator.find<int>("peer1"), std::out_of_range);
}

}  // namespace
}  // namespace zr
