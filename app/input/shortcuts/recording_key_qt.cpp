#include "keyboard_shortcuts_page.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace zr {

namespace {

uint32_t usageOf(int k) {
  auto page = [](uint32_t u) { return 0x70000u | u; };
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return page(0x04 + uint32_t(k - Qt::Key_A));
  if (k >= Qt::Key_1 && k <= Qt::Key_9) return page(0x1E + uint32_t(k - Qt::Key_1));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return page(0x3A + uint32_t(k - Qt::Key_F1));
  if (k >= Qt::Key_F13 && k <= Qt::Key_F24) return page(0x68 + uint32_t(k - Qt::Key_F13));
  switch (k) {
    case Qt::Key_0: return page(0x27);
    case Qt::Key_Return: return page(0x28);
    case Qt::Key_Enter: return page(0x58);
    case Qt::Key_Escape: return page(0x29);
    case Qt::Key_Backspace: return page(0x2A);
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return page(0x2B);
    case Qt::Key_Space: return page(0x2C);
    case Qt::Key_Minus: return page(0x2D);
    case Qt::Key_Insert: return page(0x49);
    case Qt::Key_Home: return page(0x4A);
    case Qt::Key_PageUp: return page(0x4B);
    case Qt::Key_Delete: return page(0x4C);
    case Qt::Key_End: return page(0x4D);
    case Qt::Key_PageDown: return page(0x4E);
    case Qt::Key_Right: return page(0x4F);
    case Qt::Key_Left: return page(0x50);
    case Qt::Key_Down: return page(0x51);
    case Qt::Key_Up: return page(0x52);
    case Qt::Key_Control: return page(0xE0);
    case Qt::Key_Shift: return page(0xE1);
    case Qt::Key_Alt: return page(0xE2);
    case Qt::Key_Meta: return page(0xE3);
    default: return 0;
  }
}

bool isModifierOrLock(int k) {
  switch (k) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}

}  // namespace

RecordingKey recordingKeyFromQt(WindowScope&, const QKeyEvent& e) {
  RecordingKey k;
  k.down = e.type() == QEvent::KeyPress;
  k.repeat = e.isAutoRepeat();
  const int key = e.key();
  k.physicalKey = usageOf(key);
  k.escape = key == Qt::Key_Escape;
  const auto mods = e.modifiers();
  k.ctrl = mods.testFlag(Qt::ControlModifier) || (k.down && key == Qt::Key_Control);
  k.alt = mods.testFlag(Qt::AltModifier) || (k.down && key == Qt::Key_Alt);
  k.shift = mods.testFlag(Qt::ShiftModifier) || (k.down && key == Qt::Key_Shift);
  k.altGraph = key == Qt::Key_AltGr || mods.testFlag(Qt::GroupSwitchModifier);
  k.modifierOrLock = isModifierOrLock(key);
  k.label = QKeySequence(key).toString(QKeySequence::NativeText).toStdString();
  return k;
}

}  // namespace zr
