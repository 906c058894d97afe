// Scopes inside scopes: what closes first, what stops, what is let go.
#include "foundation/core/scope.h"

#include "foundation/async/async.h"

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace zr {
namespace {

using namespace std::chrono_literals;

// An outer and an inner scope on one hand-driven clock. `outer` owns the clock and `clock` only
// points at it, so a test that resets `outer` must not touch `clock` afterwards. Nothing here
// needs a running event loop except work left with later().
struct Nested : ::testing::Test {
  ManualClock* clock = nullptr;
  std::unique_ptr<Scope> outer;
  std::unique_ptr<Scope> inner;
  std::vector<std::string> log;
  Nested() {
    auto c = std::make_unique<ManualClock>();
    clock = c.get();
    outer = std::make_unique<Scope>(std::move(c), "outer");
    inner = std::make_unique<Scope>(*outer, "inner");
  }
};

// Catches std::exception on purpose: a flow ended by its scope must pass this handler by, so a
// "caught as an error" line would mean that the close had reached the flow as an ordinary failure.
// The tests expect no such line.
QCoro::Task<> sleepThenLog(Scope& scope, std::chrono::milliseconds d, std::vector<std::string>& log,
                           std::string name) {
  try {
    co_await sleepFor(scope, d);
    log.push_back(name + " woke");
  } catch (const std::exception&) {
    log.push_back(name + " caught as an error");
  }
}

// Logs how the wait ended. ScopeClosed is thrown on after logging, so that it reaches runFlow(),
// which ends the flow without a debug line.
QCoro::Task<> awaitAnswer(CoreFuture<int> f, std::vector<std::string>& log, std::string name) {
  try {
    co_await f;
    log.push_back(name + " answered");
  } catch (const ScopeClosed&) {
    log.push_back(name + " unwound");
    throw;
  }
}

// A test that waits until every flow of a window waits must see the flows of the
// scopes inside the window waiting too.
TEST_F(Nested, AFlowWaitingInTheInnerScopeWaitsInTheOuterOne) {
  SharedCompleter<int> answer(*inner);
  inner->spawn(awaitAnswer(answer.future(), log, "inner flow"));
  EXPECT_EQ(outer->guard()->parkedFlows(), 1u);
  // parks() is a running total while parkedFlows() is the current number: after the answer the
  // latter falls to 0, and the next sleep brings the total to 2.
  EXPECT_EQ(outer->guard()->parks(), 1u);
  // Completing resumes the flow inside this call, so the log can be checked on the next line.
  answer.complete(1);
  EXPECT_EQ(log, (std::vector<std::string>{"inner flow answered"}));
  EXPECT_EQ(outer->guard()->parkedFlows(), 0u);
  inner->spawn(sleepThenLog(*inner, 1h, log, "inner sleep"));
  EXPECT_EQ(outer->guard()->parks(), 2u);
  inner->close();
  EXPECT_EQ(outer->guard()->parkedFlows(), 0u) << "a closed scope's flows no longer wait";
}

TEST_F(Nested, ClosingTheOuterScopeClosesTheInnerFirstAndItsFlowsNeverRunAgain) {
  SharedCompleter<int> innerAnswer(*inner), outerAnswer(*outer);
  inner->spawn(awaitAnswer(innerAnswer.future(), log, "inner flow"));
  outer->spawn(awaitAnswer(outerAnswer.future(), log, "outer flow"));
  inner->spawn(sleepThenLog(*inner, 1h, log, "inner sleep"));
  // Two flows of the inner scope plus one of the outer.
  EXPECT_EQ(outer->guard()->liveFlows(), 3u) << "the outer scope counts the flows inside it";
  EXPECT_EQ(inner->guard()->liveFlows(), 2u);
  QObject::connect(inner.get(), &Scope::closing, [&] { log.push_back("inner closing"); });
  QObject::connect(outer.get(), &Scope::closing, [&] { log.push_back("outer closing"); });

  outer->close();

  // The sleeping flow leaves no line, because ScopeClosed slips past its std::exception handler.
  // The inner scope is finished completely, its closing signal included, before the first outer
  // flow unwinds.
  EXPECT_EQ(log, (std::vector<std::string>{"inner flow unwound", "inner closing", "outer flow unwound", "outer closing"}));
  EXPECT_TRUE(inner->isClosed());
  EXPECT_EQ(outer->guard()->liveFlows(), 0u);
  // Late answers, and an advance well past the one-hour sleep, must find nobody to wake, so the
  // log stays at four lines.
  innerAnswer.complete(1);
  outerAnswer.complete(2);
  clock->advance(2h);
  EXPECT_EQ(log.size(), 4u) << log.back();
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(Nested, ClosingTheInnerScopeLeavesTheOuterRunning) {
  int outerTicks = 0, innerTicks = 0;
  TimerHandle outerTimer = outer->clock().periodic(1s, [&] { ++outerTicks; });
  TimerHandle innerTimer = inner->clock().periodic(1s, [&] { ++innerTicks; });
  // Due at 5s, and the inner sleep at 3s, both after the inner scope closes at 2s, so neither may
  // leave a line.
  inner->clock().post(5s, [&] { log.push_back("posted on the inner clock"); });
  inner->spawn(sleepThenLog(*inner, 3s, log, "inner sleep"));
  outer->spawn(sleepThenLog(*outer, 3s, log, "outer sleep"));
  clock->advance(2s);
  inner->close();
  EXPECT_FALSE(innerTimer.isActive());
  EXPECT_TRUE(outerTimer.isActive());
  clock->advance(10s);
  // The inner timer ticked at 1s and 2s and then stopped with its scope; the outer one ticked
  // through all of 2s + 10s, which makes 12.
  EXPECT_EQ(innerTicks, 2);
  EXPECT_EQ(outerTicks, 12);
  EXPECT_EQ(log, (std::vector<std::string>{"outer sleep woke"}));
  // A closed scope starts no timer and no flow of it gets past its first await.
  TimerHandle late = inner->clock().singleShot(1s, [&] { log.push_back("late timer"); });
  // The body does start, but its first await ends it, so neither a log line nor a live flow is
  // left.
  inner->spawn(sleepThenLog(*inner, 1s, log, "late sleep"));
  clock->advance(5s);
  EXPECT_FALSE(late.isActive());
  EXPECT_EQ(log, (std::vector<std::string>{"outer sleep woke"}));
  EXPECT_EQ(inner->guard()->liveFlows(), 0u);
}

TEST_F(Nested, WhatTheScopeOwnsIsLetGoWhenItClosesNotBefore) {
  Observable<int> value{0};
  int heard = 0;
  // Dropping the Subscription is what unregisters the listener, so listenerCount() below shows
  // whether the scope still holds it.
  inner->own(value.listen([&](const int&) { ++heard; }));
  QObject sender;
  int signalled = 0;
  inner->own(QObject::connect(&sender, &QObject::objectNameChanged, [&] { ++signalled; }));
  value.set(1);
  sender.setObjectName("a");
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(signalled, 1);
  // The scope's own closing listeners still hear the close.
  bool closingHeard = false;
  inner->own(QObject::connect(inner.get(), &Scope::closing, [&] { closingHeard = true; }));
  // Closing the outer scope is enough to make the inner one let go of what it owns.
  outer->close();
  EXPECT_TRUE(closingHeard);
  value.set(2);
  sender.setObjectName("b");
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(signalled, 1);
  EXPECT_EQ(value.listenerCount(), 0u);
  // Owning something after the close lets it go at once.
  inner->own(value.listen([&](const int&) { ++heard; }));
  EXPECT_EQ(value.listenerCount(), 0u);
}

TEST_F(Nested, AnInnerScopeMayOutliveTheOuterOne) {
  clock->advance(1s);
  const int64_t closedAt = clock->nowMs();
  // Destroys the clock as well. The inner scope has to be closed, cut from its outer scope and
  // left with a frozen time before that happens.
  outer.reset();
  EXPECT_TRUE(inner->isClosed());
  EXPECT_EQ(inner->outer(), nullptr);
  // Read from the time kept by detach(), as the outer clock no longer exists.
  EXPECT_EQ(inner->clock().nowMs(), closedAt);
  EXPECT_FALSE(inner->clock().singleShot(1s, [] {}).isActive());
  // With no outer scope left, the destructor has no list to take itself out of.
  inner.reset();
}

TEST_F(Nested, AScopeOpenedInsideAClosedOneIsClosedFromTheStart) {
  outer->close();
  // The constructor finds its guard closed already and finishes the close itself.
  Scope late(*outer, "late");
  EXPECT_TRUE(late.isClosed());
  late.spawn(sleepThenLog(late, 1s, log, "late"));
  clock->advance(2s);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(late.guard()->liveFlows(), 0u);
}

// The `alive` flag is cleared only after reset() returns, so the logged text tells whether the
// flow unwound inside the destructor or later.
TEST_F(Nested, DestroyingAScopeClosesItWhileItsObjectsStillExist) {
  struct Model {
    std::vector<std::string>* log;
    bool alive = true;
  };
  auto model = std::make_shared<Model>(Model{&log});
  SharedCompleter<int> answer(*inner);
  // The lambda captures nothing: the future and the model are parameters, which are kept in the
  // coroutine frame, while captures would go with the temporary lambda.
  inner->spawn([](CoreFuture<int> f, std::shared_ptr<Model> m) -> QCoro::Task<> {
    try {
      co_await f;
    } catch (const ScopeClosed&) {
      m->log->push_back(m->alive ? "unwound with the model there" : "unwound after the model went");
      throw;
    }
  }(answer.future(), model));
  inner.reset();
  model->alive = false;
  EXPECT_EQ(log, (std::vector<std::string>{"unwound with the model there"}));
  EXPECT_EQ(outer->guard()->liveFlows(), 0u);
  // Closing goes inwards only; destroying an inner scope leaves the outer one open.
  EXPECT_FALSE(outer->isClosed());
}

QCoro::Task<int> outerCall(CoreFuture<int> f, std::vector<std::string>& log) {
  const int v = co_await f;
  log.push_back("outer call returned");
  co_return v;
}

// guardedBy() makes the wait belong to the inner scope, while the awaited call goes on as a flow
// of the outer one.
QCoro::Task<> innerAwaitsOuterCall(Scope& inner, CoreFuture<int> f, std::vector<std::string>& log) {
  const int v = co_await guardedBy(inner, outerCall(std::move(f), log));
  log.push_back("inner got " + std::to_string(v));
}

TEST_F(Nested, AnOuterTaskAwaitedByAnInnerFlowRunsOnWhenTheInnerScopeCloses) {
  SharedCompleter<int> first(*outer), second(*outer);
  inner->spawn(innerAwaitsOuterCall(*inner, first.future(), log));
  first.complete(1);
  // The call finishes first, and the inner flow then gets its value, all inside complete().
  EXPECT_EQ(log, (std::vector<std::string>{"outer call returned", "inner got 1"}));
  log.clear();
  inner->spawn(innerAwaitsOuterCall(*inner, second.future(), log));
  inner->close();
  EXPECT_EQ(inner->guard()->liveFlows(), 0u);
  EXPECT_EQ(outer->guard()->liveFlows(), 1u) << "the outer call still waits, as a flow of the outer scope";
  second.complete(2);
  // The outer call ran to its end, but there is no "inner got 2": the flow that waited for it had
  // already unwound.
  EXPECT_EQ(log, (std::vector<std::string>{"outer call returned"}));
  EXPECT_EQ(outer->guard()->liveFlows(), 0u);
}

// Covers three ways to be dropped: the scope closes before the turn, the scope is destroyed before
// the turn, and the work is left after the close. Only the work of the open outer scope runs.
TEST_F(Nested, WorkLeftForLaterRunsOnlyWhileItsScopeIsOpen) {
  inner->later([&] { log.push_back("inner, closed before its turn"); });
  outer->later([&] { log.push_back("outer"); });
  auto other = std::make_unique<Scope>(*outer, "other");
  other->later([&] { log.push_back("other, gone before its turn"); });
  EXPECT_TRUE(log.empty()) << "nothing runs inside the call that leaves it";
  inner->close();
  // Destroying a QObject removes the events posted to it, so this call never reaches its check.
  other.reset();
  inner->later([&] { log.push_back("inner, left after the close"); });

  // Delivers the queued calls by hand, as no event loop runs in the test.
  QCoreApplication::sendPostedEvents();

  EXPECT_EQ(log, (std::vector<std::string>{"outer"}));
}

// A page that owns its scope as its last member, as pages do.
class ScopedPage : public QWidget {
public:
  ScopedPage(Scope& outer, std::vector<std::string>& log) : log_(log), label_(new QLabel("shown", this)), scope_(outer, "page") {}
  // Returns the current scope; a reference kept across renew() points at a destroyed one.
  Scope& scope() { return *scope_; }
  OwnedScope& owned() { return scope_; }
  // The flow uses members through `this`, so it has to end before the page's members go.
  QCoro::Task<> awaitThenShow(CoreFuture<int> f) {
    try {
      const int v = co_await f;
      label_->setText(QString::number(v));
      log_.push_back("shown " + label_->text().toStdString());
    } catch (const ScopeClosed&) {
      // The label is a child: it still exists while the scope closes.
      log_.push_back("unwound while the label reads " + label_->text().toStdString());
      throw;
    }
  }

private:
  std::vector<std::string>& log_;
  QLabel* label_;
  OwnedScope scope_;
};

TEST_F(Nested, APageGoingEndsItsFlowsWhileItsWidgetsStillExist) {
  auto page = std::make_unique<ScopedPage>(*outer, log);
  // What the page awaits resumes through the page's scope, as a call wrapped by guardedBy does.
  SharedCompleter<int> answer(page->scope());
  page->scope().spawn(page->awaitThenShow(answer.future()));
  EXPECT_EQ(outer->guard()->liveFlows(), 1u);
  // scope_ is the last member and goes first, so the flow can still read label_ and write to log_.
  page.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"unwound while the label reads shown"}));
  EXPECT_EQ(outer->guard()->liveFlows(), 0u);
  EXPECT_FALSE(outer->isClosed());
  answer.complete(1);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(Nested, RenewingAPageScopeEndsTheOldFlowsAndOpensAFreshScopeInsideTheSameOuter) {
  ScopedPage page(*outer, log);
  SharedCompleter<int> first(page.scope());
  page.scope().spawn(page.awaitThenShow(first.future()));
  // Kept for its address alone: renew() destroys the scope behind it.
  Scope* old = &page.scope();
  Scope& fresh = page.owned().renew();
  EXPECT_NE(&fresh, old);
  EXPECT_FALSE(fresh.isClosed());
  EXPECT_EQ(log, (std::vector<std::string>{"unwound while the label reads shown"}));
  // The flow that waited for this answer has unwound, so the label keeps its text.
  first.complete(1);
  SharedCompleter<int> second(fresh);
  fresh.spawn(page.awaitThenShow(second.future()));
  second.complete(2);
  EXPECT_EQ(log.back(), "shown 2");
  // The fresh scope is inside the outer one: it closes with it, and renewing then opens nothing.
  SharedCompleter<int> third(page.scope());
  page.scope().spawn(page.awaitThenShow(third.future()));
  outer->close();
  EXPECT_TRUE(page.scope().isClosed());
  // The label reads 2 because the second flow set it before the third was ended.
  EXPECT_EQ(log.back(), "unwound while the label reads 2");
  // With the outer scope closed, renew() opens nothing and hands back the closed scope.
  EXPECT_TRUE(page.owned().renew().isClosed());
}

// A timer a page holds on its own scope's clock outlives that clock (the scope is the page's last
// member, so it goes first): the handle then has nothing to stop, and no timer is left behind.
TEST_F(Nested, AHandleOnAPageScopesClockOutlivesThatClock) {
  int fired = 0;
  {
    // Members go in reverse order, so `scope` and its clock are destroyed before `tick`.
    struct Page {
      explicit Page(Scope& outer) : scope(outer, "page") {}
      TimerHandle tick;
      OwnedScope scope;
    } page(*outer);
    page.tick = page.scope->clock().periodic(100ms, [&] { ++fired; });
    clock->advance(100ms);
    EXPECT_EQ(fired, 1);
  }
  EXPECT_EQ(clock->pendingTimers(), 0u);
  // Would be ten more ticks had the periodic timer survived.
  clock->advance(1s);
  EXPECT_EQ(fired, 1);
  TimerHandle gone;
  {
    ManualClock own;
    // The same case without a scope: the clock itself goes while its single shot is pending.
    gone = own.singleShot(100ms, [&] { ++fired; });
    EXPECT_TRUE(gone.isActive());
  }
  EXPECT_FALSE(gone.isActive());
  // Cancelling a handle whose clock is gone must do nothing.
  gone.cancel();
}

}  // namespace
}  // namespace zr
