// Saved window frames: a stored text loads or is none; a loaded frame saves to a text that loads
// to the same frame; where it is restored has a sane size and a place on some screen.
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/multiwindow/window_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto pos = zr::LastWindowPosition::loadFromString(text);
  if (!pos) return 0;
  const auto again = zr::LastWindowPosition::loadFromString(pos->toString());
  if (!again || !(*again == *pos)) std::abort();

  const std::vector<QRectF> none, screens{QRectF(0, 0, 1920, 1080), QRectF(1920, -200, 2560, 1440)};
  for (const auto* list : {&none, &screens}) {
    for (double shift : {0.0, 56.0 * 3}) {
      const zr::RestoredFrame f = zr::placeRestoredFrame(*pos, shift, *list);
      if (!(f.width >= 1 && f.width <= 6480 && f.height >= 1 && f.height <= 6480)) std::abort();
      if (f.position && !(std::isfinite(f.position->x()) && std::isfinite(f.position->y()))) std::abort();
      if (f.position && list->empty() && (f.position->y() < 0 || f.position->x() > 3840)) std::abort();
    }
  }
  return 0;
}
