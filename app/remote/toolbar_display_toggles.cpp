/*
 * Builds the Display menu's switch entries from the session's state at the moment of the build:
 * core options, peer permissions, peer version and privacy state. The builders return entries
 * whose callbacks hold the session weakly, lock it again on a click and spawn the core call on the
 * session scope, so a click after the session ended does nothing. An entry without a callback is
 * shown but does not act. Only the display toggles bind shortcuts; the privacy entries and virtual
 * displays leave them alone. Privacy switches also stamp a window-wide time, which decides whether
 * dialogs stay open while the image returns.
 */
#include "remote/toolbar_display_toggles.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/state/shared_states.h"
#include "foundation/util/helpers.h"
#include "remote/remote_log.h"
#include "session/adapters/session_shortcut_actions.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/state_models.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QPushButton>

namespace zr {

// One instance is shared by the whole window scope: the first caller puts it in the locator and
// later callers find the same one, so a stamp recorded by a menu entry is seen by whoever checks
// the window.
PrivacyModeToggleTime& PrivacyModeToggleTime::of(WindowScope& scope) {
  if (auto s = scope.locator().tryFind<PrivacyModeToggleTime>()) return *s;
  return *scope.locator().put(std::make_shared<PrivacyModeToggleTime>());
}

// The first read stores its made-up stamp, so later reads do not move it. First read at 10,000,000
// ms, it stays 6,400,000 until record() replaces it, which is far outside the 3000 ms window.
int64_t PrivacyModeToggleTime::read(WindowScope& scope) {
  if (!stampMs) stampMs = scope.clock().nowMs() - 3600 * 1000;
  return *stampMs;
}

void PrivacyModeToggleTime::record(WindowScope& scope) { stampMs = scope.clock().nowMs(); }

bool withinPrivacyModeToggleWindow(WindowScope& scope) {
  const int64_t last = PrivacyModeToggleTime::of(scope).read(scope);
  // The bound is inclusive: a switch exactly 3000 ms ago still counts, one 3001 ms ago does not.
  return scope.clock().nowMs() - last <= kPrivacyModeToggleWindowMs;
}

namespace {

// A permission the peer never mentioned counts as granted; only an explicit false denies it.
bool permitted(const FFI& ffi, const char* name) {
  const auto& perms = ffi.ffiModel->permissions();
  auto it = perms.find(name);
  return it == perms.end() || it->second;
}

// Looks the holder up without creating one, so a session that has no privacy state yet reads the
// same as privacy mode off: an empty string.
std::string privacyState(FFI& ffi, const std::string& id) {
  if (auto h = ffi.scope().locator().tryFind<PrivacyModeState::Holder>(PrivacyModeState::tag(id))) return h->value();
  return {};
}

// The follow-up that toggleThen awaits once the option itself has been toggled.
enum class After { nothing, qualityMonitor, preferCodec };

// The arguments are taken by value because the coroutine outlives the click that started it. The
// strong reference is dropped before the first await so that a pending call does not keep the
// session alive; from there the raw pointer is good only while someone else owns the session. The
// follow-up must stay behind the toggle, since it acts on the new option value.
QCoro::Task<> toggleThen(std::weak_ptr<FFI> weak, std::string option, After after) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await ffi->bind().sessionToggleOption(ffi->sessionId, option);
  if (after == After::qualityMonitor)
    co_await ffi->qualityMonitorModel->checkShowQualityMonitor(ffi->sessionId);
  else if (after == After::preferCodec)
    co_await ffi->bind().sessionChangePreferCodec(ffi->sessionId);
}

// The new value is only checked for presence and never passed on: the core receives just the
// option's name and flips it. Calling the result twice therefore brings the option back to where
// it was, whatever values were given.
std::function<void(std::optional<bool>)> toggler(std::weak_ptr<FFI> weak, std::string option,
                                                 After after = After::nothing) {
  return [weak, option, after](std::optional<bool> v) {
    if (!v) return;
    if (auto f = weak.lock()) f->sessionScope().spawn(toggleThen(weak, option, after), "display toggle");
  };
}

// Whether this computer's file clipboard can reach the peer.
bool fileClipboardSupported(FFI& ffi) {
  const PeerInfo& pi = ffi.pi();
  // Below 1.2.4 the peer's platform alone decides. From 1.2.4 on both ends must support it, and
  // for the peer the mere presence of the key counts, not its value: a 1.4.9 peer without
  // "has_file_clipboard" gets no entry.
  if (versionCmp(ffi.bind(), pi.version, "1.2.4") < 0) return pi.platform == "Windows";
  return ffi.bind().mainHasFileClipboard() && pi.platformAdditions.count("has_file_clipboard") > 0;
}

}  // namespace

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(std::string id, std::shared_ptr<FFI> shared) {
  std::weak_ptr<FFI> weak = shared;
  FFI* ffi = shared.get();
  // Lets go of the caller's reference before the await further down, so this flow does not prolong
  // the session. The code after that await still uses `ffi`, `scope` and `core`, so it relies on
  // the session outliving the flow.
  shared.reset();
  WindowScope& scope = ffi->scope();
  Corvidex& core = ffi->bind();
  const Uuid sid = ffi->sessionId;
  const bool desktop = ffi->connType == ConnType::defaultConn;
  const bool keyboard = ffi->ffiModel->keyboard();
  const bool viewOnly = ffi->ffiModel->viewOnly();
  std::vector<TToggleMenu> v;
  v.push_back({.text = qtranslate(scope, "Show quality monitor"),
               .value = core.sessionGetToggleOptionSync(sid, "show-quality-monitor"),
               .onChanged = toggler(weak, "show-quality-monitor", After::qualityMonitor),
               .actionId = std::string("toggle_quality_monitor")});
  if (desktop && permitted(*ffi, "audio"))
    v.push_back({.text = qtranslate(scope, "Mute"),
                 .value = core.sessionGetToggleOptionSync(sid, "disable-audio"),
                 .onChanged = toggler(weak, "disable-audio"),
                 .actionId = std::string("toggle_mute")});
  const bool control = desktop && keyboard;
  if (control && permitted(*ffi, "file") && fileClipboardSupported(*ffi)) {
    TToggleMenu e{.text = qtranslate(scope, "Enable file copy and paste"),
                  .value = core.sessionGetToggleOptionSync(sid, "enable-file-copy-paste"),
                  .actionId = std::string("toggle_enable_file_copy_paste")};
    // View-only keeps the entry visible but leaves the callback empty, so it cannot be clicked and
    // its shortcut is not bound. The next two entries follow the same rule.
    if (!viewOnly) e.onChanged = toggler(weak, "enable-file-copy-paste");
    v.push_back(std::move(e));
  }
  if (control && permitted(*ffi, "clipboard")) {
    // In view-only mode this shows checked whatever the stored option says, and the option is left
    // untouched.
    TToggleMenu e{.text = qtranslate(scope, "Disable clipboard"),
                  .value = viewOnly || core.sessionGetToggleOptionSync(sid, "disable-clipboard"),
                  .actionId = std::string("toggle_disable_clipboard")};
    if (!viewOnly) e.onChanged = toggler(weak, "disable-clipboard");
    v.push_back(std::move(e));
  }
  if (control && ffi->pi().platform != "Android") {
    TToggleMenu e{.text = qtranslate(scope, "Lock after session end"),
                  .value = core.sessionGetToggleOptionSync(sid, "lock-after-session-end"),
                  .actionId = std::string("toggle_lock_after_session_end")};
    if (!viewOnly) e.onChanged = toggler(weak, "lock-after-session-end");
    v.push_back(std::move(e));
  }
  const PeerInfo& pi = ffi->pi();
  const std::string privacy = privacyState(*ffi, id);
  // While privacy mode is on, this is offered only if the active implementation allows switching
  // displays.
  if (pi.isSupportMultiDisplay() &&
      (privacy.empty() || allowDisplaySwitchInPrivacyMode(core, pi, privacy)) && pi.displayCount() > 1 &&
      core.mainGetUserDefaultOption("show_monitors_toolbar") == "Y")
    v.push_back({.text = qtranslate(scope, "Show displays as individual windows"),
                 .value = core.sessionGetDisplaysAsIndividualWindows(sid).value_or("") == "Y",
                 .onChanged = [weak](std::optional<bool> on) {
                   auto f = weak.lock();
                   if (!f || !on) return;
                   spawnCall(f->sessionScope(), f->bind().sessionSetDisplaysAsIndividualWindows(f->sessionId, *on ? "Y" : "N"),
                             "displays as individual windows");
                 }});
  if (pi.isSupportMultiDisplay()) {
    // The only suspension in this build, reached only for a peer that supports several displays.
    // The entry needs at least two screens on this computer.
    const std::vector<QRectF> screens = co_await getScreenRectList(scope);
    if (screens.size() > 1)
      v.push_back({.text = qtranslate(scope, "Use all my displays for the remote session"),
                   .value = core.sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or("") == "Y",
                   .onChanged = [weak](std::optional<bool> on) {
                     auto f = weak.lock();
                     if (!f || !on) return;
                     spawnCall(f->sessionScope(),
                               f->bind().sessionSetUseAllMyDisplaysForTheRemoteSession(f->sessionId, *on ? "Y" : "N"),
                               "use all my displays");
                   }});
  }
  // Read after the await, so it is the codec in use now; it may be unset, which hides the entry. A
  // change from VP9 to H264 removes it at the next build.
  const auto& codec = ffi->qualityMonitorModel->data().codecFormat;
  if (versionCmp(core, ffi->pi().version, "1.2.4") >= 0 && codec && (*codec == "AV1" || *codec == "VP9"))
    v.push_back({.text = qtranslate(scope, "True color (4:4:4)"),
                 .value = core.sessionGetToggleOptionSync(sid, "i444"),
                 .onChanged = toggler(weak, "i444", After::preferCodec),
                 .actionId = std::string("toggle_true_color")});
  // Gets the whole group's ids along with the entries, so an id with no acting entry in this build
  // loses its old handler. Skipping an entry above is thus enough to retire its shortcut.
  co_return registerToggleMenuShortcuts(*ffi, std::move(v), kDisplayToggleActionIds);
}

