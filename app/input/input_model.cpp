/*
 * Turns the local key, mouse, wheel and trackpad input of one session into key calls and JSON
 * texts for the bridge. Button and move events run through getMouseEvent, which works out the
 * changed button, then handleMouse, processEventToPeer and handlePointerDevicePos, which map
 * window coordinates to remote ones; trackpad gestures have their own path and can continue as a
 * timed fling. The steps share state: modifier flags, last and pressed buttons, last position and
 * stop flags. enterOrLeave resets much of it, and a press arms a query of other windows that the
 * next move runs, so a drag can be mapped into another window.
 */
#include "input/input_model.h"

#include "foundation/async/async.h"
#include "render/canvas_model.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "bridge/corvidex.h"
#include "render/cursor_model.h"
#include "foundation/ffi/platform_ffi.h"
#include "input/input_log.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/window/desktop_multi_window.h"
#include "foundation/state/state_global.h"
#include "foundation/util/helpers.h"
#include "foundation/util/log_line.h"

#include <cmath>
#include <cstdlib>

namespace zr {

Q_LOGGING_CATEGORY(lcInput, "zr.input")

using OJson = nlohmann::ordered_json;

namespace {

// Cuts toward zero, so 12.9 gives "12" and -3.7 gives "-3"; the peer gets coordinates as decimal
// strings.
std::string truncText(double v) { return std::to_string(int64_t(std::trunc(v))); }

const char* kindName(PointerDeviceKind k) {
  switch (k) {
    case PointerDeviceKind::mouse: return "mouse";
    case PointerDeviceKind::touch: return "touch";
    case PointerDeviceKind::stylus: return "stylus";
    case PointerDeviceKind::invertedStylus: return "invertedStylus";
    case PointerDeviceKind::trackpad: return "trackpad";
    default: return "unknown";
  }
}

// The wheel and trackpad texts are written by hand: one blank after each colon and comma.
std::string fixedMessage(const char* type, int64_t x, int64_t y) {
  return std::string("{\"type\": \"") + type + "\", \"x\": \"" + std::to_string(x) + "\", \"y\": \"" +
         std::to_string(y) + "\"}";
}

}  // namespace

const char* wireName(MouseButtons b) {
  switch (b) {
    case MouseButtons::left: return "left";
    case MouseButtons::right: return "right";
    case MouseButtons::wheel: return "wheel";
    case MouseButtons::back: return "back";
    case MouseButtons::forward: return "forward";
  }
  return "";
}

// Matches exactly one button. A mask of two buttons together gives the empty string, which
// processEventToPeer takes as a button it does not track.
std::string mouseButtonsWireName(int mask) {
  switch (mask) {
    case pointer_buttons::primary: return "left";
    case pointer_buttons::secondary: return "right";
    case pointer_buttons::middle: return "wheel";
    case pointer_buttons::back: return "back";
    case pointer_buttons::forward: return "forward";
    default: return "";
  }
}

void ToReleaseKeys::release(const std::function<void(const KeyEvent&)>& handler) const {
  // The handler may come back into set() and clear slots, as handleKeyUpEventModifiers does, so
  // the loop runs over a copy.
  const auto copy = slots_;
  for (const auto& slot : copy)
    if (slot) handler(*slot);
}

bool ToReleaseKeys::empty() const {
  for (const auto& slot : slots_)
    if (slot) return false;
  return true;
}

PointerInputOwner& PointerInputOwner::of(WindowScope& scope) {
  // One owner per window: the first caller creates it, and later callers, whichever session they
  // serve, share it. That is how enterOrLeave can tell whether another model has taken the
  // pointer.
  if (auto o = scope.locator().tryFind<PointerInputOwner>()) return *o;
  return *scope.locator().put(std::make_shared<PointerInputOwner>());
}

InputModel::InputModel(SessionScope& scope, SessionInputHost& parent)
    : scope_(scope), sessionId_(scope.sessionId()), parent_(parent) {
  // The hooks capture this, so they are valid only while this model lives; the relative model
  // reads permission, peer and modifier state through them at call time and keeps no copies of its
  // own.
  RelativeMouseHooks hooks;
  hooks.keyboardPerm = [this] { return keyboardPerm(); };
  hooks.isCamera = [this] { return isCamera(); };
  hooks.peerVersion = [this] { return peerVersion(); };
  hooks.peerPlatform = [this] { return peerPlatform(); };
  hooks.modify = [this](OJson evt) { return modify(std::move(evt)); };
  hooks.pointerInside = [this] { return pointerInside_; };
  hooks.setPointerInside = [this](bool v) { pointerInside_ = v; };
  hooks.toast = [this](const std::string& key, bool centred) { parent_.showToast(key, centred); };
  relativeMouse_ = std::make_unique<RelativeMouseModel>(scope, relativeMouseMode, std::move(hooks));
  relativeMouse_->onDisabled = [this] {
    if (onRelativeMouseModeDisabled) onRelativeMouseModeDisabled();
  };
  // Mirrors the session's flag into a map of the window's state, keyed by peer id. The map is
  // copied, changed and set as a whole; without a peer id or window state there is nothing to
  // record.
  relativeMirror_ = relativeMouseMode.listen([this](const bool& on) {
    const std::string peer = peerId();
    if (peer.empty()) return;
    auto state = scope_.window().locator().tryFind<StateGlobal>();
    if (!state) return;
    auto map = state->relativeMouseModeState();
    map[peer] = on;
    state->relativeMouseModeState.set(std::move(map));
  });
}

// The window's record of the model under the pointer forgets it by itself (a
// QPointer); the locator is not asked here, since a window that goes may be
// destroying its locator at this moment.
InputModel::~InputModel() = default;

CanvasModel* InputModel::canvasModel() const { return parent_.canvasModel(); }

Corvidex& InputModel::bind() const { return scope_.bind(); }

std::string InputModel::peerId() const { return parent_.peerId(); }
std::string InputModel::peerPlatform() const { return parent_.peerPlatform(); }
std::string InputModel::peerVersion() const { return parent_.peerVersion(); }
bool InputModel::isCamera() const { return parent_.isCameraSession(); }
bool InputModel::viewOnly() const { return parent_.viewOnly(); }
bool InputModel::keyboardPerm() const { return parent_.keyboardPermission(); }
// A view-only session that shows the user's own cursor is not blocked, so its pointer events go on
// to the mapping code.
bool InputModel::blocked() const { return parent_.viewOnly() && !parent_.showMyCursor(); }

std::string InputModel::inputSource() const {
  auto state = scope_.window().locator().tryFind<StateGlobal>();
  // Before the window has its state object, the setting is read from the bridge directly.
  return state ? state->getInputSource() : bind().mainGetInputSource();
}

// ---------------------------------------------------------------- keyboard

bool InputModel::handleKeyEvent(const KeyEvent& e) {
  // Shortcuts come first so that they work whatever the state of the session. Every path here
  // returns true, so the result does not tell whether the key was sent.
  if (shortcuts_ && shortcuts_->tryDispatch(e)) return true;
  if (viewOnly()) {
    if (shortcuts_) shortcuts_->tryDispatchViewOnly(e);
    return true;
  }
  if (isCamera()) return true;
  // The permission is the core's to enforce: a peer without it refuses the keys, and the
  // key-ups that release held keys still go out.
  if (inputSource() != "Input source 2") return true;
  const KeyboardState& keyboard = KeyboardState::of(scope_.window());
  // While the session is view-only, key events return above before the modifier tracking, so the
  // flags can be out of date when control resumes. They are rebuilt from the physical keys held
  // now, with either side enough to set a flag.
  if (shortcuts_ && shortcuts_->resumeModifiersAfterViewOnly(e.physicalKey, keyboard.physicalKeysPressed())) {
    const auto& held = keyboard.physicalKeysPressed();
    auto any = [&](uint32_t a, uint32_t b) { return held.count(a) || held.count(b); };
    ctrl = any(hid::controlLeft, hid::controlRight);
    alt = any(hid::altLeft, hid::altRight);
    shift = any(hid::shiftLeft, hid::shiftRight);
    command = any(hid::metaLeft, hid::metaRight);
  }
  // Meta keys end here: they are neither tracked in toRelease_ nor sent as keys.
  if (e.physicalKey == hid::metaLeft || e.physicalKey == hid::metaRight) return true;
  // Runs before the tracking below, so the relative model sees the modifiers as they stood before
  // this key changed them.
  if (relativeMouse_->handleKeyEvent(e, ctrl, alt, command)) return true;
  if (e.isUp())
    handleKeyUpEventModifiers(e);
  else if (e.isDown())
    handleKeyDownEventModifiers(e);
  // Modifiers that have to be pressed again go out before the key itself, so that the key reaches
  // the peer with them held. The mask keeps the low 16 bits of the key code as the usage.
  if (shortcuts_)
    for (uint32_t key : shortcuts_->takeModifiersToRestore(e, keyboard.physicalKeysPressed()))
      newKeyboardMode("", int(key & 0xFFFF), true);
  // Whatever is not an up goes out as down, and a key without a character sends the empty string.
  newKeyboardMode(e.character.value_or(""), int(e.usage()), !e.isUp());
  return true;
}

namespace {
// Ties a logical key to the flag it drives and to the slot that holds its pending release. Left
// and right keys share a flag but have separate slots.
struct ModifierSlot {
  LogicalKey key;
  bool InputModel::*flag;
  ToReleaseKeys::Slot slot;
};
constexpr ModifierSlot kModifierSlots[] = {
    {LogicalKey::altLeft, &InputModel::alt, ToReleaseKeys::altLeft},
    {LogicalKey::altRight, &InputModel::alt, ToReleaseKeys::altRight},
    {LogicalKey::controlLeft, &InputModel::ctrl, ToReleaseKeys::controlLeft},
    {LogicalKey::controlRight, &InputModel::ctrl, ToReleaseKeys::controlRight},
    {LogicalKey::shiftLeft, &InputModel::shift, ToReleaseKeys::shiftLeft},
    {LogicalKey::shiftRight, &InputModel::shift, ToReleaseKeys::shiftRight},
};
}  // namespace

// Sets the flag and stores a ready-made up event with the identity of the pressed key, so that
// enterOrLeave can release it if the real key-up goes elsewhere. The character is left unset, and
// other keys match no entry.
void InputModel::handleKeyDownEventModifiers(const KeyEvent& e) {
  for (const auto& m : kModifierSlots) {
    if (m.key != e.logicalKey) continue;
    this->*m.flag = true;
    KeyEvent up;
    up.type = KeyEventType::up;
    up.physicalKey = e.physicalKey;
    up.logicalKey = e.logicalKey;
    up.qtKey = e.qtKey;
    up.timeStampMs = e.timeStampMs;
    toRelease_.set(m.slot, up);
  }
}

void InputModel::handleKeyUpEventModifiers(const KeyEvent& e) {
  for (const auto& m : kModifierSlots) {
    if (m.key != e.logicalKey) continue;
    this->*m.flag = false;
    // An emptied slot keeps enterOrLeave from releasing this key a second time.
    toRelease_.set(m.slot, std::nullopt);
  }
}

// Clears the flags but not toRelease_, so it sends nothing and held keys stay recorded. The
// shortcut state is dropped only once the session has closed.
void InputModel::resetModifiers() {
  shift = ctrl = alt = command = false;
  if (parent_.closed() && shortcuts_) shortcuts_->clear();
}

// Adds a modifier as the string "true" when it is held and leaves the key out otherwise, so a
// missing key means not held.
OJson InputModel::modify(OJson evt) const {
  if (ctrl) evt["ctrl"] = "true";
  if (shift) evt["shift"] = "true";
  if (alt) evt["alt"] = "true";
  if (command) evt["command"] = "true";
  return evt;
}

// Packs the lock keys into bits: caps lock is 2, num lock 4, scroll lock 8. Caps and num lock
// together give 6; the lowest bit stays 0.
int InputModel::buildLockModes() const {
  const LockStates locks = KeyboardState::of(scope_.window()).lockStates();
  int bits = 0;
  if (locks.capsLock) bits |= 2;
  if (locks.numLock) bits |= 4;
  if (locks.scrollLock) bits |= 8;
  return bits;
}

void InputModel::newKeyboardMode(const std::string& character, int usage, bool down) {
  // The lock state is read for each key sent, so a toggle made in another window is picked up.
  const int locks = buildLockModes();
  (void)bind().sessionHandleFrondKeyEvent(sessionId_, character, usage, locks, down);
}

void InputModel::enterOrLeave(bool enter) {
  // Held modifiers are released first, through handleKeyEvent, so the same view-only and input
  // source tests apply as for real keys. This has to come before the flags are reset and the
  // pointer changes owner.
  toRelease_.release([this](const KeyEvent& up) { handleKeyEvent(up); });
  pointerMovedAfterEnter_ = false;
  pointerInside_ = enter;
  // Zero marks that no earlier wheel event exists, so the first notch after entering is not
  // accelerated.
  lastWheelUs_ = 0;
  // A leave clears the owner only if it is still this model. If another session's enter arrives
  // before this one's leave, the new owner is kept.
  auto& owner = PointerInputOwner::of(scope_.window());
  if (enter)
    owner.model = this;
  else if (owner.model == this)
    owner.model = nullptr;
  if (!enter) resetModifiers();
  relativeMouse_->onEnterOrLeaveImage(enter);
  flingTimer_.cancel();
  // With any other input source, handleKeyEvent sends no keys itself, so the core is told when the
  // pointer enters or leaves.
  if (inputSource() != "Input source 2") bind().sessionEnterOrLeave(sessionId_, enter);
  if (enter) (void)bind().setCurSessionId(sessionId_);
}

void InputModel::onWindowFocus() { relativeMouse_->onWindowFocus(); }
void InputModel::onWindowBlur() { relativeMouse_->onWindowBlur(); }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeOn()) return;
  // Both sides of each modifier are sent whether or not they are held, so nothing depends on the
  // flags being current. This happens before the flags are cleared and the mode is switched off.
  for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
    (void)bind().sessionInputKey(sessionId_, name, false, false, false, false, false, false);
  resetModifiers();
  relativeMouse_->setRelativeMouseMode(false);
}

