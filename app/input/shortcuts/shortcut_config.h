#pragma once
// The keyboard-shortcut configuration: one JSON object in the core's local
// option "keyboard-shortcuts". Every writer changes only its own keys, so keys
// it does not know survive, and every write of a window is one read-change-write
// step: two edits that overlap across an await both land.

#include "foundation/async/async.h"
#include "input/shortcuts/shortcut_actions.h"

#include <nlohmann/json.hpp>

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcShortcuts)

class WindowScope;
using OJson = nlohmann::ordered_json;

inline constexpr const char* kKeyboardShortcutsOption = "keyboard-shortcuts";

// The valid binding objects of a decoded value, copied, in order.
std::vector<OJson> shortcutBindingMapsFrom(const OJson& raw);
bool shouldSeedDefaultShortcutBindings(const OJson& config);
std::vector<OJson> filterDefaultBindingsForPlatform(const OJson& bindings,
                                                    const ShortcutPlatformCapabilities& capabilities);
ShortcutPlatformCapabilities currentPlatformCapabilities();

// One parsed, immutable view of the stored text.
class ShortcutConfig {
public:
  ShortcutConfig() : bindings_(std::make_shared<const std::vector<OJson>>()) {}
  static ShortcutConfig parse(const std::string& raw);
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;

  bool enabled() const { return enabled_; }
  bool passThrough() const { return passThrough_; }
  const std::vector<OJson>& bindings() const { return *bindings_; }

private:
  ShortcutConfig(bool enabled, bool passThrough, std::vector<OJson> bindings)
      : enabled_(enabled), passThrough_(passThrough),
        bindings_(std::make_shared<const std::vector<OJson>>(std::move(bindings))) {}
  bool enabled_ = false;
  bool passThrough_ = false;
  std::shared_ptr<const std::vector<OJson>> bindings_;
};

// Where the configuration lives: the core's local options.
class ShortcutStorage {
public:
  virtual ~ShortcutStorage() = default;
  // The empty text when unset.
  virtual std::string read() = 0;
  virtual CoreFuture<void> write(const std::string& text) = 0;
  // The core's matcher re-reads the stored text.
  virtual void reload() = 0;
  // The core's default bindings, a JSON array text.
  virtual std::string defaults() = 0;
};

std::unique_ptr<ShortcutStorage> coreShortcutStorage(WindowScope& scope);

// The window's view of the stored configuration: the parse cache and the
// one queue that every write of this window goes through.
class ShortcutStore {
public:
  ShortcutStore(WindowScope& scope, std::unique_ptr<ShortcutStorage> storage);
  ShortcutStore(const ShortcutStore&) = delete;
  ShortcutStore& operator=(const ShortcutStore&) = delete;

  // The window's store, made over the core at first use.
  static ShortcutStore& of(WindowScope& scope);

  ShortcutStorage& storage() { return *storage_; }
  // Reads the store on every call; decodes only when the text changed.
  ShortcutConfig config(bool active = false);

  QCoro::Task<> setEnabled(bool value);
  QCoro::Task<> setPassThrough(bool value);
  // Reads the stored text, lets `change` make the object to store, stores it and
  // has the core reload, all in this window's turn; a throwing `change` stores nothing.
  QCoro::Task<> edit(std::function<OJson(const std::string& stored)> change);
  // The core's defaults for this platform; throws when they are not a JSON array.
  std::vector<OJson> platformDefaults();

private:
  WindowScope& scope_;
  std::unique_ptr<ShortcutStorage> storage_;
  KeyedSerialQueue queue_;
  std::string cachedText_;
  ShortcutConfig cached_;
  ShortcutConfig cachedActive_;
};

// The stored text decoded as an object; an empty object when it is empty, does
// not decode or is no object.
OJson decodeShortcutObject(const std::string& text);

}  // namespace zr