namespace {

// Before privacy mode goes on: a peer whose privacy mode does not cover every display needs the
// first display shown alone.
bool privacyDisplayCheck(FFI& ffi, const std::string& implKey) {
  // currentDisplay counts from 0, so index 0 is the message's "Display 1". On a peer whose
  // implementation does not cover all displays, index 1 gives the message and false, while index 0
  // passes unless the session is a multi-UI one.
  if (allowDisplaySwitchInPrivacyMode(ffi.bind(), ffi.pi(), implKey)) return true;
  if (ffi.pi().currentDisplay == 0 && !ffi.bind().sessionIsMultiUiSession(ffi.sessionId)) return true;
  msgBox(ffi.sessionId, "custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "",
         ffi.dialogManager());
  return false;
}

}  // namespace

std::vector<TToggleMenu> toolbarPrivacyMode(const std::string& state, const std::string& id,
                                            const std::shared_ptr<FFI>& shared) {
  std::vector<TToggleMenu> v;
  if (!shared) return v;
  FFI& ffi = *shared;
  (void)id;
  WindowScope& scope = ffi.scope();
  std::weak_ptr<FFI> weak = shared;
  const bool permission = permitted(ffi, "privacy_mode");
  const bool viewOnly = ffi.ffiModel->viewOnly();
  // With privacy mode on the entries stay, so that the user can still turn it off.
  if (!permission && state.empty()) return v;
  const auto& additions = ffi.pi().platformAdditions;
  auto found = additions.find("supported_privacy_mode_impl");
  std::vector<std::pair<std::string, std::string>> impls;
  // A missing key and an unusable list differ: without the key the older switch is offered below,
  // but a key whose value is no array, is empty or holds no pair of strings yields no entries at
  // all.
  if (found != additions.end()) {
    if (found->second.is_array())
      for (const auto& item : found->second)
        if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_string())
          impls.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    if (impls.empty()) return v;
  }
  if (impls.size() <= 1) {
    // No list: the older peers' switch, the option "privacy-mode"; one implementation: that one.
    const bool legacy = found == additions.end();
    // `impls` can be empty here only when the key is missing, so front() has an element. The older
    // switch uses its key just for the display check; the peer is sent the option toggle instead.
    const std::string key = legacy ? "privacy_mode_impl_mag" : impls.front().first;
    TToggleMenu e{.text = qtranslate(scope, "Privacy mode"), .value = !state.empty()};
    if (!viewOnly && (permission || !state.empty()))
      e.onChanged = [weak, key, legacy](std::optional<bool> value) {
        auto f = weak.lock();
        if (!f || !value) return;
        // The direction comes from the state at the click, not from the value passed in or the
        // state at build time. Turning off skips the display check.
        const std::string now = privacyState(*f, f->id);
        if (now.empty() && !privacyDisplayCheck(*f, key)) return;
        // Stamped after the check, so a refused switch does not open the window, and before the
        // call, so the stamp is in place when the image comes back.
        PrivacyModeToggleTime::of(f->scope()).record(f->scope());
        if (legacy)
          spawnCall(f->sessionScope(), f->bind().sessionToggleOption(f->sessionId, "privacy-mode"), "privacy mode");
        else
          spawnCall(f->sessionScope(), f->bind().sessionTogglePrivacyMode(f->sessionId, key, now.empty()),
                    "privacy mode");
      };
    v.push_back(std::move(e));
    return v;
  }
  for (const auto& [key, name] : impls) {
    // Without the permission only the active implementation remains: with Mode 2 on, the list is
    // just Mode 2.
    if (!permission && key != state) continue;
    TToggleMenu e{.text = qtranslate(scope, name), .value = state == key};
    if (!viewOnly && (permission || state == key))
      e.onChanged = [weak, key = key](std::optional<bool> value) {
        auto f = weak.lock();
        if (!f || !value) return;
        // The permission may have been withdrawn since the menu was built, so it is looked up
        // again. Turning off passes both checks.
        if (*value && !permitted(*f, "privacy_mode")) return;
        if (*value && !privacyDisplayCheck(*f, key)) return;
        PrivacyModeToggleTime::of(f->scope()).record(f->scope());
        spawnCall(f->sessionScope(), f->bind().sessionTogglePrivacyMode(f->sessionId, key, *value), "privacy mode");
      };
    v.push_back(std::move(e));
  }
  return v;
}

