#pragma once
// Runs a flow of a window from a test and reads its outcome.

#include "foundation/core/window_scope.h"
#include "testing/pump.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace zr::testing {

template <class T>
struct FlowOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool closed = false;  // ended by its window closing
  bool done() const { return value.has_value() || error || closed; }
};

namespace detail {
template <class T>
QCoro::Task<> record(QCoro::Task<T> task, std::shared_ptr<FlowOutcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value = true;
    } else {
      out->value = co_await task;
    }
  } catch (const WindowClosed&) {
    out->closed = true;
    throw;
  } catch (...) {
    out->error = std::current_exception();
  }
}
}  // namespace detail

// Starts `task` as a flow of `scope`; the outcome fills in as it runs.
template <class T>
auto startFlow(Scope& scope, QCoro::Task<T> task) {
  using V = std::conditional_t<std::is_void_v<T>, bool, T>;
  auto out = std::make_shared<FlowOutcome<V>>();
  if constexpr (std::is_void_v<T>) {
    scope.spawn(detail::record<V>(
                    [](QCoro::Task<> t) -> QCoro::Task<bool> {
                      co_await t;
                      co_return true;
                    }(std::move(task)),
                    out),
                "test flow");
  } else {
    scope.spawn(detail::record<T>(std::move(task), out), "test flow");
  }
  return out;
}

// Runs `task` to its end on the loop and answers its value, rethrowing its failure.
// A flow that does not end within the limit fails the test and throws.
template <class T>
T runFlow(Scope& scope, QCoro::Task<T> task, int limitMs = kWaitLimitMs) {
  auto out = startFlow(scope, std::move(task));
  if (!pumpUntil([&] { return out->done(); }, limitMs)) {
    ADD_FAILURE() << "the flow did not end in time";
    throw std::runtime_error("the flow did not end in time");
  }
  if (out->error) std::rethrow_exception(out->error);
  if (out->closed) throw std::runtime_error("the window closed under the flow");
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

}  // namespace zr::testing
