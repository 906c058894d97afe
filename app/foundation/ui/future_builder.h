#pragma once
// A view that stays empty until an awaited value arrives, then shows what is
// built from it. A failure is logged and the view stays empty.

#include "foundation/core/window_scope.h"
#include "bridge/core_future.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace zr {

class FutureView : public QWidget {
  Q_OBJECT
public:
  explicit FutureView(QWidget* parent = nullptr);
  // Takes ownership; once there is content, a later one is dropped.
  void setContent(QWidget* content);
  // The layout lets go of a content that is deleted: none then.
  QWidget* content() const;
  // The value arrived, failed or was none: nothing more will change.
  bool isSettled() const { return settled_; }
  void settle();

signals:
  void settledChanged();

private:
  bool settled_ = false;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

void logFutureFailure(const char* what);

template <class T>
QCoro::Task<> fillWhenReady(QPointer<FutureView> view, QCoro::Task<T> task, std::function<QWidget*(const T&)> hasData) {
  try {
    T value = co_await task;
    // The page may have dropped the view while the value was on its way: the task's awaits are
    // its window's, not the view's.
    if (!view) co_return;
    if constexpr (IsOptional<T>::value) {
      if (!value) {
        view->settle();
        co_return;
      }
    }
    view->setContent(hasData(value));
  } catch (const std::exception& e) {
    logFutureFailure(e.what());
  }
  if (view) view->settle();
}

template <class T>
QCoro::Task<T> awaitCore(CoreFuture<T> future) {
  co_return co_await future;
}
}  // namespace detail

template <class T>
QWidget* futureBuilder(WindowScope& scope, QCoro::Task<T> future, std::function<QWidget*(const T&)> hasData) {
  auto* view = new FutureView;
  scope.spawn(detail::fillWhenReady<T>(view, std::move(future), std::move(hasData)), "futureBuilder");
  return view;
}

template <class T>
QWidget* futureBuilder(WindowScope& scope, CoreFuture<T> future, std::function<QWidget*(const T&)> hasData) {
  return futureBuilder<T>(scope, detail::awaitCore<T>(std::move(future)), std::move(hasData));
}

}  // namespace zr