namespace {

// `then` runs only after the core call has finished, and not at all if the session was already
// gone at the start.
QCoro::Task<> toggleVirtualDisplay(std::weak_ptr<FFI> weak, int index, bool on, std::function<void()> then) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await ffi->bind().sessionToggleVirtualDisplay(ffi->sessionId, index, on);
  if (then) then();
}

// Keeps a menu item current with the peer's privacy state: the menu builds again when it changes.
// The watch is a child of its item, which stands in the menu: the menu outlives it.
class PrivacyWatch : public QObject {
public:
  // The rebuild is queued so that it runs after the notification has returned, instead of
  // replacing the items, and this watch with them, from inside the listener. Qt drops the queued
  // call if the menu is destroyed first.
  PrivacyWatch(std::shared_ptr<PrivacyModeState::Holder> holder, toolbar::ToolbarMenu& menu, QObject* parent)
      : QObject(parent), holder_(std::move(holder)) {
    toolbar::ToolbarMenu* m = &menu;
    sub_ = holder_->value.listen([m](const std::string&) {
      QMetaObject::invokeMethod(m, &toolbar::ToolbarMenu::rebuild, Qt::QueuedConnection);
    });
  }

private:
  // Declared before the subscription on purpose: members are destroyed in reverse order, so the
  // subscription ends while the holder still exists.
  std::shared_ptr<PrivacyModeState::Holder> holder_;
  Subscription sub_;
};

