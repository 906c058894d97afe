// Window-call arguments: the first line names the method, the rest is the argument's JSON text as
// another window sends it. The text parses within the outside limits or is refused; the argument
// is copied and logged as the main window does; reading it into a request answers one or throws
// the error of a bad argument, never more.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/core/redact.h"
#include "foundation/multiwindow/main_call_args.h"
#include "bridge/outside_json.h"

namespace {

void check(const zr::MainWindowCall& call) {
  if (const auto* move = std::get_if<zr::MoveTabCall>(&call)) {
    if (move->windowId.has_value() && move->kind.has_value() != move->problems.empty()) std::abort();
  } else if (const auto* monitor = std::get_if<zr::OpenMonitorCall>(&call)) {
    if (monitor->screenRect && !(std::isfinite(monitor->screenRect->left()) && std::isfinite(monitor->screenRect->width())))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  if (nl == std::string::npos) return 0;
  const std::string method = input.substr(0, nl);
  zr::Json argument;
  try {
    argument = zr::parseOutsideJson(std::string_view(input).substr(nl + 1));
  } catch (const zr::OutsideJsonError&) {
    return 0;
  }
  const zr::Json copy = argument;
  (void)zr::redactValue(copy);
  try {
    check(zr::readMainWindowCall(method, argument));
  } catch (const std::invalid_argument&) {
  } catch (const zr::OutsideJsonError&) {
  } catch (const nlohmann::ordered_json::exception&) {}
  return 0;
}
