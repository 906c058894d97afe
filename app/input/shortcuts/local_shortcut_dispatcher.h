#pragma once
// Local shortcut interception. A view-only session sends no keys to the core, so
// its chords are matched here; the key that fired a shortcut keeps its repeats
// and release away from the peer, some actions wait for that release, and
// modifiers held across the end of view-only mode are pressed on the peer again
// before the next key.

#include "input/input_model.h"
#include "input/key_input.h"
#include "input/shortcuts/shortcut_config.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class WindowScope;
class LocalFrondShortcutDispatcher;

// Shared by the sessions of one window: a shortcut may close its session or move
// the focus before its key is released.
struct FrondShortcutTables {
  std::set<uint32_t> firedKeys;
  std::map<uint32_t, std::pair<LocalFrondShortcutDispatcher*, std::string>> keyUpActions;
  static std::shared_ptr<FrondShortcutTables> of(WindowScope& scope);
};

// The first binding whose chord is exactly the one held; none while shortcuts are
// off or passed through. The Windows key takes no part, and no chord yields "ctrl".
std::optional<std::string> matchFrondShortcut(const ShortcutConfig& active, uint32_t physicalKey, bool control,
                                              bool alt, bool shift);

bool isFrondModifierKey(uint32_t physicalKey);

class LocalFrondShortcutDispatcher {
public:
  using Matcher = std::function<std::optional<std::string>(uint32_t physicalKey)>;

  LocalFrondShortcutDispatcher(WindowScope& scope, std::function<void(const std::string&)> onTriggered);
  ~LocalFrondShortcutDispatcher();
  LocalFrondShortcutDispatcher(const LocalFrondShortcutDispatcher&) = delete;
  LocalFrondShortcutDispatcher& operator=(const LocalFrondShortcutDispatcher&) = delete;

  // `down` is a key-down (not a repeat), `up` a key-up. True when the event is consumed.
  bool tryDispatch(uint32_t physicalKey, bool down, bool up, bool viewOnly = false, const Matcher& match = {});
  void trigger(const std::string& actionId);
  void clear();

  // True when a view-only shortcut was pending: the caller resynchronises its modifier flags.
  bool resumeModifiersAfterViewOnly(uint32_t incomingKey, const std::set<uint32_t>& pressed);
  // The modifiers to press on the peer before this event's key; `downOrRepeat` is a key-down or a repeat.
  std::vector<uint32_t> takeModifiersToRestore(uint32_t incomingKey, bool downOrRepeat,
                                               const std::set<uint32_t>& pressed);

  bool viewOnlyShortcutPending() const { return viewOnlyPending_; }
  const std::vector<uint32_t>& releasedModifiers() const { return released_; }

private:
  std::shared_ptr<FrondShortcutTables> tables_;
  std::function<void(const std::string&)> onTriggered_;
  // Insertion-ordered, without repeats.
  std::vector<uint32_t> released_;
  bool viewOnlyPending_ = false;
};

// The dispatcher in a session's key path.
class FrondShortcutHooks : public LocalShortcutHooks {
public:
  struct Session {
    // The session object exists and is not closed.
    std::function<bool()> live;
    std::function<bool()> isCamera;
    // Runs the action in the session's shortcut model.
    std::function<void(const std::string&)> onTriggered;
  };
  FrondShortcutHooks(WindowScope& scope, Session session);

  bool tryDispatch(const KeyEvent& event) override;
  void tryDispatchViewOnly(const KeyEvent& event) override;
  bool resumeModifiersAfterViewOnly(uint32_t physicalKey, const std::set<uint32_t>& pressed) override;
  std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& event, const std::set<uint32_t>& pressed) override;
  void clear() override { dispatcher_.clear(); }

  LocalFrondShortcutDispatcher& dispatcher() { return dispatcher_; }
  // The chord held now, by the window's keyboard; none with AltGr held or in a camera session.
  std::optional<std::string> matchFrondShortcut(uint32_t physicalKey);

private:
  WindowScope& scope_;
  Session session_;
  LocalFrondShortcutDispatcher dispatcher_;
};

}  // namespace zr
