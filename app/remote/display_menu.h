#pragma once
// The toolbar's "Display Settings" menu: window fitting, view style with the
// custom zoom, scroll style with the edge band, image quality, codec, resolution,
// virtual displays, cursor and display switches and privacy mode, in that order.
// Every section reads the core and the models afresh on each build; the menu only
// keeps the window fitter, made at the first build that needs it.

#include "foundation/core/clock.h"
#include "remote/toolbar_buttons.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class FFI;
class ScreenAdjustor;
class ToolbarState;

inline constexpr int kCustomRevealMs = 220;

class DisplayMenu : public std::enable_shared_from_this<DisplayMenu> {
public:
  // The toolbar state is the tab's; the menu reads nothing of it.
  DisplayMenu(std::string id, FFI& ffi, ToolbarState& state, std::function<void(bool)> setFullscreen);
  // The toolbar's button; it asks `children` every time it or its open menu builds.
  static toolbar::IconSubmenuButton* build(std::shared_ptr<DisplayMenu> menu, QWidget* parent);
  // The sections in order, each absent when its condition fails.
  std::vector<toolbar::MenuItem> children();
  std::shared_ptr<ScreenAdjustor> screenAdjustor();
  // Set when "Scale custom" was chosen with the menu kept open: the next zoom row slides in.
  bool takeCustomReveal();
  void requestCustomReveal() { revealCustom_ = true; }

private:
  std::string id_;
  FFI& ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  bool revealCustom_ = false;
};

// Holds one row and grows it from nothing to its full height, eased out, on the window's clock.
class RevealBox : public QWidget {
  Q_OBJECT
public:
  RevealBox(Clock& clock, QWidget* content, bool animate, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // How much of the row shows, from 0 to 1.
  double shown() const { return shown_; }

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  void step();
  Clock& clock_;
  QWidget* content_;
  int64_t start_ = 0;
  double shown_ = 1;
  TimerHandle ticker_;
};

}  // namespace zr
