// The saved toolbar state as text; no window, so the reader can be fuzzed alone.
#include "remote/toolbar_state.h"

#include "bridge/outside_json.h"
#include "remote/remote_log.h"

namespace zr {

bool readToolbarPin(const std::string& stored) {
  if (stored.empty()) return false;
  try {
    const auto v = parseOutsideJson(stored);
    if (v.is_null()) return false;
    if (!v.is_object()) throw std::runtime_error("not an object");
    auto it = v.find("pin");
    if (it == v.end()) return false;
    if (!it->is_boolean()) throw std::runtime_error("pin is not a boolean");
    return it->get<bool>();
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Failed to decode toolbar state " + QString::fromUtf8(e.what());
    return false;
  }
}

}  // namespace zr
