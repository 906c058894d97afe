/*
 * Decides which recognizer wins each pointer and hands pointer events to the routes filed for it.
 * Closing, resolving, sweeping and releasing go through run, which queues the operation and drains
 * the queue at once unless a delivery or another drain is under way. The usual order for a pointer
 * is add, close, then resolve or sweep. A final decision erases the arena before it calls the
 * members, so they find no arena left for that pointer.
 */
#include "input/touch/gesture_arena.h"

#include <algorithm>

namespace zr {

bool isTouchBased(std::optional<PointerDeviceKind> kind) {
  return kind == PointerDeviceKind::touch || kind == PointerDeviceKind::stylus ||
         kind == PointerDeviceKind::invertedStylus;
}

const char* kindName(PointerDeviceKind kind) {
  switch (kind) {
    case PointerDeviceKind::touch:
      return "touch";
    case PointerDeviceKind::mouse:
      return "mouse";
    case PointerDeviceKind::stylus:
      return "stylus";
    case PointerDeviceKind::invertedStylus:
      return "invertedStylus";
    case PointerDeviceKind::trackpad:
      return "trackpad";
    case PointerDeviceKind::unknown:
      break;
  }
  return "unknown";
}

void GestureArenaEntry::resolve(GestureDisposition disposition) const {
  if (!arena_) return;
  // Copied to locals so that the queued operation does not depend on this entry, which may be gone
  // when it runs.
  GestureArenaManager* arena = arena_;
  const int pointer = pointer_;
  GestureArenaMember* member = member_;
  arena->run([arena, pointer, member, disposition] { arena->resolveNow(pointer, member, disposition); });
}

GestureArenaEntry GestureArenaManager::add(int pointer, GestureArenaMember* member) {
  // The first member creates the arena, open. This is not queued, so membership counts at once
  // even during a delivery.
  arenas_[pointer].members.push_back(member);
  return GestureArenaEntry(this, pointer, member);
}

void GestureArenaManager::close(int pointer) {
  run([this, pointer] {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    it->second.open = false;
    tryToResolve(pointer);
  });
}

void GestureArenaManager::sweep(int pointer) {
  run([this, pointer] { sweepNow(pointer); });
}

void GestureArenaManager::sweepNow(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // A held arena only notes the sweep; release carries it out later.
  if (it->second.held) {
    it->second.pendingSweep = true;
    return;
  }
  // Copied because the erase destroys the list, and the callbacks may change the arenas again.
  const auto members = it->second.members;
  arenas_.erase(it);
  if (members.empty()) return;
  // The winner is told first here: with members a, b, c, a wins, then b and c lose. The other two
  // ways of deciding tell the losers first.
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArenaManager::hold(int pointer) {
  auto it = arenas_.find(pointer);
  // Set at once rather than queued, so a hold taken while an up event is delivered is in place
  // before that event's queued sweep runs.
  if (it != arenas_.end()) it->second.held = true;
}

void GestureArenaManager::release(int pointer) {
  run([this, pointer] {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    it->second.held = false;
    if (it->second.pendingSweep) sweepNow(pointer);
  });
}

void GestureArenaManager::forget(GestureArenaMember* member) {
  // Done at once because the member may be destroyed right after. Queued resolutions that still
  // name it no longer find it in the list and do nothing. A member left alone by this does not win
  // through it.
  for (auto it = arenas_.begin(); it != arenas_.end();) {
    auto& m = it->second.members;
    m.erase(std::remove(m.begin(), m.end(), member), m.end());
    if (it->second.eagerWinner == member) it->second.eagerWinner = nullptr;
    it = m.empty() ? arenas_.erase(it) : std::next(it);
  }
}

size_t GestureArenaManager::memberCount(int pointer) const {
  auto it = arenas_.find(pointer);
  return it == arenas_.end() ? 0 : it->second.members.size();
}

void GestureArenaManager::endDelivery() {
  // With nested deliveries only the outermost end drains. A delivery that ends inside a running
  // operation leaves the rest to the drain already in progress.
  if (--delivering_ == 0 && !draining_) drain();
}

void GestureArenaManager::run(std::function<void()> op) {
  queue_.push_back(std::move(op));
  if (delivering_ == 0 && !draining_) drain();
}

void GestureArenaManager::drain() {
  draining_ = true;
  while (!queue_.empty()) {
    // Taken off the queue before it runs, since it may queue more operations; those run later in
    // this same loop, in order.
    auto op = std::move(queue_.front());
    queue_.pop_front();
    op();
  }
  draining_ = false;
}

void GestureArenaManager::resolveNow(int pointer, GestureArenaMember* member, GestureDisposition disposition) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& members = it->second.members;
  auto at = std::find(members.begin(), members.end(), member);
  if (at == members.end()) return;
  if (disposition == GestureDisposition::rejected) {
    members.erase(at);
    if (it->second.eagerWinner == member) it->second.eagerWinner = nullptr;
    // Read before the callback, which may change arenas_ and leave the iterator invalid.
    const bool open = it->second.open;
    member->rejectGesture(pointer);
    if (!open) tryToResolve(pointer);
    return;
  }
  if (it->second.open) {
    // Before the close an acceptance is only noted, and the first one stands; tryToResolve applies
    // it at the close.
    if (!it->second.eagerWinner) it->second.eagerWinner = member;
  } else {
    resolveInFavorOf(pointer, member);
  }
}

void GestureArenaManager::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (it->second.members.size() == 1) {
    // Queued so that operations already waiting go first. If one of them rejects the lone member,
    // the arena is erased and nobody wins.
    run([this, pointer] { resolveByDefault(pointer); });
  } else if (it->second.members.empty()) {
    arenas_.erase(it);
  } else if (it->second.eagerWinner) {
    resolveInFavorOf(pointer, it->second.eagerWinner);
  }
}

