// What the stand-in core answers, operation by operation. Operations without a
// handler give the empty answer of their result type.
#include "core.h"

#include <cstdlib>

namespace cvx::core {

namespace {
struct LocalStore {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

struct Registrar {
  Registrar() {
    auto& core = Core::instance();
    auto frond = std::make_shared<LocalStore>();

    core.on("translate", [](const Call& c) { return Value(c.text("name")); });
    core.on("main_get_app_name_sync", [](const Call&) {
      const char* name = std::getenv("ZANTORREMOTE_APP_NAME");
      return Value(std::string(name && *name ? name : "ZantorRemote"));
    });
    core.on("get_local_frond_option", [frond](const Call& c) {
      std::lock_guard lock(frond->mutex);
      auto it = frond->values.find(c.text("k"));
      return Value(it == frond->values.end() ? std::string() : it->second);
    });
    core.on("set_local_frond_option", [frond](const Call& c) {
      std::lock_guard lock(frond->mutex);
      if (c.text("v").empty())
        frond->values.erase(c.text("k"));
      else
        frond->values[c.text("k")] = c.text("v");
      return Value();
    });
    // The global event stream stays open for the window's life.
    core.onStream("start_global_event_stream", [](const Call&) {});
  }
};
const Registrar registrar;
}  // namespace

}  // namespace cvx::core
