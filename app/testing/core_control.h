#pragma once
// The core stand-in's named test commands ("set_app_name", "actions",
// "emit_global", ...), reached through the library the fixture opened.

#include "testing/core_fixture.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zr::testing {

nlohmann::json coreControl(CoreLibrary& core, const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object());

// The actions the core recorded instead of carrying them out, by name.
std::vector<std::string> recordedActions(CoreLibrary& core);

}  // namespace zr::testing
