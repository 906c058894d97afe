#include "bridge/flow_guard.h"
#include <algorithm>

namespace zr {

FlowGuardPtr FlowGuard::create(const FlowGuardPtr& parent) {
  FlowGuardPtr g(new FlowGuard());
  if (parent) {
    g->parent_ = parent;
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [](const auto& w) { return w.expired(); }),
                   siblings.end());
    siblings.push_back(g);
    // A scope opened inside a closed one is closed from the start.
    if (parent->closed_) g->closed_ = true;
  }
  return g;
}

void FlowGuard::count(int delta) {
  for (FlowGuard* g = this; g; g = g->parent_.get()) g->liveFlows_ += delta;
}

void FlowGuard::countParked(int delta) {
  for (FlowGuard* g = this; g; g = g->parent_.get()) {
    g->parkedFlows_ += delta;
    if (delta > 0) ++g->parks_;
  }
}

// Flows still parked here never resume: they no longer wait in the scopes around.
FlowGuard::~FlowGuard() {
  if (parent_ && !parked_.empty()) parent_->countParked(-int(parked_.size()));
}

void FlowGuard::Ticket::wake() {
  if (resumed_) return;
  resumed_ = true;
  if (auto g = guard_.lock(); g && g->parked_.erase(id_) != 0) g->countParked(-1);
  handle_.resume();
}

FlowGuard::TicketPtr FlowGuard::park(std::coroutine_handle<> h) {
  auto t = std::make_shared<Ticket>();
  t->guard_ = weak_from_this();
  t->handle_ = h;
  t->id_ = nextId_++;
  parked_.emplace(t->id_, t);
  countParked(+1);
  return t;
}

void FlowGuard::close() {
  if (closed_) return;
  closed_ = true;
  const FlowGuardPtr self = shared_from_this();
  // Children first, in the order they were opened; one opened meanwhile is closed already.
  const auto children = children_;
  for (const auto& weak : children)
    if (auto child = weak.lock()) child->close();
  while (!parked_.empty()) {
    auto it = parked_.begin();
    TicketPtr t = std::move(it->second);
    parked_.erase(it);
    countParked(-1);
    if (t->resumed_) continue;
    t->resumed_ = true;
    t->handle_.resume();
  }
  if (auto handler = std::move(onClose_)) handler();
}

}  // namespace zr
