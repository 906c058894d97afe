// Core event dispatch: an event arrives as a session stream item (a native reply) or as a text of
// the global stream. Whatever the input, each event that parses goes once to every handler
// registered under its name, or else once to the fallback; one that does not parse reaches none,
// and the log line about it is redacted without fault.
#include "core_events_handlers.h"
#include "native_tree.h"

#include "foundation/core/redact.h"
#include "foundation/ffi/event_routes.h"
#include "bridge/outside_json.h"
#include "bridge/wire_decoders.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct Counts {
  std::array<int, 3> handlers{};
  int fallback = 0;
};

void route(const std::string& text) {
  Counts counts;
  zr::EventRoutes routes;
  routes.add("peer_info", "model", zr_fuzz::countingHandler(&counts.handlers[0]));
  routes.add("msgbox", "first", zr_fuzz::countingHandler(&counts.handlers[1]));
  routes.add("msgbox", "second", zr_fuzz::countingHandler(&counts.handlers[2]));
  routes.add("msgbox", "first", zr_fuzz::countingHandler(&counts.fallback));  // taken: refused, not added
  routes.add("gone", "model", zr_fuzz::countingHandler(&counts.fallback));
  routes.remove("gone", "model");
  const zr::EventHandler fallback = zr_fuzz::countingHandler(&counts.fallback);

  std::string name;
  bool parses = true;
  try {
    name = zr::coreEventName(zr::parseCoreEvent(text));
  } catch (const zr::OutsideJsonError& e) {
    parses = false;
    (void)zr::exceptionText(e);
    (void)zr::redactText(text);
  }
  // The handlers here never suspend, so the whole route has run when the call returns.
  (void)routes.routeText(text, fallback);

  const std::array<int, 3> none{}, peerInfo{1, 0, 0}, msgbox{0, 1, 1};
  if (!parses) {
    if (counts.handlers != none || counts.fallback != 0) std::abort();
  } else if (name == "peer_info") {
    if (counts.handlers != peerInfo || counts.fallback != 0) std::abort();
  } else if (name == "msgbox") {
    if (counts.handlers != msgbox || counts.fallback != 0) std::abort();
  } else if (counts.handlers != none || counts.fallback != 1) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    route(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  // A session stream item: the reply rules, then the item's decoder.
  zr_fuzz::TreeReader reader(data + 1, size - 1, true);
  CvxValue* root = reader.node(0);
  std::string text;
  bool isEvent = false;
  try {
    const cvx::Value message = cvx::fromNative(*root, cvx::ExternalData::Copy);
    bool closed = false;
    if (auto value = zr::applyReplyRules(message, &closed)) {
      const zr::EventToUI item = zr::wire::wire2api_event_to_ui(*value);
      if (const auto* e = item.as<zr::EventToUI_Event>()) {
        text = e->field0;
        isEvent = true;
      }
    }
  } catch (const std::invalid_argument&) {
  } catch (const zr::CoreCallError&) {
  } catch (const zr::UnsupportedMessageError&) {
  } catch (const zr::DecodeError&) {}
  // A copy leaves the external bytes with the caller.
  for (auto& b : reader.blocks()) zr_fuzz::release(nullptr, b.get());
  if (isEvent) route(text);
  return 0;
}
