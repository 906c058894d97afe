#include "input/shortcuts/shortcut_config.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "bridge/outside_json.h"

#include <set>
#include <stdexcept>

namespace zr {

Q_LOGGING_CATEGORY(lcShortcuts, "zr.input.shortcuts")

namespace {

bool validBinding(const OJson& e) {
  if (!e.is_object()) return false;
  auto action = e.find("action");
  auto key = e.find("key");
  auto mods = e.find("mods");
  if (action == e.end() || !action->is_string()) return false;
  if (key == e.end() || !key->is_string()) return false;
  if (mods == e.end() || !mods->is_array()) return false;
  for (const auto& m : *mods)
    if (!m.is_string() || !isShortcutModifierName(m.get_ref<const std::string&>())) return false;
  return true;
}

std::string encode(const OJson& object) { return object.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// The ids of the table that this platform does not offer.
std::set<std::string> hiddenIds(const ShortcutPlatformCapabilities& capabilities) {
  std::set<std::string> visible;
  for (const auto& e : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities)))
    visible.insert(e.id);
  std::set<std::string> hidden;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (!visible.count(e.id)) hidden.insert(e.id);
  return hidden;
}

class CoreShortcutStorage : public ShortcutStorage {
public:
  explicit CoreShortcutStorage(WindowScope& scope) : scope_(scope) {}
  std::string read() override { return bind().mainGetLocalOption(kKeyboardShortcutsOption); }
  CoreFuture<void> write(const std::string& text) override {
    return bind().mainSetLocalOption(kKeyboardShortcutsOption, text);
  }
  void reload() override { bind().mainReloadKeyboardShortcuts(); }
  std::string defaults() override { return bind().mainGetDefaultKeyboardShortcuts(); }

private:
  Corvidex& bind() { return scope_.get<PlatformFFI>().bind(); }
  WindowScope& scope_;
};

}  // namespace

std::vector<OJson> shortcutBindingMapsFrom(const OJson& raw) {
  std::vector<OJson> out;
  if (!raw.is_array()) return out;
  for (const auto& e : raw)
    if (validBinding(e)) out.push_back(e);
  return out;
}

bool shouldSeedDefaultShortcutBindings(const OJson& config) {
  return !config.is_object() || !config.contains("bindings");
}

std::vector<OJson> filterDefaultBindingsForPlatform(const OJson& bindings,
                                                    const ShortcutPlatformCapabilities& capabilities) {
  std::vector<OJson> out;
  for (auto& b : shortcutBindingMapsFrom(bindings))
    if (capabilities.offers(b["action"].get_ref<const std::string&>())) out.push_back(std::move(b));
  return out;
}

ShortcutPlatformCapabilities currentPlatformCapabilities() { return ShortcutPlatformCapabilities{}; }

ShortcutConfig ShortcutConfig::parse(const std::string& raw) {
  if (raw.empty()) return {};
  const OJson j = parseOutsideJsonOrDiscard(raw);
  if (j.is_discarded() || !j.is_object()) return {};
  auto isTrue = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  auto b = j.find("bindings");
  return ShortcutConfig(isTrue("enabled"), isTrue("pass_through"),
                        b == j.end() ? std::vector<OJson>{} : shortcutBindingMapsFrom(*b));
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  const auto hidden = hiddenIds(capabilities);
  std::vector<OJson> kept;
  for (const auto& b : bindings())
    if (!hidden.count(b["action"].get<std::string>())) kept.push_back(b);
  return ShortcutConfig(enabled_, passThrough_, std::move(kept));
}

std::unique_ptr<ShortcutStorage> coreShortcutStorage(WindowScope& scope) {
  return std::make_unique<CoreShortcutStorage>(scope);
}

OJson decodeShortcutObject(const std::string& text) {
  if (text.empty()) return OJson::object();
  OJson j = parseOutsideJsonOrDiscard(text);
  if (j.is_discarded() || !j.is_object()) return OJson::object();
  return j;
}

ShortcutStore::ShortcutStore(WindowScope& scope, std::unique_ptr<ShortcutStorage> storage)
    : scope_(scope), storage_(std::move(storage)), queue_(scope) {}

ShortcutStore& ShortcutStore::of(WindowScope& scope) {
  auto& locator = scope.locator();
  if (auto found = locator.tryFind<ShortcutStore>()) return *found;
  return *locator.put(std::make_shared<ShortcutStore>(scope, coreShortcutStorage(scope)));
}

ShortcutConfig ShortcutStore::config(bool active) {
  std::string text = storage_->read();
  if (text != cachedText_) {
    cached_ = ShortcutConfig::parse(text);
    cachedActive_ = cached_.forPlatform(currentPlatformCapabilities());
    cachedText_ = std::move(text);
  }
  return active ? cachedActive_ : cached_;
}

std::vector<OJson> ShortcutStore::platformDefaults() {
  const OJson list = parseOutsideJsonOrDiscard(storage_->defaults());
  if (!list.is_array()) throw std::runtime_error("the default keyboard shortcuts are not a list");
  return filterDefaultBindingsForPlatform(list, currentPlatformCapabilities());
}

QCoro::Task<> ShortcutStore::edit(std::function<OJson(const std::string& stored)> change) {
  // Held until the write has landed: a later edit of this window reads what this one stored.
  auto turnTask = queue_.acquire(kKeyboardShortcutsOption);
  auto turn = co_await std::move(turnTask);
  const std::string text = encode(change(storage_->read()));
  auto written = storage_->write(text);
  co_await written;
  storage_->reload();
}

QCoro::Task<> ShortcutStore::setEnabled(bool value) {
  // Named before the await: a temporary in an awaited expression is destroyed twice by this compiler.
  std::function<OJson(const std::string&)> change = [this, value](const std::string& stored) {
    OJson object = decodeShortcutObject(stored);
    object["enabled"] = value;
    if (value && shouldSeedDefaultShortcutBindings(object)) {
      object["bindings"] = platformDefaults();
    } else if (object.contains("bindings")) {
      object["bindings"] = shortcutBindingMapsFrom(object["bindings"]);
    }
    return object;
  };
  co_await edit(std::move(change));
}

QCoro::Task<> ShortcutStore::setPassThrough(bool value) {
  std::function<OJson(const std::string&)> change = [value](const std::string& stored) {
    OJson object = decodeShortcutObject(stored);
    object["pass_through"] = value;
    return object;
  };
  co_await edit(std::move(change));
}

}  // namespace zr