// ---------------------------------------------------------------- pointer

std::optional<OJson> InputModel::getMouseEvent(const PointerEvent& e, const std::string& requested) {
  std::string type = requested;
  // An up event may still carry the button being released. With lastButtons_ 1 and an up with
  // buttons 1, button 1 is reported and the stored state must become 0; if 1 were kept, the next
  // move with 0 would produce a second mouseup.
  const bool staleUp = type == "mouseup" && e.buttons == lastButtons_;
  int buttons = lastButtons_;
  if (type == "mousemove") {
    // A move whose button set changed is really a press or release, and the difference names the
    // button: from 1 to 3 is a mousedown of 2, and from 3 back to 1 a mouseup of 2.
    if (e.buttons != lastButtons_) {
      const int d = e.buttons - lastButtons_;
      if (d > 0) {
        type = "mousedown";
        buttons = d;
      } else {
        type = "mouseup";
        buttons = -d;
      }
    }
  } else if (e.buttons != 0) {
    // An up with no buttons left keeps the default, lastButtons_, which is what was held until
    // now.
    buttons = e.buttons;
  }
  lastButtons_ = staleUp ? 0 : e.buttons;
  // In relative mode onPointUpImage does not go through processEventToPeer, which otherwise clears
  // this bit, so it is cleared here.
  if (relativeOn() && type == "mouseup") pressedButtons_ &= ~buttons;
  return OJson{{"buttons", buttons}, {"type", type}};
}

