#pragma once
// The gesture arena and the pointer router of one detecting view.
//
// Every recognizer that wants a pointer enters that pointer's arena. A member
// may accept (win) or reject; when one accepts, the others are rejected. After
// the down event the arena closes; a lone member then wins. When the pointer
// goes up the arena is swept (its first member wins) unless a member holds it,
// and then the sweep waits for the release.
//
// Decisions made while an event is being delivered take effect once every
// route has seen that event (and once a timer's callback has returned), so
// every recognizer sees each event of a pointer it tracks before it can lose
// that pointer.

#include "input/touch/gesture_event.h"

#include "foundation/core/clock.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zr {

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArenaManager;

// A member's place in one pointer's arena.
class GestureArenaEntry {
public:
  GestureArenaEntry() = default;
  GestureArenaEntry(GestureArenaManager* arena, int pointer, GestureArenaMember* member)
      : arena_(arena), pointer_(pointer), member_(member) {}
  void resolve(GestureDisposition disposition) const;
  explicit operator bool() const { return arena_ != nullptr; }

private:
  GestureArenaManager* arena_ = nullptr;
  int pointer_ = 0;
  GestureArenaMember* member_ = nullptr;
};

class GestureArenaManager {
public:
  GestureArenaEntry add(int pointer, GestureArenaMember* member);
  void close(int pointer);
  void sweep(int pointer);
  void hold(int pointer);
  void release(int pointer);
  // A member that goes away leaves every arena without being told.
  void forget(GestureArenaMember* member);

  // Decisions wait while a delivery is under way.
  void beginDelivery() { ++delivering_; }
  void endDelivery();

  bool hasArena(int pointer) const { return arenas_.count(pointer) != 0; }
  size_t memberCount(int pointer) const;

private:
  friend class GestureArenaEntry;
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void run(std::function<void()> op);
  void drain();
  void resolveNow(int pointer, GestureArenaMember* member, GestureDisposition disposition);
  void tryToResolve(int pointer);
  void resolveByDefault(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);
  void sweepNow(int pointer);

  std::map<int, Arena> arenas_;
  std::deque<std::function<void()>> queue_;
  int delivering_ = 0;
  bool draining_ = false;
};

// While it lives, the arena's decisions wait.
class ArenaDelivery {
public:
  explicit ArenaDelivery(GestureArenaManager& arena) : arena_(arena) { arena_.beginDelivery(); }
  ~ArenaDelivery() { arena_.endDelivery(); }
  ArenaDelivery(const ArenaDelivery&) = delete;
  ArenaDelivery& operator=(const ArenaDelivery&) = delete;

private:
  GestureArenaManager& arena_;
};

// Delivers a pointer's events to the handlers installed for it, in the order
// they were installed; a handler removed during a delivery is skipped.
class PointerRouter {
public:
  using Route = std::function<void(const GesturePointerEvent&)>;
  void addRoute(int pointer, const void* owner, Route route);
  void removeRoute(int pointer, const void* owner);
  void removeAll(const void* owner);
  void route(const GesturePointerEvent& event);
  bool hasRoute(int pointer, const void* owner) const;

private:
  struct Entry {
    uint64_t id;
    const void* owner;
    std::shared_ptr<Route> route;
  };
  std::map<int, std::vector<Entry>> routes_;
  uint64_t nextId_ = 1;
};

// What the recognizers of one view share: the window's clock, the arena and the router.
class GestureBinding {
public:
  explicit GestureBinding(Clock& clock) : clock_(clock) {}
  Clock& clock() { return clock_; }
  int64_t nowMs() const { return clock_.nowMs(); }
  GestureArenaManager& arena() { return arena_; }
  PointerRouter& router() { return router_; }
  // A one-shot timer whose callback counts as a delivery.
  TimerHandle startTimer(int ms, std::function<void()> callback);

private:
  Clock& clock_;
  GestureArenaManager arena_;
  PointerRouter router_;
};

}  // namespace zr
