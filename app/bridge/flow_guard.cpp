#include "bridge/flow_guard.h"

namespace zr {

void FlowGuard::Ticket::wake() {
  if (resumed_) return;
  resumed_ = true;
  if (auto g = guard_.lock()) g->parked_.erase(id_);
  handle_.resume();
}

FlowGuard::TicketPtr FlowGuard::park(std::coroutine_handle<> h) {
  auto t = std::make_shared<Ticket>();
  t->guard_ = weak_from_this();
  t->handle_ = h;
  t->id_ = nextId_++;
  parked_.emplace(t->id_, t);
  return t;
}

void FlowGuard::close() {
  if (closed_) return;
  closed_ = true;
  const FlowGuardPtr self = shared_from_this();
  while (!parked_.empty()) {
    auto it = parked_.begin();
    TicketPtr t = std::move(it->second);
    parked_.erase(it);
    if (t->resumed_) continue;
    t->resumed_ = true;
    t->handle_.resume();
  }
}

}  // namespace zr