namespace {
bool useEdgeScroll(SessionInputHost& p) {
  CanvasModel* c = p.canvasModel();
  return c && c->scrollStyle() == ScrollStyle::scrolledge;
}
}  // namespace

void InputModel::onPointHoverImage(const PointerEvent& e) {
  // Done before any test, so hovering ends a running fling even when the event itself is ignored.
  stopFling_ = true;
  if (blocked() || e.kind != PointerDeviceKind::mouse) return;
  if (relativeOn()) relativeMouse_->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
  // The press, release and move handlers send mouse events only while this is true; hovering with
  // a mouse turns it on, and a press by another device turns it off.
  physicalMouse.set(true);
  if (relativeMouse_->handleRelativeMouseMove(e.localPosition)) return;
  if (auto evt = getMouseEvent(e, "mousemove"))
    handleMouse(*evt, e.position, MouseOptions{false, true, useEdgeScroll(parent_)});
}

void InputModel::armCrossWindowQuery() {
  // Each press gets a new list. A fill still running for an earlier press holds its own list and
  // cannot mix its records into this one, and the empty frame keeps cross-window mapping off until
  // the new fill ends.
  queryOtherWindowCoords_ = true;
  remoteCoords_ = std::make_shared<std::vector<RemoteWindowCoords>>();
  windowFrame_.reset();
}

void InputModel::onPointDownImage(const PointerEvent& e) {
  logLine(lcInput, std::string("onPointDownImage ") + kindName(e.kind));
  stopFling_ = true;
  armCrossWindowQuery();
  if (blocked() || isCamera()) return;
  if (e.kind == PointerDeviceKind::mouse) physicalMouse.set(true);
  if (relativeOn()) relativeMouse_->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
  // A touch or stylus press switches mouse handling off, so the next line returns for it.
  if (e.kind != PointerDeviceKind::mouse) physicalMouse.set(false);
  if (!physicalMouse()) return;
  auto evt = getMouseEvent(e, "mousedown");
  if (!evt) return;
  if (relativeOn())
    scope_.spawn(relativeMouse_->sendRelativeMouseButton(*evt), "relative button");
  else
    handleMouse(*evt, e.position);
}

void InputModel::onPointUpImage(const PointerEvent& e) {
  // If no move followed the press, the armed query is dropped: a plain click does not ask for the
  // other windows.
  queryOtherWindowCoords_ = false;
  if (blocked() || isCamera()) return;
  if (relativeOn()) relativeMouse_->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
  if (e.kind != PointerDeviceKind::mouse || !physicalMouse()) return;
  auto evt = getMouseEvent(e, "mouseup");
  if (!evt) return;
  if (relativeOn())
    scope_.spawn(relativeMouse_->sendRelativeMouseButton(*evt), "relative button");
  else
    handleMouse(*evt, e.position);
}

