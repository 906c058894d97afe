/*
 * Carries method calls to a handler, and the answers back, as queued calls on the context's event
 * loop, so neither runs inside the call that sent it. Calls made before the module has a handler
 * can wait in a list until one is set. Outstanding replies sit in a table under an id; answering
 * removes the entry, and closing the module side fails those that remain.
 */
#include <corvidex/channels.h>

#include <QMetaObject>

namespace cvx {

void MethodChannel::setModuleHandler(ChannelHandler h) {
  module_ = std::move(h);
  if (!module_) return;
  // The list is emptied before delivery, so a message is handed over once.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) deliver(module_, std::move(p.method), std::move(p.args), std::move(p.reply));
}

void MethodChannel::invokeModule(std::string method, Json args, Reply reply) {
  if (!module_ && queueForModule_) {
    // The reply is tracked while it waits, so closing the channel fails it too. Delivery wraps it
    // a second time, but the inner entry still lets just one answer through.
    pending_.push_back({std::move(method), std::move(args), tracked(std::move(reply))});
    return;
  }
  deliver(module_, std::move(method), std::move(args), std::move(reply));
}

MethodChannel::~MethodChannel() { closeModuleSide("the channel " + name_ + " was closed"); }

Reply MethodChannel::tracked(Reply reply) {
  if (!reply) return {};
  const uint64_t id = nextReply_++;
  pending_replies_->emplace(id, reply);
  // Held weakly, so an answer that comes after the channel is gone finds no table and does
  // nothing.
  std::weak_ptr<std::map<uint64_t, Reply>> weak = pending_replies_;
  QPointer<QObject> context = context_;
  return [weak, id, context](ChannelResult r) {
    auto table = weak.lock();
    if (!table) return;
    auto it = table->find(id);
    if (it == table->end()) return;  // answered or failed already
    Reply reply = std::move(it->second);
    table->erase(it);
    if (!context) return;
    QMetaObject::invokeMethod(
        context.data(), [reply, r = std::move(r)] { reply(r); }, Qt::QueuedConnection);
  };
}

void MethodChannel::closeModuleSide(const std::string& message) {
  auto table = std::move(*pending_replies_);
  pending_replies_->clear();
  pending_.clear();
  module_ = nullptr;
  for (auto& entry : table) {
    if (!context_) break;
    QMetaObject::invokeMethod(
        context_.data(),
        [reply = entry.second, message] {
          reply(ChannelError{"platform", message});
        },
        Qt::QueuedConnection);
  }
}

void MethodChannel::deliver(const ChannelHandler& target, std::string method, Json args, Reply reply) {
  QPointer<QObject> context = context_;
  auto answer = tracked(std::move(reply));
  if (!context) return;
  // The handler is copied into the queued call: replacing it later does not redirect messages
  // already on their way.
  QMetaObject::invokeMethod(
      context.data(),
      [target, method = std::move(method), args = std::move(args), answer, name = name_]() mutable {
        if (!target) {
          // A message that wants no answer (a window event) is dropped.
          if (answer) answer(ChannelError{"not-implemented", "no handler on channel " + name + " for " + method});
          return;
        }
        target(method, args, answer);
      },
      Qt::QueuedConnection);
}

}  // namespace cvx
