/*
 * Turns Qt key events into KeyEvent values and tracks which keys are held in a window.
 * keyEventFromQt finds the physical usage from the native scan code, or else from Qt's key code,
 * and derives the logical key from it without touching any state. KeyboardState::apply then
 * records the event, and the modifier queries read the logical set it fills. Releases have to be
 * applied as well as presses, and clearPressed drops held keys whose releases may go to another
 * window.
 */
#include "input/key_input.h"

#include "foundation/core/window_scope.h"

#include <QKeyEvent>

#include <memory>

namespace zr {

// altGraph is not produced here, since a usage alone cannot tell AltGr from a right Alt;
// keyEventFromQt decides that from Qt's key code.
LogicalKey logicalKeyOf(uint32_t key) {
  switch (key) {
    case hid::shiftLeft: return LogicalKey::shiftLeft;
    case hid::shiftRight: return LogicalKey::shiftRight;
    case hid::controlLeft: return LogicalKey::controlLeft;
    case hid::controlRight: return LogicalKey::controlRight;
    case hid::altLeft: return LogicalKey::altLeft;
    case hid::altRight: return LogicalKey::altRight;
    case hid::metaLeft: return LogicalKey::metaLeft;
    case hid::metaRight: return LogicalKey::metaRight;
    case hid::capsLock: return LogicalKey::capsLock;
    case hid::numLock: return LogicalKey::numLock;
    case hid::scrollLock: return LogicalKey::scrollLock;
    default: return LogicalKey::other;
  }
}

// Works as a range test because the eight modifier usages are consecutive, from left Control to
// right Meta; the lock keys lie outside it.
bool isModifierKey(uint32_t key) { return key >= hid::controlLeft && key <= hid::metaRight; }

KeyboardState& KeyboardState::of(WindowScope& scope) {
  if (auto s = scope.locator().tryFind<KeyboardState>()) return *s;
  return *scope.locator().put(std::make_shared<KeyboardState>());
}

bool KeyboardState::isControlPressed() const {
  return isLogicalKeyPressed(LogicalKey::controlLeft) || isLogicalKeyPressed(LogicalKey::controlRight);
}
bool KeyboardState::isShiftPressed() const {
  return isLogicalKeyPressed(LogicalKey::shiftLeft) || isLogicalKeyPressed(LogicalKey::shiftRight);
}
// AltGr is recorded as altGraph, so holding it does not count as Alt here.
bool KeyboardState::isAltPressed() const {
  return isLogicalKeyPressed(LogicalKey::altLeft) || isLogicalKeyPressed(LogicalKey::altRight);
}
bool KeyboardState::isMetaPressed() const {
  return isLogicalKeyPressed(LogicalKey::metaLeft) || isLogicalKeyPressed(LogicalKey::metaRight);
}

// The toggles counted in locks_ are a fallback, used when the system gives no answer.
LockStates KeyboardState::lockStates() const {
  if (auto system = cvx::keyinput::systemLockStates()) return *system;
  return locks_;
}

void KeyboardState::apply(const KeyEvent& e) {
  if (e.isUp()) {
    // Left and right modifiers have separate entries, so releasing left Shift while right Shift is
    // held still leaves isShiftPressed true.
    pressed_.erase(e.physicalKey);
    logical_.erase(e.logicalKey);
    return;
  }
  // Repeats are excluded, or holding Caps Lock down would flip its state again and again.
  if (e.isDown()) {
    switch (e.logicalKey) {
      case LogicalKey::capsLock: locks_.capsLock = !locks_.capsLock; break;
      case LogicalKey::numLock: locks_.numLock = !locks_.numLock; break;
      case LogicalKey::scrollLock: locks_.scrollLock = !locks_.scrollLock; break;
      default: break;
    }
  }
  if (e.physicalKey) pressed_.insert(e.physicalKey);
  // `other` is shared by many keys, so it is not stored: releasing one of them would look like
  // releasing them all. Inserting a repeat changes nothing if the key is already held.
  if (e.logicalKey != LogicalKey::other) logical_.insert(e.logicalKey);
}

// Lock states are kept, because losing focus does not switch a lock off.
void KeyboardState::clearPressed() {
  pressed_.clear();
  logical_.clear();
}

// Shifted symbols map to the key that types them on a US layout, so Key_Exclam and Key_1 both give
// 0x1E on the keyboard page.
uint32_t usageFromQtKey(int k) {
  auto page = [](uint32_t u) { return cvx::keyinput::kKeyboardPage | u; };
  // Both ranges run alphabetically, so an offset is enough: Key_C gives 0x04 + 2 = 0x06.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return page(0x04 + uint32_t(k - Qt::Key_A));
  // Zero is handled apart because Qt places it before 1 while HID places it after 9: 9 gives 0x26
  // and 0 gives 0x27.
  if (k >= Qt::Key_1 && k <= Qt::Key_9) return page(0x1E + uint32_t(k - Qt::Key_1));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return page(0x3A + uint32_t(k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_0: case Qt::Key_ParenRight: return page(0x27);
    case Qt::Key_Exclam: return page(0x1E);
    case Qt::Key_At: return page(0x1F);
    case Qt::Key_NumberSign: return page(0x20);
    case Qt::Key_Dollar: return page(0x21);
    case Qt::Key_Percent: return page(0x22);
    case Qt::Key_AsciiCircum: return page(0x23);
    case Qt::Key_Ampersand: return page(0x24);
    case Qt::Key_Asterisk: return page(0x25);
    case Qt::Key_ParenLeft: return page(0x26);
    case Qt::Key_Return: return page(0x28);
    // Qt uses Key_Enter for the keypad and Key_Return for the main key, so they need different
    // usages.
    case Qt::Key_Enter: return page(0x58);
    case Qt::Key_Escape: return page(0x29);
    case Qt::Key_Backspace: return page(0x2A);
    case Qt::Key_Tab: case Qt::Key_Backtab: return page(0x2B);
    case Qt::Key_Space: return page(0x2C);
    case Qt::Key_Minus: case Qt::Key_Underscore: return page(0x2D);
    case Qt::Key_Equal: case Qt::Key_Plus: return page(0x2E);
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return page(0x2F);
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return page(0x30);
    case Qt::Key_Backslash: case Qt::Key_Bar: return page(0x31);
    case Qt::Key_Semicolon: case Qt::Key_Colon: return page(0x33);
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return page(0x34);
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return page(0x35);
    case Qt::Key_Comma: case Qt::Key_Less: return page(0x36);
    case Qt::Key_Period: case Qt::Key_Greater: return page(0x37);
    case Qt::Key_Slash: case Qt::Key_Question: return page(0x38);
    case Qt::Key_CapsLock: return hid::capsLock;
    case Qt::Key_Print: return page(0x46);
    case Qt::Key_ScrollLock: return hid::scrollLock;
    case Qt::Key_Pause: return page(0x48);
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
    case Qt::Key_NumLock: return hid::numLock;
    case Qt::Key_Menu: return page(0x65);
    // Qt's code does not tell left from right, so the left key is assumed for these four
    // modifiers.
    case Qt::Key_Control: return hid::controlLeft;
    case Qt::Key_Shift: return hid::shiftLeft;
    case Qt::Key_Alt: return hid::altLeft;
    case Qt::Key_Meta: return hid::metaLeft;
    case Qt::Key_AltGr: return hid::altRight;
    default: return 0;
  }
}

namespace {

// Zero means no usable scan code and sends the caller to the Qt key code. Outside Windows, codes
// up to 8 are refused because the subtraction would give zero or wrap round; code 38 becomes evdev
// 30.
uint32_t usageFromNative(uint32_t scan) {
  if (scan == 0) return 0;
#ifdef _WIN32
  // The low byte is the scan code and the mask finds an extended prefix in either form: 0x11D and
  // 0xE01D both give code 0x1D with the flag set.
  return cvx::keyinput::usageFromWindowsScanCode(scan & 0xFF, (scan & 0xE100) != 0);
#else
  // X and Wayland key codes are evdev codes plus 8.
  return scan > 8 ? cvx::keyinput::usageFromEvdev(scan - 8) : 0;
#endif
}

}  // namespace

std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& qe, int64_t timeStampMs) {
  KeyEvent e;
  if (qe.type() == QEvent::KeyRelease) {
    // Auto-repeat sends a release before each repeat: the key is still held.
    if (qe.isAutoRepeat()) return std::nullopt;
    e.type = KeyEventType::up;
  } else if (qe.type() == QEvent::KeyPress) {
    e.type = qe.isAutoRepeat() ? KeyEventType::repeat : KeyEventType::down;
  } else {
    return std::nullopt;
  }
  e.qtKey = qe.key();
  // The native code comes first because it names the key's position whatever the layout and keeps
  // left and right modifiers apart.
  e.physicalKey = usageFromNative(qe.nativeScanCode());
  if (!e.physicalKey) e.physicalKey = usageFromQtKey(qe.key());
  if (!e.physicalKey) return std::nullopt;
  // AltGr keeps its physical usage but gets its own logical key, so that Alt checks do not react
  // to it.
  e.logicalKey = qe.key() == Qt::Key_AltGr ? LogicalKey::altGraph : logicalKeyOf(e.physicalKey);
  if (!e.isUp()) {
    const QString text = qe.text();
    // Control characters (Enter, Backspace, Ctrl+letter) produce no character.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F)
      e.character = text.toStdString();
  }
  e.timeStampMs = timeStampMs;
  return e;
}

}  // namespace zr