// Fills the list of one press and then publishes the frame. On failure the frame stays empty, and
// handlePointerDevicePos goes on treating the pointer as belonging to this window.
QCoro::Task<> InputModel::fillRemoteCoords(std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  std::optional<QRectF> frame;
  try {
    // The main window is asked by a flow of the window, awaited through the session's scope.
    auto fill = fillRemoteCoordsAndGetCurFrame(scope_.window(), list);
    frame = co_await guardedBy(scope_, std::move(fill));
  } catch (const std::exception& e) {
    logLine(lcInput, "Failed to get the other remote windows: " + exceptionText(e));
  }
  // A press since then started a new list; this fill belongs to the old one.
  if (remoteCoords_ == list) windowFrame_ = frame;
}

void InputModel::onPointMoveImage(const PointerEvent& e) {
  if (blocked() || isCamera() || e.kind != PointerDeviceKind::mouse) return;
  if (relativeOn()) relativeMouse_->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
  // Only the first move after a press starts the query. The list is captured by value, so a later
  // press that replaces remoteCoords_ does not redirect this fill.
  if (queryOtherWindowCoords_) {
    queryOtherWindowCoords_ = false;
    // On the session's clock: the fill is dropped with the session.
    scope_.clock().post(std::chrono::milliseconds(0),
                        [this, list = remoteCoords_] { scope_.spawn(fillRemoteCoords(list), "remote window coords"); });
  }
  if (!physicalMouse()) return;
  // When relative mode takes the move, no absolute position is sent.
  if (relativeMouse_->handleRelativeMouseMove(e.localPosition)) return;
  if (auto evt = getMouseEvent(e, "mousemove"))
    handleMouse(*evt, e.position, MouseOptions{false, true, useEdgeScroll(parent_)});
}

// Pointer input leaves only while the peer grants control.
void InputModel::sendMouseText(const std::string& msg) {
  if (keyboardPerm()) (void)bind().sessionSendMouse(sessionId_, msg);
}
void InputModel::sendMouseJson(const OJson& msg) { sendMouseText(msg.dump()); }
void InputModel::sendPointer(const OJson& msg) {
  if (keyboardPerm()) (void)bind().sessionSendPointer(sessionId_, msg.dump());
}

// Returns the message as built, or nullopt if the event was refused before sending. A value does
// not prove delivery, since sendMouseText drops the text without permission.
std::optional<OJson> InputModel::handleMouse(OJson evt, QPointF position, MouseOptions options) {
  auto out = processEventToPeer(std::move(evt), position, options);
  if (!out) return std::nullopt;
  OJson sent = modify(std::move(*out));
  sendMouseJson(sent);
  return sent;
}

bool InputModel::checkPeerControlProtected(double x, double y) {
  // The position is stored even when the event is then refused, so each distance is measured from
  // the event before it, not from where the protection began.
  const QPointF last = lastPosition_;
  lastPosition_ = QPointF(x, y);
  if (parent_.viewOnly() && parent_.showMyCursor()) return false;
  CursorModel* cursor = parent_.cursorModel();
  if (!cursor) return false;
  if (cursor->isPeerControlProtected()) return true;
  if (!cursor->gotMouseControl) {
    // Control is taken back by one step longer than kPeerControlMovePx on either axis. Slow
    // movement made of smaller steps does not add up and stays refused.
    if (std::abs(x - last.x()) > kPeerControlMovePx || std::abs(y - last.y()) > kPeerControlMovePx) {
      cursor->gotMouseControl = true;
      return false;
    }
    return true;
  }
  return false;
}

// The local effects of a pointer event (panning, the local cursor) happen with or without
// the keyboard permission; only what is sent asks for it (sendMouseText).
std::optional<OJson> InputModel::processEventToPeer(OJson evt, QPointF position, MouseOptions options) {
  if (isCamera()) return std::nullopt;
  const auto buttonsIt = evt.find("buttons");
  const bool intButtons = buttonsIt != evt.end() && buttonsIt->is_number_integer();
  const int mask = intButtons ? buttonsIt->get<int>() : 0;
  const std::string type = evt.value("type", std::string());
  // The release of a button recorded as pressed is let through the protection below; if it were
  // refused, the button would stay down on the peer.
  const bool matchingUp =
      type == "mouseup" && intButtons && !mouseButtonsWireName(mask).empty() && (mask & pressedButtons_) != 0;
  const double x = position.x(), y = std::max(0.0, position.y());
  if (checkPeerControlProtected(x, y) && !matchingUp) return std::nullopt;
  // An empty wire type stands for a move from here on; an unknown event type is dropped.
  std::string wireType;
  if (type == "mousedown")
    wireType = "down";
  else if (type == "mouseup")
    wireType = "up";
  else if (type == "mousemove")
    pointerMovedAfterEnter_ = true;
  else
    return std::nullopt;
  // A press is sent with x and y of "0", so it acts where the remote cursor already is. If the
  // pointer has not moved since it entered, a move to this position goes out first; that nested
  // event sets pointerMovedAfterEnter_, so this happens once.
  if (wireType == "down" && !pointerMovedAfterEnter_) {
    lastPosition_ = QPointF(x, y);
    refreshMousePos();
  }
  // For presses and releases the mapped point serves only as a test: outside the remote rectangle
  // the event is dropped, otherwise the coordinates are replaced by "0" below.
  auto mapped = handlePointerDevicePos("mouse", x, y, wireType.empty(), wireType, options, mask);
  if (!mapped) return std::nullopt;
  // Cleared after the mapping, so an up that the mapping refuses leaves the button recorded and a
  // later up can still match.
  if (matchingUp) pressedButtons_ &= ~mask;
  evt["type"] = wireType;
  if (wireType.empty()) {
    evt["x"] = truncText(mapped->x());
    evt["y"] = truncText(mapped->y());
  } else {
    evt["x"] = "0";
    evt["y"] = "0";
  }
  if (intButtons) {
    const std::string name = mouseButtonsWireName(mask);
    evt["buttons"] = name;
    // Only single, known buttons are recorded, which is what matchingUp relies on.
    if (wireType == "down" && !name.empty()) pressedButtons_ |= mask;
  } else {
    if (buttonsIt != evt.end())
      logLine(lcInput, std::string("[InputModel] processEventToPeer: unexpected buttons type: ") +
                           evt["buttons"].type_name() + ", value: " + evt["buttons"].dump());
    evt["buttons"] = "";
  }
  return evt;
}

