#pragma once
// How much of the core's stream messages one turn of a window's loop handles.
//
// The engine hands a window every message that has arrived in one turn of its loop: a flood of
// terminal output, say, is a dozen 16 KB messages at once. The messages of a window's streams go
// through this in their order; what comes in once a turn has handled its share of bytes waits,
// still in order, for the next turn, so input and repaints get their turn in between. A message
// keeps what it carries until it is handled: a core that waits for its messages to be taken (a
// terminal's output does) waits for that. A backlog that grows past its bound is handled at
// once, as if there were no share, so the queue is bounded whoever sends. A call's reply is not
// held back, and the messages sent before it are handled before it.

#include <corvidex/value.h>

#include <QPointer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace zr {

class StreamTurn : public std::enable_shared_from_this<StreamTurn> {
public:
  using Handler = std::function<void(const cvx::Value&)>;

  // The bytes of messages one turn handles; the message that crosses it is handled whole.
  static constexpr std::size_t kBytesPerTurn = 64 * 1024;
  // The backlog beyond which messages are no longer held for later turns.
  static constexpr std::size_t kMaxWaitingBytes = 8u << 20;

  explicit StreamTurn(QObject* context) : context_(context) {}

  // Hands `message` to `handler` now or, in order, on a later turn. A handler that has gone by
  // then (its stream ended) is passed over.
  void deliver(std::weak_ptr<Handler> handler, cvx::Value message);

  // Handles every message still waiting, in order: a reply to a call comes after them.
  void catchUp();

  std::size_t waitingBytes() const { return waitingBytes_; }

  // The bytes a message counts for: its texts and byte lists.
  static std::size_t bytesOf(const cvx::Value& v, int depth = 0);

private:
  struct Waiting {
    std::weak_ptr<Handler> handler;
    cvx::Value message;
    std::size_t bytes;
  };
  void handle(const std::weak_ptr<Handler>& handler, const cvx::Value& message, std::size_t bytes);
  void nextTurnLater();
  void nextTurn();

  QPointer<QObject> context_;
  std::deque<Waiting> waiting_;
  std::size_t waitingBytes_ = 0;
  std::size_t spent_ = 0;  // bytes handled in this turn
  bool turnEndPosted_ = false;
};

}  // namespace zr
