/*
 * Exercises posting to receive ports: order and receiving thread, refusal after close, a context
 * destroyed during posting, and who releases external bytes. A post only queues, so the tests must
 * turn the Qt event loop themselves before they look at what a handler recorded.
 */
#include <corvidex/ports.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cvx {
namespace {

// Gives up after 20 seconds; asking `done` once more at the end makes a timeout come back as
// false.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
  // The thread is joined before the loop turns, so the three messages are already queued when the
  // first is delivered.
  std::thread([&] {
    for (int64_t i = 0; i < 3; ++i) {
      CvxValue* n = toNative(Value(i));
      EXPECT_TRUE(cvx_post_message(port.nativeId(), n));
      // The post has converted the tree into its own Value by now, so the native copy can be freed
      // before delivery.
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
  // One message is still queued here. Closing clears the port's open flag, which is checked again
  // at delivery, so the handler must not run for it.
  port->close();
  EXPECT_FALSE(cvx_post_message(id, n));
  EXPECT_FALSE(cvx_post_message(987654321, n));
  freeNative(n);
  port.reset();
  // Without this turn of the loop the count would be 0 whether or not the message was dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(got, 0);
}

// A core thread keeps posting while the owner's thread destroys the port's context: nothing is
// delivered for the gone context, and nothing reaches freed memory.
TEST(Ports, AContextDestroyedWhileACoreThreadPostsTakesNoMessage) {
  for (int round = 0; round < 200; ++round) {
    auto owner = std::make_unique<QObject>();
    std::atomic<bool> ownerGone{false};
    std::atomic<int> lateDeliveries{0};
    ReceivePort port(owner.get(), "p", [&](Value) {
      if (ownerGone) ++lateDeliveries;
    });
    std::atomic<bool> started{false};
    std::thread poster([&] {
      CvxValue* n = toNative(Value(int64_t(1)));
      while (cvx_post_message(port.nativeId(), n)) started = true;
      freeNative(n);
    });
    while (!started) std::this_thread::yield();
    owner.reset();
    ownerGone = true;
    // The poster uses `port` and `started`, so it has to finish before they go out of scope.
    poster.join();
    // Messages accepted before the context went may still be queued; this gives them their chance
    // to be delivered wrongly.
    QCoreApplication::processEvents();
    ASSERT_EQ(lateDeliveries, 0) << "round " << round;
  }
}

}  // namespace
}  // namespace cvx

namespace cvx {
namespace {

struct Releases {
  std::atomic<int> count{0};
};
// Counts the release and really frees the array, so a second release would be a double free as
// well as a wrong count.
void countRelease(void* data, void* peer) {
  static_cast<Releases*>(peer)->count++;
  delete[] static_cast<uint8_t*>(data);
}

// A posted list: external bytes first, then `rest`.
struct PostedTree {
  // `list` points at `items`, which points at `bytes`, all inside this object, so it must stay
  // where it was built while a post reads it.
  explicit PostedTree(Releases& r, CvxValue* rest) {
    bytes.type = CvxValue_ExternalUint8List;
    bytes.value.as_external.length = 3;
    bytes.value.as_external.data = new uint8_t[3]{1, 2, 3};
    bytes.value.as_external.peer = &r;
    bytes.value.as_external.callback = countRelease;
    items[0] = &bytes;
    items[1] = rest;
    list.type = CvxValue_Array;
    list.value.as_array.length = 2;
    list.value.as_array.values = items;
  }
  // What a core does with a message the post refused: it still owns the bytes.
  void releaseAsCaller() { countRelease(bytes.value.as_external.data, bytes.value.as_external.peer); }
  CvxValue bytes{};
  CvxValue* items[2]{};
  CvxValue list{};
};

TEST(Ports, ExternalBytesHaveExactlyOneOwnerOnEveryPath) {
  QObject owner;
  int delivered = 0;
  // Adds 1 only when the first item arrives with its three bytes.
  ReceivePort port(&owner, "p", [&](Value v) { delivered += v.asList()[0].asUint8List().size() == 3; });

  // A malformed later item: refused, and the bytes stay the caller's alone.
  Releases refused;
  // The bytes come before this item, so they have already been taken over when kind 99 makes the
  // conversion fail.
  CvxValue badKind{};
  badKind.type = 99;
  PostedTree bad(refused, &badKind);
  EXPECT_FALSE(cvx_post_message(port.nativeId(), &bad.list));
  EXPECT_EQ(refused.count, 0);
  bad.releaseAsCaller();
  EXPECT_EQ(refused.count, 1);

  // Shares the counter with the case above, so its one release brings the count to 2.
  PostedTree nullItem(refused, nullptr);
  EXPECT_FALSE(cvx_post_message(port.nativeId(), &nullItem.list));
  nullItem.releaseAsCaller();
  EXPECT_EQ(refused.count, 2);

  // Taken: the engine releases them once, after delivery.
  Releases taken;
  CvxValue fine{};
  fine.type = CvxValue_None;
  PostedTree good(taken, &fine);
  EXPECT_TRUE(cvx_post_message(port.nativeId(), &good.list));
  // The release comes when the delivered value is destroyed, so the loop has to run first.
  ASSERT_TRUE(pumpUntil([&] { return taken.count == 1; }));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(taken.count, 1);
}

}  // namespace
}  // namespace cvx
