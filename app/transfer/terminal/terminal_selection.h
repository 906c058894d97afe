#pragma once
// The selection controller of a terminal view: the selected cells, and whether
// pointer input of the view is held back while a program takes the mouse.

#include "transfer/terminal/terminal_emulator.h"

#include <optional>
#include <utility>

namespace zr {

struct TermRange {
  CellPos base;
  CellPos extent;
  bool collapsed() const { return base == extent; }
};

class TerminalSelection {
public:
  const std::optional<TermRange>& selection() const { return selection_; }
  void setSelection(TermRange r) { selection_ = r; }
  void clearSelection() { selection_.reset(); }
  bool hasSelection() const { return selection_ && !selection_->collapsed(); }

  bool suspendedPointerInputs() const { return suspended_; }
  void setSuspendPointerInput(bool s) { suspended_ = s; }
  bool allowsTapInput() const { return allowTap_; }

private:
  std::optional<TermRange> selection_;
  bool suspended_ = false;
  bool allowTap_ = true;
};

}  // namespace zr
