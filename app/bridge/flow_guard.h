#pragma once
// The one point through which every suspended flow of a window resumes. When
// the window closes, each flow still waiting is resumed with WindowClosed while
// the window's objects still exist, so it unwinds to its top and never runs again.

#include <coroutine>
#include <cstdint>
#include <memory>
#include <map>

namespace zr {

// Thrown into the flows of a window that closes. Deliberately not a
// std::exception: `catch (const std::exception&)` lets it pass to the top.
struct WindowClosed {};

class FlowGuard;
using FlowGuardPtr = std::shared_ptr<FlowGuard>;

class FlowGuard : public std::enable_shared_from_this<FlowGuard> {
public:
  // One suspension of one flow.
  class Ticket {
  public:
    // Resumes the flow unless it has already been resumed (by the window closing).
    void wake();

  private:
    friend class FlowGuard;
    std::weak_ptr<FlowGuard> guard_;
    std::coroutine_handle<> handle_;
    uint64_t id_ = 0;
    bool resumed_ = false;
  };
  using TicketPtr = std::shared_ptr<Ticket>;

  static FlowGuardPtr create() { return FlowGuardPtr(new FlowGuard()); }

  bool isClosed() const { return closed_; }
  // Records that `h` waits; the source of the awaited event wakes the ticket.
  TicketPtr park(std::coroutine_handle<> h);
  // Resumes every waiting flow with WindowClosed; later awaits throw it at once.
  void close();

  size_t parkedFlows() const { return parked_.size(); }
  // Suspensions so far, of every flow: it stands still while no flow moves.
  uint64_t parks() const { return nextId_ - 1; }
  // Flows started through the window's scope that have not finished yet.
  size_t liveFlows() const { return liveFlows_; }

  // Counts a started flow for as long as it lives.
  class FlowCount {
  public:
    explicit FlowCount(FlowGuardPtr g) : g_(std::move(g)) { ++g_->liveFlows_; }
    FlowCount(const FlowCount&) = delete;
    FlowCount& operator=(const FlowCount&) = delete;
    ~FlowCount() { --g_->liveFlows_; }

  private:
    FlowGuardPtr g_;
  };

private:
  FlowGuard() = default;
  bool closed_ = false;
  uint64_t nextId_ = 1;
  size_t liveFlows_ = 0;
  // By order of parking, so that a closing window resumes its flows in a fixed order.
  std::map<uint64_t, TicketPtr> parked_;
};

// Suspends through `guard` (when there is one) and throws WindowClosed when the
// window closed first. `Inner` supplies ready(), subscribe(callback) and result().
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
    if (guard_ && guard_->isClosed()) throw WindowClosed{};
    return inner_.result();
  }

private:
  FlowGuardPtr guard_;
  Inner inner_;
};

}  // namespace zr
