/*
 * Translates a Qt key event into the RecordingKey that RecordingState::handle consumes, joining
 * Qt's own key and modifier values with the physical and logical key from keyEventFromQt. That
 * result may be empty, and the physical key is then 0, for which physicalKeyName has no name.
 */
#include "input/shortcuts/keyboard_shortcuts_page.h"

#include "input/key_input.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace zr {

RecordingKey recordingKeyFromQt(WindowScope&, const QKeyEvent& e) {
  RecordingKey k;
  k.down = e.type() == QEvent::KeyPress;
  k.repeat = e.isAutoRepeat();
  const int key = e.key();
  const auto event = keyEventFromQt(e, 0);
  k.physicalKey = event ? event->physicalKey : 0;
  k.escape = key == Qt::Key_Escape;
  const LogicalKey logical = event ? event->logicalKey : LogicalKey::other;
  // The modifiers held at this press, the pressed one among them.
  const auto mods = e.modifiers();
  // Qt may leave the key just pressed out of modifiers(), so a press is checked by key as well; a
  // release isn't added.
  k.ctrl = mods.testFlag(Qt::ControlModifier) || (k.down && key == Qt::Key_Control);
  k.alt = mods.testFlag(Qt::AltModifier) || (k.down && key == Qt::Key_Alt);
  k.shift = mods.testFlag(Qt::ShiftModifier) || (k.down && key == Qt::Key_Shift);
  k.altGraph = key == Qt::Key_AltGr || logical == LogicalKey::altGraph || mods.testFlag(Qt::GroupSwitchModifier);
  k.modifierOrLock = logical != LogicalKey::other || key == Qt::Key_Shift || key == Qt::Key_Control ||
                     key == Qt::Key_Alt || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
                     key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock;
  k.label = QKeySequence(key).toString(QKeySequence::NativeText).toStdString();
  return k;
}

}  // namespace zr