void GestureArenaManager::resolveByDefault(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end() || it->second.members.empty()) return;
  GestureArenaMember* winner = it->second.members.front();
  // Members may have joined since this was queued, so the first wins and the others are told they
  // lost.
  const auto others = std::vector<GestureArenaMember*>(it->second.members.begin() + 1, it->second.members.end());
  arenas_.erase(it);
  for (GestureArenaMember* m : others) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

void GestureArenaManager::resolveInFavorOf(int pointer, GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  const auto members = it->second.members;
  arenas_.erase(it);
  for (GestureArenaMember* m : members)
    if (m != member) m->rejectGesture(pointer);
  member->acceptGesture(pointer);
}

void PointerRouter::addRoute(int pointer, const void* owner, Route route) {
  // A second route for the same pointer and owner is ignored, and the earlier one stays.
  if (hasRoute(pointer, owner)) return;
  routes_[pointer].push_back({nextId_++, owner, std::make_shared<Route>(std::move(route))});
}

void PointerRouter::removeRoute(int pointer, const void* owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  auto& v = it->second;
  v.erase(std::remove_if(v.begin(), v.end(), [owner](const Entry& e) { return e.owner == owner; }), v.end());
  if (v.empty()) routes_.erase(it);
}

void PointerRouter::removeAll(const void* owner) {
  for (auto it = routes_.begin(); it != routes_.end();) {
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [owner](const Entry& e) { return e.owner == owner; }), v.end());
    it = v.empty() ? routes_.erase(it) : std::next(it);
  }
}

bool PointerRouter::hasRoute(int pointer, const void* owner) const {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [owner](const Entry& e) { return e.owner == owner; });
}

void PointerRouter::route(const GesturePointerEvent& event) {
  auto it = routes_.find(event.pointer);
  if (it == routes_.end()) return;
  // The ids are fixed before any handler runs, so a route added during the delivery misses this
  // event. Each id is looked up again because handlers may change the list: with 1, 2, 3, if 1
  // removes 2, then 1 and 3 run.
  std::vector<uint64_t> ids;
  for (const Entry& e : it->second) ids.push_back(e.id);
  for (uint64_t id : ids) {
    auto now = routes_.find(event.pointer);
    if (now == routes_.end()) return;
    auto e = std::find_if(now->second.begin(), now->second.end(), [id](const Entry& x) { return x.id == id; });
    if (e == now->second.end()) continue;
    auto route = e->route;  // the handler may remove itself
    (*route)(event);
  }
}

TimerHandle GestureBinding::startTimer(int ms, std::function<void()> callback) {
  // The callback holds this, so the binding has to outlive a pending timer.
  return clock_.singleShot(std::chrono::milliseconds(ms), [this, cb = std::move(callback)] {
    ArenaDelivery delivery(arena_);
    cb();
  });
}

}  // namespace zr