// Reads the privacy state when the menu builds the item, not when the list was made, and passes
// `make` true while privacy mode is off. Without a holder the item is enabled and nothing is
// watched.
toolbar::MenuItem watched(std::weak_ptr<FFI> weak, std::string id, std::function<toolbar::MenuItem(bool)> make) {
  return [weak, id, make](toolbar::ToolbarMenu& menu) -> QWidget* {
    auto f = weak.lock();
    std::shared_ptr<PrivacyModeState::Holder> holder;
    if (f) holder = f->scope().locator().tryFind<PrivacyModeState::Holder>(PrivacyModeState::tag(id));
    const bool privacyOn = holder && !holder->value().empty();
    QWidget* w = make(!privacyOn)(menu);
    if (holder) new PrivacyWatch(holder, menu, w);
    return w;
  };
}

}  // namespace

std::vector<toolbar::MenuItem> getVirtualDisplayMenuChildren(const std::shared_ptr<FFI>& shared, const std::string& id,
                                                             std::function<void()> clickCallBack) {
  std::vector<toolbar::MenuItem> items;
  if (!shared || !showVirtualDisplayMenu(*shared)) return items;
  FFI* ffi = shared.get();
  WindowScope& scope = ffi->scope();
  std::weak_ptr<FFI> weak = shared;
  const PeerInfo& pi = ffi->pi();
  // The index depends on the driver: 1 to 4 name one display, 0 adds or removes one on the
  // counting driver, and -1 with false unplugs all.
  auto send = [weak, clickCallBack](int index, bool on) {
    if (auto f = weak.lock())
      f->sessionScope().spawn(toggleVirtualDisplay(weak, index, on, clickCallBack), "virtual display");
  };
  const QString plugOut = qtranslate(scope, "Plug out all");
  if (pi.isCorvidexIdd()) {
    const std::vector<int> plugged = pi.corvidexVirtualDisplays();
    for (int i = 1; i <= 4; ++i) {
      // With {2} plugged in, only "Virtual display 2" is checked.
      const bool checked = std::find(plugged.begin(), plugged.end(), i) != plugged.end();
      const QString label = qtranslate(scope, "Virtual display") + " " + QString::number(i);
      items.push_back(watched(weak, id, [ffi, checked, label, send, i](bool enabled) {
        std::function<void(bool)> change;
        if (enabled) change = [send, i](bool on) { send(i, on); };
        return toolbar::ckbMenuButton(ffi, checked, change, toolbar::textLabel(label));
      }));
    }
    items.push_back(toolbar::dividerItem());
    items.push_back(watched(weak, id, [ffi, plugOut, send](bool enabled) {
      std::function<void()> press;
      // An empty `press` is what shows the button as disabled.
      if (enabled) press = [send] { send(-1, false); };
      return toolbar::menuButton(ffi, toolbar::textLabel(plugOut), press);
    }));
    return items;
  }
  // The counting driver: one row of minus, the count and plus.
  const int count = pi.amyuniVirtualDisplayCount();
  // The count is fixed when the list is made, so a click does not change the number shown; the
  // next build of the items does.
  items.push_back(watched(weak, id, [count, send](bool enabled) {
    return toolbar::widgetItem([count, send, enabled]() -> QWidget* {
      auto* row = new QWidget;
      row->setObjectName("virtualDisplayCount");
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(8, 2, 8, 2);
      auto* minus = new QPushButton(QStringLiteral("\u2212"), row);
      minus->setObjectName("virtualDisplayMinus");
      // The count is kept between 0 and 4 by the buttons alone: minus is off at 0, plus is off at
      // 4, and at 2 both work unless privacy mode is on.
      minus->setEnabled(enabled && count != 0);
      auto* number = new QLabel(QString::number(count), row);
      number->setObjectName("virtualDisplayNumber");
      number->setAlignment(Qt::AlignCenter);
      auto* plus = new QPushButton(QStringLiteral("+"), row);
      plus->setObjectName("virtualDisplayPlus");
      plus->setEnabled(enabled && count != 4);
      // With the row as context, the connection ends when the row is destroyed.
      QObject::connect(minus, &QPushButton::clicked, row, [send] { send(0, false); });
      QObject::connect(plus, &QPushButton::clicked, row, [send] { send(0, true); });
      layout->addWidget(minus);
      layout->addWidget(number, 1);
      layout->addWidget(plus);
      return row;
    });
  }));
  items.push_back(toolbar::dividerItem());
  items.push_back(watched(weak, id, [ffi, plugOut, send, count](bool enabled) {
    std::function<void()> press;
    // Unlike the numbered displays' item, this one is also disabled at a count of 0, when there is
    // nothing to unplug.
    if (enabled && count != 0) press = [send] { send(-1, false); };
    return toolbar::menuButton(ffi, toolbar::textLabel(plugOut), press);
  }));
  return items;
}

}  // namespace zr
