/*
 * Ties the stored shortcut text to the core and runs a window's edits one at a time.
 * CoreShortcutStorage forwards to the core's option calls, while ShortcutStore keeps the parsed
 * views for readers and sends both setters through edit. An edit takes its turn, reads, builds the
 * new object, waits for the write and then has the core reload. Readers take no turn: they see
 * whatever text the storage returns at that moment.
 */
#include "input/shortcuts/shortcut_config.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "bridge/outside_json.h"

#include <set>
#include <stdexcept>

namespace zr {

namespace {

// Invalid UTF-8 is written as the replacement character; the library's default handler would throw
// instead. An indent of -1 gives compact text on one line.
std::string encode(const OJson& object) { return object.dump(-1, ' ', false, OJson::error_handler_t::replace); }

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

std::unique_ptr<ShortcutStorage> coreShortcutStorage(WindowScope& scope) {
  return std::make_unique<CoreShortcutStorage>(scope);
}

ShortcutStore::ShortcutStore(WindowScope& scope, std::unique_ptr<ShortcutStorage> storage)
    : scope_(scope), storage_(std::move(storage)), queue_(scope) {}

ShortcutStore& ShortcutStore::of(WindowScope& scope) {
  auto& locator = scope.locator();
  // A store already put in the locator wins, which lets a test supply its own storage.
  if (auto found = locator.tryFind<ShortcutStore>()) return *found;
  return *locator.put(std::make_shared<ShortcutStore>(scope, coreShortcutStorage(scope)));
}

ShortcutConfig ShortcutStore::config(bool active) {
  std::string text = storage_->read();
  // The cached text and both views start out empty, which is also what an empty text parses to, so
  // an unset option needs no decode.
  if (text != cachedText_) {
    cached_ = ShortcutConfig::parse(text);
    cachedActive_ = cached_.forPlatform(currentPlatformCapabilities());
    // Set last, so that a throw while building the views leaves the old text and the next call
    // tries again.
    cachedText_ = std::move(text);
  }
  return active ? cachedActive_ : cached_;
}

std::vector<OJson> ShortcutStore::platformDefaults() {
  const OJson list = parseOutsideJsonOrDiscard(storage_->defaults());
  // Text that does not decode is no array either and ends here too.
  if (!list.is_array()) throw std::runtime_error("the default keyboard shortcuts are not a list");
  return filterDefaultBindingsForPlatform(list, currentPlatformCapabilities());
}

QCoro::Task<> ShortcutStore::edit(std::function<OJson(const std::string& stored)> change) {
  // Held until the write has landed: a later edit of this window reads what this one stored.
  auto turnTask = queue_.acquire(kKeyboardShortcutsOption);
  auto turn = co_await std::move(turnTask);
  // A throw from `change` leaves before the write and the reload.
  const std::string text = encode(change(storage_->read()));
  auto written = storage_->write(text);
  co_await written;
  // Reloading before the write has landed could give the matcher the old text.
  storage_->reload();
}

QCoro::Task<> ShortcutStore::setEnabled(bool value) {
  // Named before the await: a temporary in an awaited expression is destroyed twice by this compiler.
  std::function<OJson(const std::string&)> change = [this, value](const std::string& stored) {
    OJson object = decodeShortcutObject(stored);
    object["enabled"] = value;
    // Disabling without a "bindings" key adds none, so a later enabling can still seed. A present
    // key is never seeded: its list is rewritten without invalid elements, and null becomes an
    // empty list.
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
    // The bindings are left as stored, invalid elements included; only setEnabled rewrites them.
    object["pass_through"] = value;
    return object;
  };
  co_await edit(std::move(change));
}

}  // namespace zr
