/*
 * Matches key chords against the configured bindings and runs the bound action, at the press or at
 * the key's release. A press that matches puts its key in firedKeys; its repeats are then
 * swallowed, and the release removes it and runs any action stored in keyUpActions. Both tables
 * belong to the window, so the release may reach another dispatcher than the press did. After a
 * view-only shortcut, resumeModifiersAfterViewOnly has to run before takeModifiersToRestore, which
 * hands out what the former collected.
 */
#include "input/shortcuts/local_shortcut_dispatcher.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"

#include <algorithm>

namespace zr {

std::shared_ptr<FrondShortcutTables> FrondShortcutTables::of(WindowScope& scope) {
  auto& locator = scope.locator();
  if (auto found = locator.tryFind<FrondShortcutTables>()) return found;
  return locator.put(std::make_shared<FrondShortcutTables>());
}

bool isFrondModifierKey(uint32_t physicalKey) { return isModifierKey(physicalKey); }

std::optional<std::string> matchFrondShortcut(const ShortcutConfig& active, uint32_t physicalKey, bool control,
                                              bool alt, bool shift) {
  const auto name = physicalKeyName(physicalKey);
  if (!name) return std::nullopt;
  if (!active.enabled() || active.passThrough()) return std::nullopt;
  std::vector<std::string> chord;
  if (control) chord.emplace_back("primary");
  if (alt) chord.emplace_back("alt");
  if (shift) chord.emplace_back("shift");
  for (const auto& b : active.bindings()) {
    const auto& action = b["action"];
    if (!action.is_string() || b["key"] != *name) continue;
    std::set<std::string> mods;
    if (const auto& m = b["mods"]; m.is_array())
      for (const auto& e : m)
        if (e.is_string()) mods.insert(e.get<std::string>());
    // Puts the binding's modifiers in the order chord was filled in: primary, alt, shift. Ctrl+Alt
    // gives {primary, alt} and so fails against a binding with alt alone. A binding without usable
    // modifiers is skipped, or it would match a bare key press.
    const auto canonical = canonicalShortcutModsForSave(mods);
    if (!canonical.empty() && canonical == chord) return action.get<std::string>();
  }
  return std::nullopt;
}

LocalFrondShortcutDispatcher::LocalFrondShortcutDispatcher(WindowScope& scope,
                                                           std::function<void(const std::string&)> onTriggered)
    : tables_(FrondShortcutTables::of(scope)), onTriggered_(std::move(onTriggered)) {}

LocalFrondShortcutDispatcher::~LocalFrondShortcutDispatcher() { clear(); }

bool LocalFrondShortcutDispatcher::tryDispatch(uint32_t key, bool down, bool up, bool viewOnly, const Matcher& match) {
  auto& t = *tables_;
  if (up) {
    if (!t.firedKeys.erase(key)) return false;
    if (auto it = t.keyUpActions.find(key); it != t.keyUpActions.end()) {
      // Copied and erased before the call, since the action may close its session, and clear()
      // then removes that dispatcher's entries from this same map.
      auto [dispatcher, action] = it->second;
      t.keyUpActions.erase(it);
      dispatcher->trigger(action);
    }
    return true;
  }
  // Covers repeats and also a new press whose release was missed: the key stays consumed until a
  // release arrives.
  if (t.firedKeys.count(key)) return true;
  if (!down) return false;
  if (!match) return false;
  const auto action = match(key);
  if (!action) return false;
  t.firedKeys.insert(key);
  if (viewOnly) viewOnlyPending_ = true;
  if (shortcutRunsOnKeyRelease(*action)) {
    t.keyUpActions[key] = {this, *action};
  } else {
    t.keyUpActions.erase(key);
    trigger(*action);
  }
  return true;
}

void LocalFrondShortcutDispatcher::trigger(const std::string& actionId) {
  try {
    if (onTriggered_) onTriggered_(actionId);
  } catch (const std::exception& e) {
    qCDebug(lcShortcuts).noquote() << QString::fromStdString("Local shortcut failed for " + actionId + ": " +
                                                             exceptionText(e) + "\n");
  }
}

// Drops the actions waiting on this dispatcher, so that no pointer to it stays in the shared map
// after destruction. firedKeys is left alone: the release of a key that already fired is still
// consumed.
void LocalFrondShortcutDispatcher::clear() {
  auto& actions = tables_->keyUpActions;
  for (auto it = actions.begin(); it != actions.end();) it = it->second.first == this ? actions.erase(it) : std::next(it);
  released_.clear();
  viewOnlyPending_ = false;
}

bool LocalFrondShortcutDispatcher::resumeModifiersAfterViewOnly(uint32_t incomingKey,
                                                                const std::set<uint32_t>& pressed) {
  if (!viewOnlyPending_) return false;
  viewOnlyPending_ = false;
  for (uint32_t k : pressed)
    if (isFrondModifierKey(k) && k != incomingKey && std::find(released_.begin(), released_.end(), k) == released_.end())
      released_.push_back(k);
  return true;
}

std::vector<uint32_t> LocalFrondShortcutDispatcher::takeModifiersToRestore(uint32_t incomingKey, bool downOrRepeat,
                                                                           const std::set<uint32_t>& pressed) {
  released_.erase(std::remove_if(released_.begin(), released_.end(), [&](uint32_t k) { return !pressed.count(k); }),
                  released_.end());
  // A modifier event or a release leaves the list waiting; the first press or repeat of another
  // key takes it whole and empties it, so nothing is restored twice.
  if (downOrRepeat && !isFrondModifierKey(incomingKey)) return std::exchange(released_, {});
  return {};
}

// session_ is declared before dispatcher_ and so outlives it, as the callback needs. live is asked
// at the time of the call because a release action can run long after its press.
FrondShortcutHooks::FrondShortcutHooks(WindowScope& scope, Session session)
    : scope_(scope), session_(std::move(session)), dispatcher_(scope, [this](const std::string& id) {
        if (session_.live && session_.live() && session_.onTriggered) session_.onTriggered(id);
      }) {}

std::optional<std::string> FrondShortcutHooks::matchFrondShortcut(uint32_t physicalKey) {
  const KeyboardState& keyboard = KeyboardState::of(scope_);
  // AltGr types text on this platform.
  if (keyboard.isLogicalKeyPressed(LogicalKey::altGraph)) return std::nullopt;
  if (session_.isCamera && session_.isCamera()) return std::nullopt;
  // Qualified because the member of the same name hides the free function here.
  return zr::matchFrondShortcut(ShortcutStore::of(scope_).config(true), physicalKey, keyboard.isControlPressed(),
                                keyboard.isAltPressed(), keyboard.isShiftPressed());
}

// Passes no matcher, so it can only consume keys that have already fired, never start a shortcut.
bool FrondShortcutHooks::tryDispatch(const KeyEvent& e) { return dispatcher_.tryDispatch(e.physicalKey, e.isDown(), e.isUp()); }

void FrondShortcutHooks::tryDispatchViewOnly(const KeyEvent& e) {
  dispatcher_.tryDispatch(e.physicalKey, e.isDown(), e.isUp(), true,
                          [this](uint32_t key) { return matchFrondShortcut(key); });
}

bool FrondShortcutHooks::resumeModifiersAfterViewOnly(uint32_t physicalKey, const std::set<uint32_t>& pressed) {
  return dispatcher_.resumeModifiersAfterViewOnly(physicalKey, pressed);
}

std::vector<uint32_t> FrondShortcutHooks::takeModifiersToRestore(const KeyEvent& e, const std::set<uint32_t>& pressed) {
  return dispatcher_.takeModifiersToRestore(e.physicalKey, e.isDown() || e.isRepeat(), pressed);
}

}  // namespace zr