// Maps a point of this window to the remote desktop: choose the canvas, take off its margins and
// scroll, divide by the scale and add the display's origin. With scale 0.5, canvas offset 100 and
// a display starting at 1920, x 300 becomes 200, then 400, then 2320. Gives nullopt without a
// canvas or display rectangle, at scale 0, or when getPointInRemoteRect refuses the point.
std::optional<QPointF> InputModel::handlePointerDevicePos(const std::string& kind, double x, double y, bool isMove,
                                                          const std::string& evtType, MouseOptions options,
                                                          int buttons) {
  CanvasModel* canvas = parent_.canvasModel();
  if (!canvas) return std::nullopt;
  CanvasCoords snap = CanvasCoords::fromCanvasModel(*canvas);
  std::optional<QRectF> rect = parent_.displaysRect();
  const double ratio = canvas->devicePixelRatio() > 0 ? canvas->devicePixelRatio() : 1.0;
  // A drag that has left this window is mapped with the canvas and display of the window under the
  // pointer. Offsets are divided by the pixel ratio: an offset of 1600 at ratio 2 takes 800 from
  // x. Clearing isMove keeps this window's own canvas from panning meanwhile.
  if (isMove && !remoteCoords_->empty() && windowFrame_ && !isInCurrentWindow(x, y)) {
    if (auto other = findRemoteCoords(x, y, *remoteCoords_, ratio)) {
      isMove = false;
      snap = other->canvas;
      rect = other->remoteRect;
      x -= other->relativeOffset.x() / ratio;
      y -= other->relativeOffset.y() / ratio;
    }
  }
  x -= canvas->leftToEdge();
  y -= canvas->topToEdge();
  // Edge scrolling takes precedence over panning. The snapshot was taken before, so the point is
  // mapped with the canvas as it stood before this move shifted it.
  if (isMove) {
    if (options.edgeScroll)
      scope_.spawn(canvas->edgeScrollMouse(x, y), "edgeScrollMouse");
    else if (options.moveCanvas)
      canvas->moveDesktopMouse(x, y);
    canvas->updateLocalCursor();
  }
  if (!rect) return std::nullopt;
  // Nearness to the edge is judged in view coordinates, so it must be taken before the scroll and
  // scale steps change x and y.
  const bool nearRight = snap.size.width() - x < kNearEdgePx;
  const bool nearBottom = snap.size.height() - y < kNearEdgePx;
  const double imageWidth = rect->width() * snap.scale, imageHeight = rect->height() * snap.scale;
  // In this style the canvas offset alone places the image. Otherwise the scroll position is a
  // fraction of the image size, and an image smaller than the view is centred: a view of 1000 with
  // an image of 800 takes 100 off x.
  if (snap.scrollStyle == ScrollStyle::scrollauto) {
    x -= snap.x;
    y -= snap.y;
  } else {
    x += imageWidth * snap.scrollX;
    y += imageHeight * snap.scrollY;
    if (snap.size.width() > imageWidth) x -= (snap.size.width() - imageWidth) / 2;
    if (snap.size.height() > imageHeight) y -= (snap.size.height() - imageHeight) / 2;
  }
  if (snap.scale == 0) return std::nullopt;
  x /= snap.scale;
  y /= snap.scale;
  // On a shrunk image one view pixel spans several remote ones, so the last remote pixels could
  // not be reached. At scale 0.5 in a view 400 wide, x 399 gives 798; the step of 1 brings it to
  // 799, the last column of an 800 wide display.
  if (snap.scale > 0 && snap.scale < 1) {
    const double step = 1.0 / snap.scale - 1.0;
    if (nearRight) x += step;
    if (nearBottom) y += step;
  }
  x += rect->left();
  y += rect->top();
  if (options.onExit) {
    const QPointF edge = setNearestEdge(x, y, *rect);
    x = edge.x();
    y = edge.y();
  }
  return getPointInRemoteRect(true, peerPlatform(), kind, evtType, x, y, *rect, buttons);
}

std::optional<QPointF> InputModel::getPointInRemoteRect(bool isLocalDesktop, const std::string& platform,
                                                        const std::string& kind, const std::string& evtType, double x,
                                                        double y, const QRectF& rect, int buttons) {
  // The highest accepted coordinate depends on the peer: for a display from 0 with width 1920 it
  // is 1920 on Windows and 1919 elsewhere.
  const double pastLast = platform == "Windows" ? 0 : 1;
  const double minX = rect.left(), maxX = rect.left() + rect.width() - pastLast;
  const double minY = rect.top(), maxY = rect.top() + rect.height() - pastLast;
  // A point outside by up to kEdgeSnapPx is pulled onto the edge, so a slight overshoot still
  // reaches the border; one farther out is returned unchanged and judged below.
  auto snap = [](double v, double lo, double hi) {
    if (v >= lo - kEdgeSnapPx && v < lo) return lo;
    if (v > hi && v <= hi + kEdgeSnapPx) return hi;
    return v;
  };
  x = snap(x, minX, maxX);
  y = snap(y, minY, maxY);
  const bool inX = x >= minX && x <= maxX, inY = y >= minY && y <= maxY;
  if (isLocalDesktop) {
    if (kind == "mouse" && !(inX && inY)) {
      // The release of the primary button passes even outside the display, with its point
      // unclamped, so a drag that ends there is still ended on the peer.
      if (buttons == pointer_buttons::primary && evtType == "up") return QPointF(x, y);
      return std::nullopt;
    }
    return QPointF(x, y);
  }
  // Away from the desktop path a point is dropped only when both axes are outside; with one
  // inside, the other is clamped. The inner max keeps the bounds in order for an empty rectangle,
  // where maxX would be below minX and std::clamp undefined.
  if (!inX && !inY) return std::nullopt;
  return QPointF(std::clamp(x, minX, std::max(minX, maxX)), std::clamp(y, minY, std::max(minY, maxY)));
}

QPointF InputModel::setNearestEdge(double x, double y, const QRectF& r) {
  const double right = r.left() + r.width(), bottom = r.top() + r.height();
  // Signed distances to the four edges, negative once the point is past one. In a 100 by 50
  // rectangle at 0,0 the point 97,20 has 97, 2, 20 and 29, so x moves to 99. The comparisons are
  // strict, so a tie, as in an exact corner, leaves the point as it is.
  const double dl = x - r.left(), dr = right - 1 - x, dt = y - r.top(), db = bottom - 1 - y;
  if (dl < dr && dl < dt && dl < db) x = r.left();
  if (dr < dl && dr < dt && dr < db) x = right - 1;
  if (dt < dl && dt < dr && dt < db) y = r.top();
  if (db < dl && db < dr && db < dt) y = bottom - 1;
  return QPointF(x, y);
}

