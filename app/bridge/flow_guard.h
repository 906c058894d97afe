#pragma once
// The one point through which every suspended flow of a scope resumes. When the
// scope closes, its child scopes close first, then each flow still waiting is
// resumed with ScopeClosed while the scope's objects still exist, so it unwinds
// to its top and never runs again.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zr {

// Thrown into the flows of a scope that closes. Deliberately not a
// std::exception: `catch (const std::exception&)` lets it pass to the top.
struct ScopeClosed {};
// The name the window's flows knew it by.
using WindowClosed = ScopeClosed;

class FlowGuard;
using FlowGuardPtr = std::shared_ptr<FlowGuard>;

class FlowGuard : public std::enable_shared_from_this<FlowGuard> {
public:
  // One suspension of one flow.
  class Ticket {
  public:
    // Resumes the flow unless it has already been resumed (by the scope closing).
    void wake();

  private:
    friend class FlowGuard;
    std::weak_ptr<FlowGuard> guard_;
    std::coroutine_handle<> handle_;
    uint64_t id_ = 0;
    bool resumed_ = false;
  };
  using TicketPtr = std::shared_ptr<Ticket>;

  // A root guard, or one that closes with `parent`, before it.
  static FlowGuardPtr create(const FlowGuardPtr& parent = nullptr);
  ~FlowGuard();

  bool isClosed() const { return closed_; }
  const FlowGuardPtr& parent() const { return parent_; }
  // Records that `h` waits; the source of the awaited event wakes the ticket.
  TicketPtr park(std::coroutine_handle<> h);
  // Closes the child guards, then resumes every waiting flow with ScopeClosed, then
  // runs the close handler; later awaits throw ScopeClosed at once.
  void close();
  // What the owner of the guard does once its flows have unwound.
  void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

  // Flows of this scope or one inside it that wait now.
  size_t parkedFlows() const { return parkedFlows_; }
  // Suspensions so far, of every flow of this scope or one inside it: it stands still
  // while no flow moves.
  uint64_t parks() const { return parks_; }
  // Flows started through this scope or one inside it that have not finished yet.
  size_t liveFlows() const { return liveFlows_; }

  // Counts a started flow for as long as it lives, in its scope and every scope around it.
  class FlowCount {
  public:
    explicit FlowCount(FlowGuardPtr g) : g_(std::move(g)) { g_->count(+1); }
    FlowCount(const FlowCount&) = delete;
    FlowCount& operator=(const FlowCount&) = delete;
    ~FlowCount() { g_->count(-1); }

  private:
    FlowGuardPtr g_;
  };

private:
  FlowGuard() = default;
  void count(int delta);
  // A flow of this scope parked (+1) or was resumed (-1): so it counts in every scope around it.
  void countParked(int delta);
  bool closed_ = false;
  uint64_t nextId_ = 1;
  size_t liveFlows_ = 0;
  size_t parkedFlows_ = 0;
  uint64_t parks_ = 0;
  FlowGuardPtr parent_;
  std::vector<std::weak_ptr<FlowGuard>> children_;
  std::function<void()> onClose_;
  // By order of parking, so that a closing scope resumes its flows in a fixed order.
  std::map<uint64_t, TicketPtr> parked_;
};

// Suspends through `guard` (when there is one) and throws ScopeClosed when the
// scope closed first. `Inner` supplies ready(), subscribe(callback) and result().
template <class Inner>
class GuardedAwaiter {
public:
  GuardedAwaiter(FlowGuardPtr guard, Inner inner) : guard_(std::move(guard)), inner_(std::move(inner)) {}

  bool await_ready() { return (guard_ && guard_->isClosed()) || inner_.ready(); }
  void await_suspend(std::coroutine_handle<> h) {
    if (!guard_) {
      inner_.subscribe([h] { h.resume(); });
      return;
    }
    auto ticket = guard_->park(h);
    inner_.subscribe([ticket] { ticket->wake(); });
  }
  decltype(auto) await_resume() {
    if (guard_ && guard_->isClosed()) throw ScopeClosed{};
    return inner_.result();
  }

private:
  FlowGuardPtr guard_;
  Inner inner_;
};

}  // namespace zr
