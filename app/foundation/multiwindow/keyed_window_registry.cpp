/*
 * Keeps a window's screens by kind and its calls by kind and method, and answers incoming window
 * calls from that table. Registration happens first and throws std::logic_error on an empty
 * function or a key already taken. After installWindowCallHandler(), a call from another window
 * goes through answerWindowCall(), which looks the registry up in the scope's locator and runs the
 * handler found there.
 */
#include "foundation/multiwindow/keyed_window_registry.h"

#include "foundation/core/window_scope.h"
#include "foundation/window/desktop_multi_window.h"

#include <stdexcept>

namespace zr {

namespace {
// answerWindowCall() is a plain function that hands on a task, so its null answer needs a small
// coroutine of its own.
QCoro::Task<Json> answerNothing() { co_return Json(); }
}  // namespace

void KeyedWindowRegistry::registerScreen(WindowType kind, SessionScreen screen) {
  if (!screen.build) throw std::logic_error("a screen of " + windowTypeText(kind) + " without a factory");
  // emplace leaves an existing entry untouched, so the first screen stays in force when a second
  // one throws.
  if (!screens_.emplace(kind, std::move(screen)).second)
    throw std::logic_error("the screen of " + windowTypeText(kind) + " is registered twice");
}

void KeyedWindowRegistry::registerCall(WindowType kind, std::string method, WindowCallHandler handler) {
  if (!handler) throw std::logic_error("the call " + method + " of " + windowTypeText(kind) + " without a handler");
  // The method is moved into the key below, so the error text needs its own copy.
  const std::string name = method;
  if (!calls_.emplace(std::make_pair(kind, std::move(method)), std::move(handler)).second)
    throw std::logic_error("the call " + name + " of " + windowTypeText(kind) + " is registered twice");
}

const SessionScreen* KeyedWindowRegistry::screen(WindowType kind) const {
  auto it = screens_.find(kind);
  return it == screens_.end() ? nullptr : &it->second;
}

const WindowCallHandler* KeyedWindowRegistry::call(WindowType kind, const std::string& method) const {
  auto it = calls_.find(std::make_pair(kind, method));
  return it == calls_.end() ? nullptr : &it->second;
}

QCoro::Task<Json> answerWindowCall(WindowScope& scope, WindowType kind, std::string method, Json argument,
                                   int64_t from) {
  auto registry = scope.locator().tryFind<WindowRegistry>();
  const WindowCallHandler* handler = registry ? registry->call(kind, method) : nullptr;
  // The registry belongs to the scope and is not changed after start-up, so the handler outlives the call.
  if (!handler) return answerNothing();
  return (*handler)(scope, std::move(argument), from);
}

void installWindowCallHandler(WindowScope& scope, WindowType kind) {
  // The handler lives in the window's own multi-window object, so the scope outlives it.
  WindowScope* s = &scope;
  scope.get<DesktopMultiWindow>().setMethodHandler([s, kind](std::string method, Json argument, int64_t from) {
    return answerWindowCall(*s, kind, std::move(method), std::move(argument), from);
  });
}

}  // namespace zr
