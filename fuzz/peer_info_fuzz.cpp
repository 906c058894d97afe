// What a peer says about itself and its displays (peer_info, switch_display, sync_peer_info and
// the cached summary a tab moves with): whatever the numbers, a display is read with sizes an int
// holds or refused; resolutions have positive sizes, largest first; a cached summary that loads
// saves to a text that loads to the same summary. The sanitizers catch any conversion that is out
// of range.
#include <cmath>
#include <cstdlib>
#include <string>

#include "bridge/outside_json.h"
#include "session/peer_info.h"

#include <QLoggingCategory>

namespace zr {
Q_LOGGING_CATEGORY(lcSession, "zr.session")
}  // namespace zr

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto displays = zr::decodeDisplays(text);
    for (const auto& d : displays) {
      if (!(d.scale() >= 1.0) || !std::isfinite(d.scale())) std::abort();
      (void)d.isOriginalResolution();
      (void)d.isVirtualDisplayResolution();
    }
    (void)zr::displaysRectOf(displays, true);
    (void)zr::displaysRectOf(displays, false);
    zr::PeerInfo info;
    info.setDisplays(displays);
    for (int i = -2; i <= static_cast<int>(displays.size()); ++i) {
      info.currentDisplay = i;
      (void)info.tryGetDisplay();
      (void)info.getCurDisplays();
      (void)info.getDisplayRect(i);
      (void)info.scaleOfDisplay(i);
    }
  } catch (const std::exception&) {}
  try {
    const auto list = zr::parseResolutions(text);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].width <= 0 || list[i].height <= 0) std::abort();
      if (i > 0 && list[i - 1].width < list[i].width) std::abort();
    }
  } catch (const std::exception&) {}
  if (const auto cached = zr::CachedPeerData::fromString(text)) {
    const auto again = zr::CachedPeerData::fromString(cached->toString());
    if (!again || again->toString() != cached->toString()) std::abort();
  }
  // The platform additions of peer_info: any value under the names the views read.
  const auto additions = zr::parseOutsideJsonOrDiscard(text);
  if (additions.is_object()) {
    zr::PeerInfo info;
    for (const auto& [k, v] : additions.items()) info.platformAdditions[k] = v;
    (void)info.isWayland();
    (void)info.isInstalled();
    (void)info.corvidexVirtualDisplays();
    (void)info.amyuniVirtualDisplayCount();
  }
  return 0;
}
