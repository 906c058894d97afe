#pragma once
// The toolbar's small session buttons: the Control menu with the shortcut chord
// beside each entry, and the recording button.

#include "foundation/core/observable.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_entries.h"

#include <QWidget>

#include <string>
#include <vector>

namespace zr {

class FFI;

// The Control menu's items: each entry with an action id shows its bound chord 16 px right of its label.
std::vector<toolbar::MenuItem> controlMenuItems(const std::vector<TTextMenu>& entries, FFI* ffi);

// The recording button: start (blue) or stop (red); shown while recording, or while the peer allows
// recording, unless the local option "hide-recording-button" is "Y".
class RecordMenu : public QWidget {
  Q_OBJECT
public:
  RecordMenu(FFI& ffi, QWidget* parent = nullptr);
  toolbar::IconMenuButton* button() const { return button_; }
  QSize sizeHint() const override;

private:
  void rebuild();
  FFI& ffi_;
  toolbar::IconMenuButton* button_ = nullptr;
  std::optional<bool> shownState_;
};

}  // namespace zr
