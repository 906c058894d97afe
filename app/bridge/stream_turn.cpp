/*
 * Shares out stream messages by size: deliver runs a handler at once while nothing waits and the
 * turn has bytes left, and queues the message otherwise. handle charges each message to spent_ and
 * posts one nextTurn, which clears spent_ and drains the queue from its front. Order holds because
 * a non-empty queue sends new messages to its back. The object must be owned by a shared_ptr, as
 * draining calls shared_from_this.
 */
#include "bridge/stream_turn.h"

#include <QMetaObject>

namespace zr {

// Scalars count 8 bytes, so [0, "abc"] counts 8 + 3 = 11.
std::size_t StreamTurn::bytesOf(const cvx::Value& v, int depth) {
  switch (v.kind()) {
    case cvx::Value::Kind::String: return v.asString().size();
    case cvx::Value::Kind::Uint8List: return v.asUint8List().size();
    case cvx::Value::Kind::Int32List: return v.asInt32List().size() * sizeof(int32_t);
    case cvx::Value::Kind::List: {
      // Stream items are a reply tag around an item; deeper lists count by their members only.
      std::size_t n = 0;
      for (const auto& member : v.asList()) n += depth < 3 ? bytesOf(member, depth + 1) : sizeof(cvx::Value);
      return n;
    }
    default: return sizeof(int64_t);
  }
}

void StreamTurn::deliver(std::weak_ptr<Handler> handler, cvx::Value message) {
  const std::size_t bytes = bytesOf(message);
  if (waiting_.empty() && spent_ < kBytesPerTurn) {
    handle(handler, message, bytes);
    return;
  }
  waitingBytes_ += bytes;
  waiting_.push_back({std::move(handler), std::move(message), bytes});
  nextTurnLater();
  // The sender does not wait for its messages: the backlog goes now, in order.
  if (waitingBytes_ > kMaxWaitingBytes) catchUp();
}

void StreamTurn::catchUp() {
  if (waiting_.empty()) return;
  // Keeps the object alive if a handler drops the last other reference to it.
  auto self = shared_from_this();
  while (!waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= w.bytes;
    handle(w.handler, w.message, w.bytes);
  }
}

void StreamTurn::handle(const std::weak_ptr<Handler>& handler, const cvx::Value& message, std::size_t bytes) {
  // Charged before the handler runs, so a deliver made from inside it sees the new total, and no
  // member is touched afterwards.
  spent_ += bytes;
  nextTurnLater();
  if (auto h = handler.lock()) (*h)(message);
}

void StreamTurn::nextTurnLater() {
  if (turnEndPosted_ || !context_) return;
  turnEndPosted_ = true;
  std::weak_ptr<StreamTurn> weak = weak_from_this();
  QMetaObject::invokeMethod(
      context_.data(),
      [weak] {
        if (auto t = weak.lock()) t->nextTurn();
      },
      Qt::QueuedConnection);
}

void StreamTurn::nextTurn() {
  // Cleared first, or handle could not post the turn after this one.
  turnEndPosted_ = false;
  spent_ = 0;
  auto self = shared_from_this();
  while (!waiting_.empty() && spent_ < kBytesPerTurn) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= w.bytes;
    handle(w.handler, w.message, w.bytes);
  }
  if (!waiting_.empty()) nextTurnLater();
}

}  // namespace zr
