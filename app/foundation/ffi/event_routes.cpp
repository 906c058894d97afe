/*
 * Sends each event to the handlers registered under its "name", in the order they were added, and
 * to a fallback when there are none. Handlers are awaited one after another, so one that throws
 * keeps the later ones from running.
 */
#include "foundation/ffi/event_routes.h"

#include "bridge/outside_json.h"

namespace zr {

bool EventRoutes::add(const std::string& eventName, const std::string& handlerName, EventHandler handler,
                      bool replace) {
  for (auto& [name, handlers] : routes_) {
    if (name != eventName) continue;
    for (auto& [hn, h] : handlers) {
      if (hn != handlerName) continue;
      // False means the name is taken and the old handler stays; a replacement keeps its place in
      // the order.
      if (!replace) return false;
      h = std::move(handler);
      return true;
    }
    handlers.emplace_back(handlerName, std::move(handler));
    return true;
  }
  routes_.push_back({eventName, Handlers{{handlerName, std::move(handler)}}});
  return true;
}

// An event may be left with an empty list, which tryHandle() treats as unhandled.
void EventRoutes::remove(const std::string& eventName, const std::string& handlerName) {
  for (auto& [name, handlers] : routes_)
    if (name == eventName) std::erase_if(handlers, [&](const auto& p) { return p.first == handlerName; });
}

QCoro::Task<bool> EventRoutes::tryHandle(EventMap event) {
  auto name = event.find("name");
  if (name == event.end() || !name->is_string()) co_return false;
  Handlers snapshot;
  for (const auto& [n, handlers] : routes_)
    if (n == name->get<std::string>()) snapshot = handlers;
  if (snapshot.empty()) co_return false;
  // A snapshot: a handler may register or unregister others while it runs.
  for (auto& [hn, h] : snapshot) co_await h(event);
  co_return true;
}

QCoro::Task<> EventRoutes::routeText(std::string text, const EventHandler& fallback) {
  auto event = parseCoreEvent(text);
  const bool handled = co_await tryHandle(event);
  if (handled || !fallback) co_return;
  // Copied into the coroutine frame, so the callable lasts while its own flow is suspended.
  auto callback = fallback;
  co_await callback(event);
}

}  // namespace zr