// Sends the last known position again as a move without buttons. It skips getMouseEvent, so
// lastButtons_ is not disturbed.
std::optional<OJson> InputModel::refreshMousePos() {
  return handleMouse(OJson{{"buttons", 0}, {"type", "mousemove"}}, lastPosition_,
                     MouseOptions{false, true, useEdgeScroll(parent_)});
}

// Moves the remote cursor onto the nearest edge of the display as the pointer leaves.
std::optional<OJson> InputModel::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse(OJson{{"buttons", 0}, {"type", "mousemove"}}, position, MouseOptions{true, true, false});
}

// ---------------------------------------------------------------- wheel and trackpad

void InputModel::onPointerSignalImage(const PointerEvent& e) {
  if (viewOnly() || isCamera()) return;
  const double dx = e.scrollDelta.x(), dy = e.scrollDelta.y();
  const double dominant = std::max(std::abs(dx), std::abs(dy));
  const bool smooth = dominant < 1;
  const int64_t now = scope_.clock().nowMs() * 1000;
  // Zero means there is no earlier event to compare with. The clock counts milliseconds, so two
  // events within the same one also give 0 and are not accelerated.
  const int64_t elapsed = lastWheelUs_ == 0 ? 0 : now - lastWheelUs_;
  lastWheelUs_ = now;
  int step = 1;
  // Acceleration applies only to a Mac OS peer, for whole-unit deltas that follow quickly and are
  // large for the time passed: 3 steps under kWheelFastUs, otherwise 2.
  if (!smooth && elapsed > 0 && elapsed <= kWheelWindowUs && peerPlatform() == "Mac OS" &&
      dominant / double(elapsed) >= kWheelAccelRate)
    step = elapsed < kWheelFastUs ? 3 : 2;
  int64_t ix = int64_t(std::trunc(dx)), iy = int64_t(std::trunc(dy));
  // Only the stronger axis is kept, and equal amounts count as vertical.
  if (std::llabs(ix) > std::llabs(iy))
    iy = 0;
  else
    ix = 0;
  // The size of the delta is replaced by the step and the sign is turned round: a dy of 120 with
  // step 1 is sent as -1.
  auto toStep = [step](int64_t v) -> int64_t { return v > 0 ? -step : v < 0 ? step : 0; };
  sendMouseText(fixedMessage("wheel", toStep(ix), toStep(iy)));
}

// Suppresses sideways drift: when one axis is at least kTrackpadDominance times the other, the
// weaker is set to 0. Very small deltas are returned untouched, since their ratio says little.
QPointF InputModel::filterTrackpadDelta(QPointF d) const {
  const double ax = std::abs(d.x()), ay = std::abs(d.y());
  if (ax < kTrackpadNoise && ay < kTrackpadNoise) return d;
  if (ay >= kTrackpadDominance * ax) return QPointF(0, d.y());
  if (ax >= kTrackpadDominance * ay) return QPointF(d.x(), 0);
  return d;
}

void InputModel::onPointerPanZoomStart(const PointerEvent& e) {
  // Updates send the change since the previous scale, so each gesture has to start from 1.
  lastScale_ = 1.0;
  stopFling_ = true;
  if (!viewOnly() && !isCamera() && peerPlatform() == "Android") handlePointerEvent("pan_start", e.position);
}

void InputModel::onPointerPanZoomUpdate(const PointerEvent& e) {
  if (viewOnly() || isCamera()) return;
  const std::string platform = peerPlatform();
  if (platform != "Android") {
    const int64_t s = int64_t(std::trunc((e.scale - lastScale_) * kPinchStep));
    lastScale_ = e.scale;
    // A visible scale change counts as a pinch and is not also sent as scrolling; a change that
    // truncates to 0 falls through to the scroll code.
    if (s != 0) {
      sendPointer(OJson{{"k", "touch"}, {"v", {{"t", "scale"}, {"v", s}}}});
      return;
    }
  }
  const QPointF delta = filterTrackpadDelta(e.panDelta * trackpadFactor_);
  // Kept for onPointerPanZoomEnd, which uses the last delta as the starting speed of the fling.
  lastTrackpadDelta_ = delta;
  int64_t x = int64_t(std::trunc(delta.x())), y = int64_t(std::trunc(delta.y()));
  if (platform == "Linux") {
    // Fractions are carried over so slow scrolling is not lost: two scaled deltas of 0.6 send 0
    // and then 1, leaving 0.2 for the next.
    unsentTrackpadScroll_ += delta * kLinuxTrackpadFactor;
    x = int64_t(std::trunc(unsentTrackpadScroll_.x()));
    y = int64_t(std::trunc(unsentTrackpadScroll_.y()));
    unsentTrackpadScroll_ -= QPointF(double(x), double(y));
  } else if (x == 0 && y == 0) {
    // Other peers keep no remainder. When both axes truncate to 0, the stronger one is raised to a
    // single unit if it exceeds kTrackpadMinStep.
    auto unit = [](double v) -> int64_t { return v > kTrackpadMinStep ? 1 : v < -kTrackpadMinStep ? -1 : 0; };
    if (std::abs(delta.y()) >= std::abs(delta.x()))
      y = unit(delta.y());
    else
      x = unit(delta.x());
  }
  if (x == 0 && y == 0) return;
  if (platform == "Android")
    handlePointerEvent("pan_update", QPointF(double(x), double(y)));
  else
    sendMouseText(fixedMessage("trackpad", x, y));
}

void InputModel::onPointerPanZoomEnd(const PointerEvent& e) {
  if (isCamera()) return;
  if (peerPlatform() == "Android") {
    handlePointerEvent("pan_end", e.position);
    return;
  }
  // Scale 0 marks the end of the gesture; updates leave out zero steps, so the value is not
  // ambiguous.
  sendPointer(OJson{{"k", "touch"}, {"v", {{"t", "scale"}, {"v", 0}}}});
  waitLastFlingDone();
  // Has to follow waitLastFlingDone, which sets this flag when it stops a running fling; in the
  // other order the new fling would end at once.
  stopFling_ = false;
  // The threshold grows with the speed setting: at factor 1.5 the last delta must exceed 3 on one
  // axis before a fling starts.
  const double limit = 2.0 * trackpadFactor_;
  if (std::abs(lastTrackpadDelta_.x()) > limit || std::abs(lastTrackpadDelta_.y()) > limit) {
    flingRunning_ = true;
    scheduleFling(lastTrackpadDelta_.x(), lastTrackpadDelta_.y());
  }
  // Reset so that a following gesture without any update does not fling with this speed.
  lastTrackpadDelta_ = QPointF(0, 0);
}

