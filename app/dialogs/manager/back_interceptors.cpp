/*
 * Keeps a list of named back handlers, oldest first, and offers a back action from the newest down
 * until one consumes it; the list is found through the window scope's locator.
 */
#include "dialogs/manager/back_interceptors.h"

#include "foundation/core/window_scope.h"

#include <algorithm>
#include <memory>

namespace zr {

void BackButtonInterceptor::add(const std::string& name, Handler handler) {
  // Erasing first keeps names unique.
  remove(name);
  entries_.push_back({name, std::move(handler)});
}

void BackButtonInterceptor::remove(const std::string& name) {
  std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
}

bool BackButtonInterceptor::contains(const std::string& name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
}

bool BackButtonInterceptor::handleBack() {
  // A handler may add or remove interceptors: walk a copy.
  auto entries = entries_;
  // An entry removed during the walk is skipped by `contains`; one added waits for the next back
  // action.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (contains(it->name) && it->handler && it->handler()) return true;
  return false;
}

BackButtonInterceptor& backInterceptors(WindowScope& scope) {
  if (auto found = scope.locator().tryFind<BackButtonInterceptor>()) return *found;
  return *scope.locator().put(std::make_shared<BackButtonInterceptor>());
}

}  // namespace zr
