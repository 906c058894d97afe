#pragma once
// The core stand-in's named test commands ("set_app_name", "actions",
// "emit_global", ...), reached through the library the fixture opened.

#include "testing/core_fixture.h"

#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zr::testing {

inline nlohmann::json coreControl(CoreLibrary& core, const std::string& command,
                                  const nlohmann::json& args = nlohmann::json::object()) {
  using Control = char* (*)(const char*, const char*);
  using Free = void (*)(char*);
  auto control = reinterpret_cast<Control>(dlsym(core.handle(), "corvidex_test_control"));
  auto release = reinterpret_cast<Free>(dlsym(core.handle(), "corvidex_test_free_text"));
  if (!control || !release) throw std::runtime_error("the core has no control surface");
  char* text = control(command.c_str(), args.dump().c_str());
  auto answer = nlohmann::json::parse(text);
  release(text);
  if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("control failed")));
  return answer["result"];
}

// The actions the core recorded instead of carrying them out, by name.
inline std::vector<std::string> recordedActions(CoreLibrary& core) {
  std::vector<std::string> out;
  for (const auto& a : coreControl(core, "actions")) out.push_back(a.value("action", ""));
  return out;
}

}  // namespace zr::testing
