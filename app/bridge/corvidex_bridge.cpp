/*
 * Creates a window's bridge and gives the core its function for posting messages; a property on
 * the window makes a second create throw.
 */
#include "bridge/corvidex_impl.h"

#include <QVariant>

namespace zr {

namespace {
constexpr const char* kBridgeProperty = "zr.bridge";
constexpr const char* kPostFunctionExport = "corvidex_set_post_function";
}  // namespace

std::unique_ptr<CorvidexImpl> CorvidexImpl::create(QObject* window, SymbolLookup lookup) {
  CorvidexWire wire(std::move(lookup));
  CorvidexPlatform platform(window, std::move(wire));
  if (window->property(kBridgeProperty).toBool())
    throw std::logic_error("this window already has its bridge to the core");
  auto* store = reinterpret_cast<void (*)(CvxPostFunction)>(platform.wire().resolve(kPostFunctionExport));
  store(&cvx::cvx_post_message);
  // Marked only after the export was found, so a failed lookup leaves the window free for another
  // try.
  window->setProperty(kBridgeProperty, true);
  return std::unique_ptr<CorvidexImpl>(new CorvidexImpl(std::move(platform)));
}

}  // namespace zr