// Does not wait: it cancels the pending tick at once and marks the fling as ended.
void InputModel::waitLastFlingDone() {
  if (!flingRunning_) return;
  stopFling_ = true;
  flingTimer_.cancel();
  flingRunning_ = false;
}

// Each tick shrinks the delta by kFlingDecay, sends it and schedules the next, until both axes
// truncate to 0 or stopFling_ is set. The flag is tested again inside the tick because new input
// may arrive between the two.
void InputModel::scheduleFling(double x, double y) {
  if (isCamera()) return;
  if ((x == 0 && y == 0) || stopFling_) {
    flingRunning_ = false;
    return;
  }
  flingTimer_ = scope_.clock().singleShot(std::chrono::milliseconds(kFlingPeriodMs), [this, x, y] {
    if (stopFling_) {
      flingRunning_ = false;
      return;
    }
    const double nx = x * kFlingDecay, ny = y * kFlingDecay;
    // The Linux factor is applied only to the values sent; the unscaled speed is what decays, so
    // the factor does not build up from tick to tick.
    const bool linux = peerPlatform() == "Linux";
    const int64_t sx = int64_t(std::trunc(linux ? nx * kLinuxTrackpadFactor : nx));
    const int64_t sy = int64_t(std::trunc(linux ? ny * kLinuxTrackpadFactor : ny));
    if (sx == 0 && sy == 0) {
      flingRunning_ = false;
      return;
    }
    sendMouseText(fixedMessage("trackpad", sx, sy));
    scheduleFling(nx, ny);
  });
}

void InputModel::handlePointerEvent(const std::string& type, QPointF point) {
  if (checkPeerControlProtected(point.x(), point.y())) return;
  OJson value;
  // The point of a pan_update is a movement, not a position, so it is sent without mapping. Start
  // and end carry real positions and are mapped; nothing is sent if that fails.
  if (type == "pan_update") {
    value = OJson{{"x", int64_t(std::trunc(point.x()))}, {"y", int64_t(std::trunc(point.y()))}};
  } else {
    auto mapped = handlePointerDevicePos("touch", point.x(), point.y(), true, type, MouseOptions{});
    if (!mapped) return;
    value = OJson{{"x", int64_t(std::trunc(mapped->x()))}, {"y", int64_t(std::trunc(mapped->y()))}};
  }
  OJson msg = modify(OJson{{"k", "touch"}, {"v", {{"t", type}, {"v", value}}}});
  if (!isCamera()) sendPointer(msg);
}

// ---------------------------------------------------------------- senders

// The coroutines below send texts built outside them (the compiler mishandles
// braced JSON literals inside a coroutine).
std::string InputModel::moveText(double x, double y) const {
  return modify(OJson{{"x", truncText(x)}, {"y", truncText(y)}}).dump();
}
std::string InputModel::buttonText(const std::string& type, MouseButtons button) const {
  return modify(OJson{{"type", type}, {"buttons", wireName(button)}}).dump();
}
// The amount goes out as a decimal string, like the coordinates in the other texts.
std::string InputModel::scrollText(int y) const {
  return modify(OJson{{"id", peerId()}, {"type", "wheel"}, {"y", std::to_string(y)}}).dump();
}
std::string InputModel::relativeText(double x, double y) const {
  return modify(OJson{{"type", "move_relative"}, {"x", truncText(x)}, {"y", truncText(y)}}).dump();
}

QCoro::Task<> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isCamera()) co_return;
  co_await bind().sessionSendMouse(sessionId_, moveText(x, y));
}

// Unchecked: the phone buttons' ups must reach the core, which refuses them without the permission.
QCoro::Task<> InputModel::sendMouseUnchecked(std::string type, MouseButtons button) {
  co_await bind().sessionSendMouse(sessionId_, buttonText(type, button));
}

QCoro::Task<> InputModel::sendMouse(std::string type, MouseButtons button) {
  if (!keyboardPerm() || isCamera()) co_return;
  co_await sendMouseUnchecked(std::move(type), button);
}

QCoro::Task<> runTap(InputModel& self, MouseButtons button) {
  // The up waits for the call that sent the down, which keeps them in order. Each checks the
  // permission on its own.
  co_await self.sendMouse("down", button);
  co_await self.sendMouse("up", button);
}

QCoro::Task<> InputModel::tap(MouseButtons button) { return runTap(*this, button); }
QCoro::Task<> InputModel::tapDown(MouseButtons button) { return sendMouse("down", button); }
QCoro::Task<> InputModel::tapUp(MouseButtons button) { return sendMouse("up", button); }

QCoro::Task<> InputModel::scroll(int y) {
  if (isCamera() || !keyboardPerm()) co_return;
  co_await bind().sessionSendMouse(sessionId_, scrollText(y));
}

QCoro::Task<> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isCamera() || !relativeMouse_->isSupported() || !relativeOn()) co_return;
  // Whole pixels are sent and the fraction is kept: moves of 0.6 and 0.6 send 0 and then 1,
  // leaving 0.2. The remainders are updated before the await, so a move arriving meanwhile does
  // not count the same distance twice.
  touchRemainderX_ += dx;
  touchRemainderY_ += dy;
  const double x = std::trunc(touchRemainderX_), y = std::trunc(touchRemainderY_);
  touchRemainderX_ -= x;
  touchRemainderY_ -= y;
  if (x == 0 && y == 0) co_return;
  co_await bind().sessionSendMouse(sessionId_, relativeText(x, y));
}

QCoro::Task<> runUpdateTrackpadSpeed(InputModel* self, CoreFuture<std::optional<int32_t>> future) {
  const auto value = co_await future;
  // A missing or out-of-range setting falls back to the default. The value is a percentage, so 150
  // gives a factor of 1.5.
  int speed = value.value_or(kTrackpadSpeedDefault);
  if (speed < kTrackpadSpeedMin || speed > kTrackpadSpeedMax) speed = kTrackpadSpeedDefault;
  self->trackpadSpeed_ = speed;
  self->trackpadFactor_ = speed / 100.0;
}

