// The module's one entry point: the runner calls it with the process arguments,
// and the window host with a session window's arguments. This is where the
// subsystems' implementations are put behind the foundation's services.
#include "peer_models.h"
#include "remote_session.h"
#include "services/window_services.h"
#include "startup/app_main.h"
#include "startup/default_services.h"

#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int zantorremote_app_main(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto services = zr::defaultWindowServices();
  zr::installSessionServices(services);
  services.makeAccountModels = zr::makePeerModels;
  zr::appMain(args, std::move(services));
  return 0;
}
