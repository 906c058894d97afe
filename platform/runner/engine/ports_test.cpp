#include <corvidex/ports.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace cvx {
namespace {

bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

TEST(Ports, PostFromAnyThreadArrivesOnTheOwnersLoop) {
  QObject owner;
  std::vector<int64_t> got;
  std::thread::id deliveredOn;
  ReceivePort port(&owner, "p", [&](Value v) {
    got.push_back(v.asInt());
    deliveredOn = std::this_thread::get_id();
  });
  std::thread([&] {
    for (int64_t i = 0; i < 3; ++i) {
      CvxValue* n = toNative(Value(i));
      EXPECT_TRUE(cvx_post_message(port.nativeId(), n));
      freeNative(n);
    }
  }).join();
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(Ports, ClosedOrUnknownPortRefusesAndDropsQueuedMessages) {
  QObject owner;
  int got = 0;
  auto port = std::make_unique<ReceivePort>(&owner, "p", [&](Value) { ++got; });
  CvxValue* n = toNative(Value(1));
  EXPECT_TRUE(cvx_post_message(port->nativeId(), n));
  const auto id = port->nativeId();
  port->close();
  EXPECT_FALSE(cvx_post_message(id, n));
  EXPECT_FALSE(cvx_post_message(987654321, n));
  freeNative(n);
  port.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace cvx
