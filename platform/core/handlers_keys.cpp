// The core's own shortcut matcher: keys the module sends are matched against the
// stored "keyboard-shortcuts" (re-read on `main_reload_keyboard_shortcuts`); a
// match becomes the session event "shortcut_triggered" and its key, repeats and
// release never reach the peer. Every other key is what the peer receives
// (control "peer_keys").
#include "state.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace cvx::core {

namespace {

// Decides for each key event whether it is a local shortcut or goes on to the peer. The filter
// turns the USB usage number into a name, compares it and the held modifiers with the stored
// bindings, and then either posts an event or records the key as received. Modifiers and withheld
// keys are tracked per session, so sessions do not affect each other. Bindings are loaded on the
// first key and again after a reset, and one mutex guards both them and the session state.
std::optional<std::string> keyName(int usage) {
  if (usage >= 0x04 && usage <= 0x1D) return std::string(1, char('a' + (usage - 0x04)));
  // Usages run 1 to 9 and then 0, so 0x1E gives "digit1", 0x26 gives "digit9", and 0x27 needs its
  // own case.
  if (usage >= 0x1E && usage <= 0x26) return "digit" + std::to_string(usage - 0x1E + 1);
  if (usage == 0x27) return "digit0";
  if (usage >= 0x3A && usage <= 0x45) return "f" + std::to_string(usage - 0x3A + 1);
  static const std::map<int, std::string>& named = *new std::map<int, std::string>{
      {0x28, "enter"},       {0x58, "enter"},     {0x2A, "backspace"},  {0x2B, "tab"},        {0x2C, "space"},
      {0x49, "insert"},      {0x4A, "home"},      {0x4B, "page_up"},    {0x4C, "delete"},     {0x4D, "end"},
      {0x4E, "page_down"},   {0x4F, "arrow_right"}, {0x50, "arrow_left"}, {0x51, "arrow_down"}, {0x52, "arrow_up"}};  // never destroyed, as the core's thread may use it at exit
  auto it = named.find(usage);
  // A key without a name cannot trigger a shortcut; the filter passes it on.
  return it == named.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The eight HID modifiers: left Ctrl, Shift, Alt and GUI from 0xE0, then the right ones from 0xE4.
bool isModifier(int usage) { return usage >= 0xE0 && usage <= 0xE7; }

struct Keys {
  std::mutex mutex;
  bool loaded = false;
  Json config;
  struct PerSession {
    // Modifiers only; other keys are not tracked as held.
    std::set<int> held;
    // Keys whose press fired a shortcut and whose release has not come yet.
    std::set<int> swallowed;
    Json received = Json::array();
  };
  std::map<std::string, PerSession> sessions;
};

// The action bound to the chord held now, if shortcuts are on and not passed through.
std::optional<std::string> match(const Json& config, const std::set<int>& held, const std::string& name) {
  // Compares with Json(true) instead of converting, so a value of the wrong type counts as not set
  // and does not throw.
  if (!config.is_object() || config.value("enabled", Json()) != Json(true) ||
      config.value("pass_through", Json()) == Json(true))
    return std::nullopt;
  auto bindings = config.find("bindings");
  if (bindings == config.end() || !bindings->is_array()) return std::nullopt;
  std::vector<std::string> chord;
  if (held.count(0xE0) || held.count(0xE4)) chord.emplace_back("primary");
  if (held.count(0xE2) || held.count(0xE6)) chord.emplace_back("alt");
  if (held.count(0xE1) || held.count(0xE5)) chord.emplace_back("shift");
  // A key without Ctrl, Alt or Shift is ordinary typing and does not match, even if a binding
  // lists no modifiers.
  if (chord.empty()) return std::nullopt;
  for (const auto& b : *bindings) {
    if (!b.is_object() || !b.value("action", Json()).is_string() || b.value("key", Json()) != Json(name)) continue;
    std::set<std::string> mods;
    if (auto m = b.find("mods"); m != b.end() && m->is_array())
      for (const auto& e : *m)
        if (e.is_string()) mods.insert(e.get<std::string>());
    std::vector<std::string> canonical;
    // Puts the binding's modifiers into the chord's order, with duplicates already gone: ["shift",
    // "primary", "primary"] becomes primary, shift and matches Ctrl+Shift. The first binding that
    // matches wins.
    for (const char* n : {"primary", "ctrl", "alt", "shift"})
      if (mods.count(n)) canonical.emplace_back(n);
    if (canonical == chord) return b["action"].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

void registerKeyHandlers(Core& core, CoreState& s) {
  auto keys = std::make_shared<Keys>();
  auto reload = [&s, keys] {
    const std::string text = s.localOptions.get("keyboard-shortcuts");
    Json parsed = Json::parse(text, nullptr, false);
    std::lock_guard lock(keys->mutex);
    // Text that does not parse becomes null, which match treats as shortcuts switched off.
    keys->config = parsed.is_discarded() ? Json() : parsed;
    keys->loaded = true;
  };
  core.on("main_reload_keyboard_shortcuts", [reload](const Call&) {
    reload();
    return Value();
  });
  s.shortcutKeyFilter = [keys, reload](const Call& c) {
    bool loaded;
    {
      // Released before reload, which locks the same non-recursive mutex.
      std::lock_guard lock(keys->mutex);
      loaded = keys->loaded;
    }
    if (!loaded) reload();
    const std::string sessionId = c.text("sessionId");
    // Keeps the usage number and drops the usage page above it: 0x00070004 becomes 0x04, the
    // letter a.
    const int usage = int(c.integer("usbHid") & 0xFFFF);
    const bool down = c.flag("downOrUp");
    std::optional<std::string> fired;
    {
      std::lock_guard lock(keys->mutex);
      auto& session = keys->sessions[sessionId];
      // Tested before the modifiers are looked at: if Ctrl is let go first, the key's repeats and
      // its release are still withheld. The release ends this, so the next press is judged afresh.
      if (session.swallowed.count(usage)) {
        if (!down) session.swallowed.erase(usage);
        return true;
      }
      if (isModifier(usage)) {
        if (down)
          session.held.insert(usage);
        else
          session.held.erase(usage);
      } else if (down) {
        if (auto name = keyName(usage)) fired = match(keys->config, session.held, *name);
      }
      if (fired) {
        session.swallowed.insert(usage);
      } else {
        session.received.push_back({{"usb_hid", usage}, {"down", down}, {"character", c.text("character")}});
      }
    }
    // Posted after the lock is released, so the mutex is not held while the event is delivered.
    if (fired) postSessionEventFromCore(sessionId, {{"name", "shortcut_triggered"}, {"action", *fired}});
    return fired.has_value();
  };
  core.onControl("peer_keys", [keys](const Json& args) {
    std::lock_guard lock(keys->mutex);
    auto it = keys->sessions.find(args.value("sessionId", ""));
    return it == keys->sessions.end() ? Json::array() : it->second.received;
  });
  core.onReset([keys] {
    std::lock_guard lock(keys->mutex);
    keys->sessions.clear();
    // Makes the next key read the bindings again.
    keys->loaded = false;
  });
}

}  // namespace cvx::core
