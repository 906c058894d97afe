#pragma once
// The routing of core events by name: handlers registered under an event's name each get it once,
// in their order; an event that no handler takes goes to the fallback once.

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zr {

using EventMap = nlohmann::ordered_json;
using EventHandler = std::function<QCoro::Task<>(const EventMap&)>;

class EventRoutes {
public:
  // False when `handlerName` is taken under this event and `replace` is not set.
  bool add(const std::string& eventName, const std::string& handlerName, EventHandler handler, bool replace = false);
  void remove(const std::string& eventName, const std::string& handlerName);
  // True when a handler took the event.
  QCoro::Task<bool> tryHandle(EventMap event);
  // One event text of the core: parsed within the outside limits (a refused text is thrown, and
  // no handler sees it), then to its handlers or else to `fallback` as it is once they are done
  // (a handler may set another); `fallback` must outlive the flow.
  QCoro::Task<> routeText(std::string text, const EventHandler& fallback);

private:
  using Handlers = std::vector<std::pair<std::string, EventHandler>>;
  std::vector<std::pair<std::string, Handlers>> routes_;
};

}  // namespace zr
