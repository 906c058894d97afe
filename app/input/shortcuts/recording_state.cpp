/*
 * Turns presses into a captured chord and judges it against the other bindings. Only a fresh press
 * changes the state, so the chord stays after the keys are let go. refused_ and key_ are never set
 * together; status() reports the first obstacle in its order, and result() is available even with
 * a conflict, naming the action to clear.
 */
#include "input/shortcuts/recording_state.h"

#include "input/shortcuts/shortcut_actions.h"

namespace zr {

bool RecordingState::handle(const RecordingKey& k) {
  if (k.down && !k.repeat && k.escape) return false;
  if (!k.down || k.repeat) return true;
  std::set<std::string> mods;
  if (k.alt) mods.insert("alt");
  if (k.shift) mods.insert("shift");
  if (k.ctrl) mods.insert("primary");
  mods_ = std::move(mods);
  if (k.altGraph) {
    key_.reset();
    refused_ = "Alt Graph";
    return true;
  }
  // Modifiers have no name here, so pressing one alone drops a key captured earlier: Ctrl+K
  // followed by Shift leaves no key.
  key_ = physicalKeyName(k.physicalKey);
  refused_.reset();
  if (!key_ && !k.modifierOrLock) refused_ = k.label.empty() ? "this key" : k.label;
  return true;
}

std::optional<std::string> RecordingState::conflictActionId() const {
  if (!key_ || mods_.empty()) return std::nullopt;
  for (const auto& b : bindings_) {
    auto action = b.find("action");
    // The action being recorded is skipped, so entering its present chord again is no conflict.
    if (action == b.end() || !action->is_string() || *action == actionId_) continue;
    auto key = b.find("key");
    if (key == b.end() || *key != *key_) continue;
    std::set<std::string> held;
    if (auto mods = b.find("mods"); mods != b.end() && mods->is_array())
      for (const auto& m : *mods)
        if (m.is_string()) held.insert(m.get<std::string>());
    // Sets are compared, so the order of modifiers in the binding doesn't matter.
    if (held == mods_) return action->get<std::string>();
  }
  return std::nullopt;
}

RecordingStatus RecordingState::status() const {
  if (refused_) return {RecordingStatusKind::refused, *refused_};
  if (!key_) return {RecordingStatusKind::pressKeys, {}};
  if (mods_.empty()) return {RecordingStatusKind::needsModifier, {}};
  if (auto c = conflictActionId()) return {RecordingStatusKind::conflict, *c};
  return {RecordingStatusKind::valid, {}};
}

std::string RecordingState::comboText() const {
  std::string out;
  for (const auto& m : canonicalShortcutModsForSave(mods_)) {
    if (!out.empty()) out += "+";
    out += shortcutModifierDisplayWord(m);
  }
  if (key_) {
    if (!out.empty()) out += "+";
    out += shortcutKeyDisplayWord(*key_);
  }
  return out;
}

std::optional<RecordingResult> RecordingState::result() const {
  if (!canSave()) return std::nullopt;
  nlohmann::ordered_json binding = {
      {"action", actionId_}, {"mods", canonicalShortcutModsForSave(mods_)}, {"key", *key_}};
  return RecordingResult{std::move(binding), conflictActionId()};
}

}  // namespace zr
