/*
 * Hands out turns per key: a key present in queues_ is held, and its deque lists the waiters in
 * order of arrival.
 */
#include "foundation/async/async.h"

namespace zr {

Q_LOGGING_CATEGORY(lcAsync, "zr.async")

QCoro::Task<std::shared_ptr<void>> KeyedSerialQueue::acquire(std::string key) {
  if (auto it = queues_.find(key); it == queues_.end()) {
    queues_.emplace(key, Waiters{});
  } else {
    SharedCompleter<void> turn(scope_);
    it->second.push_back(turn);
    co_await turn.future();
  }
  // A null shared_ptr still runs its deleter when the last copy goes, which passes the turn on.
  co_return std::shared_ptr<void>(nullptr, [this, key](void*) { release(key); });
}

void KeyedSerialQueue::release(const std::string& key) {
  auto it = queues_.find(key);
  if (it == queues_.end()) return;
  if (it->second.empty()) {
    queues_.erase(it);
    return;
  }
  // The key stays in the map, so a newcomer queues instead of slipping in between holders.
  SharedCompleter<void> next = it->second.front();
  it->second.pop_front();
  next.complete();
}

}  // namespace zr
