#include "foundation/util/wakelock.h"

#include "foundation/options/options.h"

#include <corvidex/keep_awake.h>

namespace zr {

WakelockManager::~WakelockManager() {
  // A closing window must not leave the process awake for it.
  if (held_) cvx::keep_awake::release();
}

void WakelockManager::enable(const std::string& key) {
  if (!options_.mainGetLocalBoolOptionSync("keep-awake-during-outgoing-sessions")) return;
  keys_.insert(key);
  if (!held_) {
    cvx::keep_awake::acquire();
    held_ = true;
  }
}

void WakelockManager::disable(const std::string& key) {
  keys_.erase(key);
  if (keys_.empty() && held_) {
    cvx::keep_awake::release();
    held_ = false;
  }
}

}  // namespace zr
