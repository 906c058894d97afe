#pragma once
// The "Resolution" nested menu: asks the peer to switch the shown display to its
// original size, the size that fits this computer's main display, a supported
// one, or a typed size for a virtual display; remembers the choice per peer and
// display, and fits the window again 3 s after a change the peer carried out.

#include "remote/screen_adjustor.h"
#include "remote/toolbar_buttons.h"
#include "session/peer_info.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;

inline constexpr int kResolutionRefitMs = 3000;

// The menu's choices and their effect, for one session.
class ResolutionsMenu : public std::enable_shared_from_this<ResolutionsMenu> {
public:
  ResolutionsMenu(std::string id, FFI& ffi, std::shared_ptr<ScreenAdjustor> adjustor);
  // Whether the menu shows at all: keyboard permission, one display shown, and a choice to make.
  bool offered() const;
  // The nested menu's items as they are now.
  std::vector<toolbar::MenuItem> items();
  const std::string& groupValue() const { return groupValue_; }
  // A radio's value: "custom" or "<width>x<height>".
  QCoro::Task<> onChanged(std::optional<std::string> value);
  QCoro::Task<> changeResolution(int width, int height);
  void setCustom(std::string width, std::string height);
  // Reads this computer's main display once.
  void readLocalResolution();

private:
  std::optional<Resolution> bestFit() const;
  std::pair<int, int> currentSize() const;
  void setGroupValue();
  std::string id_;
  FFI& ffi_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::string groupValue_;
  std::optional<Resolution> local_;
  std::optional<std::string> customWidth_, customHeight_;
};

}  // namespace zr
