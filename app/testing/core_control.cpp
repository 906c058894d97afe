/*
 * Sends a named command with JSON arguments through the core's C test exports and unwraps the
 * reply. Missing exports and refused commands both surface as exceptions, so a caller only sees a
 * result.
 */
#include "testing/core_control.h"

#include <dlfcn.h>

#include <stdexcept>

namespace zr::testing {

nlohmann::json coreControl(CoreLibrary& core, const std::string& command, const nlohmann::json& args) {
  using Control = char* (*)(const char*, const char*);
  using Free = void (*)(char*);
  auto control = reinterpret_cast<Control>(dlsym(core.handle(), "corvidex_test_control"));
  auto release = reinterpret_cast<Free>(dlsym(core.handle(), "corvidex_test_free_text"));
  if (!control || !release) throw std::runtime_error("the core has no control surface");
  char* text = control(command.c_str(), args.dump().c_str());
  auto answer = nlohmann::json::parse(text);
  // The text was allocated by the core and goes back to its own release function, once parsing has
  // copied it.
  release(text);
  // A reply without "ok" counts as a failure.
  if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("control failed")));
  return answer["result"];
}

std::vector<std::string> recordedActions(CoreLibrary& core) {
  std::vector<std::string> out;
  for (const auto& a : coreControl(core, "actions")) out.push_back(a.value("action", ""));
  return out;
}

}  // namespace zr::testing
