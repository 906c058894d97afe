#pragma once
// What the recording dialog makes of the keys pressed at it: the held
// modifiers, the captured key or the refused one, the conflict and the status.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zr {

// One key event at the dialog, with the keyboard state at that moment.
struct RecordingKey {
  bool down = true;    // a press, not a repeat
  bool repeat = false;
  uint32_t physicalKey = 0;
  bool escape = false;
  // Held at the press (a pressed modifier counts as held).
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool altGraph = false;
  // Shift, Control, Alt, Windows, the locks, Fn and Fn Lock: never refused.
  bool modifierOrLock = false;
  std::string label;
};

struct RecordingResult {
  nlohmann::ordered_json binding;
  std::optional<std::string> clearActionId;
};

enum class RecordingStatusKind { refused, pressKeys, needsModifier, conflict, valid };

struct RecordingStatus {
  RecordingStatusKind kind;
  // The refused key's label, or the conflicting action's id.
  std::string subject;
};

class RecordingState {
public:
  RecordingState(std::string actionId, std::vector<nlohmann::ordered_json> bindings)
      : actionId_(std::move(actionId)), bindings_(std::move(bindings)) {}

  // False when the key closes the dialog without a result (Escape).
  bool handle(const RecordingKey& key);

  const std::set<std::string>& mods() const { return mods_; }
  const std::optional<std::string>& key() const { return key_; }
  const std::optional<std::string>& refused() const { return refused_; }
  std::optional<std::string> conflictActionId() const;
  RecordingStatus status() const;
  bool canSave() const { return key_ && !mods_.empty(); }
  // Held modifiers and the captured key in their display words; empty when neither.
  std::string comboText() const;
  std::optional<RecordingResult> result() const;

private:
  std::string actionId_;
  std::vector<nlohmann::ordered_json> bindings_;
  std::set<std::string> mods_;
  std::optional<std::string> key_;
  std::optional<std::string> refused_;
};

}  // namespace zr
