/*
 * Keeps one PeerViewValues per window in the scope's locator: the first caller makes it and loads
 * the stored sort key, and later callers share that object, which also caches the answer to the
 * user-name switch.
 */
#include "peer_views/peer_view_values.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"

#include <algorithm>
#include <memory>

namespace zr {

bool PeerSortType::isValid(const std::string& key) {
  return std::any_of(values.begin(), values.end(), [&](const char* v) { return key == v; });
}

PeerViewValues& peerViewValues(WindowScope& scope) {
  if (auto found = scope.locator().tryFind<PeerViewValues>()) return *found;
  auto values = std::make_shared<PeerViewValues>();
  // Without a bound core the sort key stays empty; a stored key is taken as it is, unchecked.
  if (auto ffi = scope.locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind())
    values->peerSort.assign(ffi->bind().getLocalFrondOption("peer-sorting"));
  scope.locator().put(values);
  return *values;
}

bool hideUsernameOnCard(WindowScope& scope) {
  PeerViewValues& v = peerViewValues(scope);
  if (!v.hideUsernameOnCard) {
    auto ffi = scope.locator().tryFind<PlatformFFI>();
    v.hideUsernameOnCard = ffi && ffi->hasBind() && ffi->bind().mainGetBuildinOption("hide-username-on-card") == "Y";
  }
  return *v.hideUsernameOnCard;
}

}  // namespace zr