QCoro::Task<> InputModel::updateTrackpadSpeed() {
  return runUpdateTrackpadSpeed(this, bind().sessionGetTrackpadSpeed(sessionId_));
}

QCoro::Task<> runUpdateKeyboardMode(InputModel* self, CoreFuture<std::optional<std::string>> future) {
  const auto value = co_await future;
  // Without a stored mode the session uses "legacy".
  self->keyboardMode_ = value.value_or("legacy");
}

QCoro::Task<> InputModel::updateKeyboardMode() {
  return runUpdateKeyboardMode(this, bind().sessionGetKeyboardMode(sessionId_));
}

void InputModel::onMobileBack() {
  std::string version = peerVersion();
  // An unknown version is treated as just new enough, so the back button is used; only a peer
  // known to be older gets a right click.
  if (version.empty()) version = kMinBackButtonVersion;
  const bool old = versionCmp(bind(), version, kMinBackButtonVersion) < 0;
  scope_.spawn(tap(old ? MouseButtons::right : MouseButtons::back), "onMobileBack");
}

void InputModel::onMobileHome() { scope_.spawn(tap(MouseButtons::wheel), "onMobileHome"); }

// A long press of the wheel button, held for 500 ms; the short tap of the same button is what
// onMobileHome sends.
QCoro::Task<> runMobileApps(InputModel& self) {
  co_await self.sendMouse("down", MouseButtons::wheel);
  co_await sleepFor(self.sessionScope(), std::chrono::milliseconds(500));
  co_await self.sendMouse("up", MouseButtons::wheel);
}

void InputModel::onMobileApps() { scope_.spawn(runMobileApps(*this), "onMobileApps"); }
void InputModel::onMobileVolumeUp() { scope_.spawn(tapHidKey(128), "onMobileVolumeUp"); }
void InputModel::onMobileVolumeDown() { scope_.spawn(tapHidKey(129), "onMobileVolumeDown"); }
void InputModel::onMobilePower() { scope_.spawn(tapHidKey(102), "onMobilePower"); }

// Presses a key by its usage number and releases it after 100 ms. It calls newKeyboardMode
// directly, so the input source test and modifier tracking of handleKeyEvent play no part.
QCoro::Task<> runTapHidKey(InputModel& self, int usage) {
  self.newKeyboardMode("frond_key", usage, true);
  co_await sleepFor(self.sessionScope(), std::chrono::milliseconds(100));
  self.newKeyboardMode("frond_key", usage, false);
}

QCoro::Task<> InputModel::tapHidKey(int usage) { return runTapHidKey(*this, usage); }

void InputModel::disposeSideButtonTracking() {
  auto owner = scope_.window().locator().tryFind<PointerInputOwner>();
  // Another session's model may own the pointer by now, and that record is left alone.
  if (owner && owner->model == this) owner->model = nullptr;
}

// ---------------------------------------------------------------- cross-window drags

QCoro::Task<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(
    WindowScope& scope, std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  // A missing manager is reported by an exception, which fillRemoteCoords logs.
  auto manager = scope.locator().tryFind<CorvidexMultiWindowManager>();
  if (!manager) throw std::runtime_error("no multi-window manager");
  const std::vector<Json> others = co_await manager->getOtherRemoteWindowCoordsFromMain();
  // Records are collected locally and reach the shared list only once this window's frame is
  // known, so a failure leaves the list empty and not filled with records lacking an offset.
  std::vector<RemoteWindowCoords> records;
  for (const auto& text : others) records.push_back(RemoteWindowCoords::fromJson(text));
  const int64_t id = scope.kWindowId.value_or(0);
  std::optional<QRectF> frame;
  std::string failure;
  try {
    auto windows = scope.locator().tryFind<DesktopMultiWindow>();
    if (!windows) throw std::runtime_error("no multi-window extension");
    frame = co_await windows->controller(id).getFrame();
  } catch (const std::exception& e) {
    failure = exceptionText(e);
  }
  if (!frame) {
    logLine(lcInput, "Failed to get frame of window " + std::to_string(id) + ", it may be hidden");
    co_return std::nullopt;
  }
  for (auto& r : records) {
    // The offset is the other window's corner relative to this one: with this window at 100 and
    // the other at 900, it is 800 on that axis.
    r.relativeOffset = QPointF(r.windowRect.left() - frame->left(), r.windowRect.top() - frame->top());
    list->push_back(r);
  }
  co_return frame;
}

std::optional<RemoteWindowCoords> InputModel::findRemoteCoords(double x, double y,
                                                               const std::vector<RemoteWindowCoords>& list,
                                                               double ratio) {
  // The zr:: is needed: without it the name would find this member itself and the call would
  // recurse.
  return zr::findRemoteCoords(x, y, list, ratio);
}

// Tests a point relative to this window's corner, edges included. The frame is divided by the
// pixel ratio, so a frame 1920 wide at ratio 1.5 covers x from 0 to 1280.
bool InputModel::isInCurrentWindow(double x, double y) const {
  if (!windowFrame_) return false;
  CanvasModel* canvas = parent_.canvasModel();
  const double ratio = canvas && canvas->devicePixelRatio() > 0 ? canvas->devicePixelRatio() : 1.0;
  return x >= 0 && x <= windowFrame_->width() / ratio && y >= 0 && y <= windowFrame_->height() / ratio;
}

// ---------------------------------------------------------------- relative mode

QCoro::Task<> InputModel::updatePointerLockCenter() { return relativeMouse_->updatePointerLockCenter(); }

void InputModel::disposeRelativeMouseMode() {
  relativeMouse_->dispose();
  onRelativeMouseModeDisabled = nullptr;
  // The mirror is dropped before the entry is erased, so a later change of the flag cannot put the
  // peer back into the map.
  relativeMirror_.reset();
  const std::string peer = peerId();
  if (peer.empty()) return;
  if (auto state = scope_.window().locator().tryFind<StateGlobal>()) {
    auto map = state->relativeMouseModeState();
    // The map is published only if it held the peer, which spares its listeners an empty change.
    if (map.erase(peer)) state->relativeMouseModeState.set(std::move(map));
  }
}

}  // namespace zr
