/*
 * Delivers a core operation's messages to one listener, decoded, until either side ends the
 * stream. Listening moves the callbacks into a ListenState, opens a port and then runs the
 * starter, which calls the core with that port's id. Messages pass through the shared StreamTurn
 * when there is one, then through applyReplyRules and the decoder. The returned StreamSubscription
 * owns the state and the closures hold it weakly, so dropping the subscription ends the stream.
 */
#pragma once
// A single-listener stream of a core operation; the core is called on listen.

#include "bridge/flow_guard.h"
#include "bridge/stream_turn.h"
#include "bridge/wire_decoders.h"

#include <corvidex/ports.h>

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zr {

// Stream counters per operation name, one table per window's bridge.
using StreamCounters = std::unordered_map<std::string, int64_t>;

struct ListenState {
  std::unique_ptr<cvx::ReceivePort> port;
  // Held here only: a message still waiting for its turn when the stream goes is passed over.
  std::shared_ptr<StreamTurn::Handler> onMessage;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  std::string portName;
  int64_t counter = -1;
  bool ended = false;
  // A closed scope hears nothing more of its streams.
  FlowGuardPtr guard;

  // Sets the flag as well as closing the port, because a message already handed to the turn can
  // still reach the handler, which checks it. It can run twice: from the handler, then from
  // cancel.
  void end() {
    ended = true;
    if (port) port->close();
  }
};

// Cancels the stream when destroyed.
class StreamSubscription {
public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<ListenState> s) : s_(std::move(s)) {}
  StreamSubscription(StreamSubscription&&) noexcept = default;
  // The stream held so far is ended before the new one is taken over; the self-check keeps an
  // assignment to itself from cancelling it.
  StreamSubscription& operator=(StreamSubscription&& o) noexcept {
    if (this != &o) {
      cancel();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~StreamSubscription() { cancel(); }

  void cancel() {
    if (s_) s_->end();
    s_.reset();
  }
  // Also false once the core closed the stream or a message failed, although the state is still
  // held then.
  bool isActive() const { return s_ && !s_->ended; }
  // Like counter(), needs a held state: not after cancel, a move away or default construction.
  const std::string& portName() const { return s_->portName; }
  int64_t counter() const { return s_->counter; }

private:
  std::shared_ptr<ListenState> s_;
};


template <class T>
class CoreStream {
public:
  using Decoder = T (*)(const cvx::Value&);
  using Starter = std::function<void(int64_t port)>;

  CoreStream(QObject* context, std::shared_ptr<StreamCounters> counters, std::shared_ptr<StreamTurn> turn,
             std::string name, Decoder decoder, Starter starter, FlowGuardPtr guard = {})
      : context_(context),
        counters_(std::move(counters)),
        turn_(std::move(turn)),
        name_(std::move(name)),
        decoder_(decoder),
        starter_(std::move(starter)),
        guard_(std::move(guard)) {}
  CoreStream(CoreStream&&) noexcept = default;
  CoreStream& operator=(CoreStream&&) noexcept = default;

  // Hands a stream not yet listened to to another scope (one inside the window that made it).
  CoreStream resumingThrough(FlowGuardPtr guard) && {
    guard_ = std::move(guard);
    return std::move(*this);
  }

  StreamSubscription listen(std::function<void(T)> onData, std::function<void(std::exception_ptr)> onError = {},
                            std::function<void()> onDone = {}) {
    if (!starter_) throw std::logic_error("Stream has already been listened to.");
    auto state = std::make_shared<ListenState>();
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    state->guard = guard_;
    // Counts listens per operation name, across the streams that share the table: the first listen
    // to "x" gets 0 and port name "x_0", the next 1 and "x_1".
    state->counter = (*counters_)[name_]++;
    state->portName = name_ + "_" + std::to_string(state->counter);
    std::weak_ptr<ListenState> weak = state;
    Decoder decoder = decoder_;
    // A strong capture would make a cycle, since the state owns this handler.
    state->onMessage = std::make_shared<StreamTurn::Handler>([weak, decoder, onData = std::move(onData)](
                                                                 const cvx::Value& message) {
      // The locked pointer keeps the state alive through the callbacks, even if one of them drops
      // the subscription.
      auto s = weak.lock();
      if (!s || s->ended) return;
      if (s->guard && s->guard->isClosed()) {
        s->end();
        return;
      }
      try {
        bool closed = false;
        auto value = applyReplyRules(message, &closed);
        if (closed) {
          // Ended before onDone runs, so the listener already sees an inactive subscription there.
          s->end();
          if (s->onDone) s->onDone();
          return;
        }
        onData(decoder(*value));
      } catch (...) {
        // Reached by a failed reply, a decoder error or an exception out of onData or onDone; the
        // first one ends the stream.
        s->end();
        if (s->onError) s->onError(std::current_exception());
      }
    });
    std::weak_ptr<StreamTurn::Handler> handler = state->onMessage;
    state->port = std::make_unique<cvx::ReceivePort>(context_, state->portName,
                                                     [handler, turn = turn_](cvx::Value v) {
                                                       if (turn)
                                                         turn->deliver(handler, std::move(v));
                                                       else if (auto h = handler.lock())
                                                         (*h)(v);
                                                     });
    auto starter = std::move(starter_);
    // Cleared before the call, so a second listen throws even when this start fails.
    starter_ = nullptr;
    try {
      starter(state->port->nativeId());
    } catch (...) {
      auto error = std::current_exception();
      state->end();
      // Queued because the caller has no subscription until listen returns. If it drops the
      // subscription before the event loop gets here, the error goes unreported.
      QMetaObject::invokeMethod(
          context_.data(),
          [weak, error] {
            auto s = weak.lock();
            if (s && s->onError && !(s->guard && s->guard->isClosed())) s->onError(error);
          },
          Qt::QueuedConnection);
    }
    return StreamSubscription(state);
  }

private:
  QPointer<QObject> context_;
  std::shared_ptr<StreamCounters> counters_;
  std::shared_ptr<StreamTurn> turn_;
  std::string name_;
  Decoder decoder_;
  Starter starter_;
  FlowGuardPtr guard_;
};

}  // namespace zr
