/*
 * Builds the toolbar's radio and toggle entries for view style, image quality, codec, cursor and
 * keyboard from the session's current settings. Each builder reads the settings, attaches change
 * handlers and passes its list through a shortcut registration, so building a list also refreshes
 * its shortcuts. Handlers hold the session weakly and run their work in the session's scope. The
 * asynchronous builders and setters drop their owning pointer before they first wait, so that a
 * suspended flow does not keep the session alive. At the end, refreshers are registered that
 * rebuild a group just for that registration.
 */
#include "remote/toolbar_display_entries.h"
#include "bridge/outside_json.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/async/async.h"
#include "input/input_model.h"
#include "foundation/core/window_scope.h"
#include "remote/remote_log.h"
#include "remote/toolbar_display_toggles.h"
#include "remote/session_dialogs.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "render/canvas_model.h"
#include "session/state_models.h"
#include "foundation/state/shared_states.h"
#include "foundation/util/helpers.h"

namespace zr {

namespace {

// One fixed radio: the label is a translation key, the value is what the session stores and what
// is compared with the group's value, and the action id names its shortcut.
struct Choice {
  const char* label;
  const char* value;
  const char* actionId;
};

// The owning pointer is released before the first wait and the raw one used from there on. This
// relies on the flow being spawned in the session's own scope, as handler() does, so do not start
// it from elsewhere.
QCoro::Task<> setViewStyle(std::weak_ptr<FFI> weak, std::string value) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await ffi->bind().sessionSetViewStyle(ffi->sessionId, value);
  // Runs after the style has been stored, so the canvas is updated for the new style and not the
  // previous one.
  co_await ffi->canvasModel->updateViewStyle();
}

QCoro::Task<> setImageQuality(std::weak_ptr<FFI> weak, std::string value) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await ffi->bind().sessionSetImageQuality(ffi->sessionId, value);
}

// The preference is stored first, and only then is the session told to change its codec.
QCoro::Task<> setCodec(std::weak_ptr<FFI> weak, std::string value) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await ffi->bind().sessionPeerOption(ffi->sessionId, "codec-preference", value);
  co_await ffi->bind().sessionChangePreferCodec(ffi->sessionId);
}

// A change handler that runs `set` as a flow of the session; an absent value does nothing.
std::function<void(std::optional<std::string>)> handler(std::weak_ptr<FFI> weak,
                                                        QCoro::Task<> (*set)(std::weak_ptr<FFI>, std::string)) {
  // Holds the session weakly, so a menu entry that is still around does not keep a session alive.
  // Once the session is gone, a pick does nothing.
  return [weak, set](std::optional<std::string> v) {
    if (!v) return;
    if (auto f = weak.lock()) f->sessionScope().spawn(set(weak, *v), "toolbar setting");
  };
}

}  // namespace

// Reads the stored style once and gives it to each radio as the group value, so the radio whose
// value equals it is the selected one. The handlers get the weak pointer, since the owning one has
// been dropped by then.
QCoro::Task<StringRadios> toolbarViewStyle(std::string id, std::shared_ptr<FFI> shared) {
  std::weak_ptr<FFI> weak = shared;
  FFI* ffi = shared.get();
  shared.reset();  // the flow belongs to the session: it holds no owner of it
  WindowScope& scope = ffi->scope();
  // Without a stored style the group value is empty, which equals none of the three values, so no
  // radio is selected.
  const std::string group = (co_await ffi->bind().sessionGetViewStyle(ffi->sessionId)).value_or("");
  StringRadios v;
  for (const Choice& c : {Choice{"Scale original", "original", "view_mode_original"},
                          Choice{"Scale adaptive", "adaptive", "view_mode_adaptive"},
                          Choice{"Scale custom", "custom", "view_mode_custom"}})
    v.push_back({.text = qtranslate(scope, c.label),
                 .value = c.value,
                 .groupValue = group,
                 .onChanged = handler(weak, &setViewStyle),
                 .actionId = std::string(c.actionId)});
  co_return registerRadioMenuShortcuts(*ffi, std::move(v), kViewStyleActionIds);
}

// Builds three preset radios that share a handler, and a fourth that also opens a dialog. The id
// is needed only for that dialog.
QCoro::Task<StringRadios> toolbarImageQuality(std::string id, std::shared_ptr<FFI> shared) {
  std::weak_ptr<FFI> weak = shared;
  FFI* ffi = shared.get();
  shared.reset();
  WindowScope& scope = ffi->scope();
  const std::string group = (co_await ffi->bind().sessionGetImageQuality(ffi->sessionId)).value_or("");
  StringRadios v;
  for (const Choice& c : {Choice{"Good image quality", "best", "image_quality_best"},
                          Choice{"Balanced", "balanced", "image_quality_balanced"},
                          Choice{"Optimize reaction time", "low", "image_quality_low"}})
    v.push_back({.text = qtranslate(scope, c.label),
                 .value = c.value,
                 .groupValue = group,
                 .onChanged = handler(weak, &setImageQuality),
                 .actionId = std::string(c.actionId)});
  // "Custom" opens its dialog even without a value, and has no shortcut.
  v.push_back({.text = qtranslate(scope, "Custom"),
               .value = "custom",
               .groupValue = group,
               .onChanged = [weak, id](std::optional<std::string>) {
                 auto f = weak.lock();
                 if (!f) return;
                 // The quality is switched to custom without waiting for the call to finish, and
                 // the dialog opens right away.
                 spawnCall(f->sessionScope(), f->bind().sessionSetImageQuality(f->sessionId, "custom"),
                           "custom image quality");
                 customImageQualityDialog(f->sessionId, id, f);
               }});
  co_return registerRadioMenuShortcuts(*ffi, std::move(v), kImageQualityActionIds);
}

// Answers four flags in the order vp8, av1, h264, h265. For example, {"vp8": true, "h264": true}
// gives true, false, true, false. Bad input is logged, not thrown, and leaves the list short:
// {"vp8": true, "av1": 1} stops at the second key and gives a single flag. Callers must therefore
// check the size before they index.
std::vector<bool> alternativeCodecFlags(const std::string& text) {
  std::vector<bool> flags;
  try {
    const auto j = parseOutsideJson(text);
    if (!j.is_object()) throw std::invalid_argument("not an object");
    for (const char* k : {"vp8", "av1", "h264", "h265"}) {
      auto it = j.find(k);
      // A key that is absent or null counts as a codec that is not offered, and reading goes on
      // with the next one.
      if (it == j.end() || it->is_null()) {
        flags.push_back(false);
        continue;
      }
      // A number or a string is not taken for a flag. It ends the reading, and the flags gathered
      // so far are returned.
      if (!it->is_boolean()) throw std::invalid_argument(std::string(k) + " is not a boolean");
      flags.push_back(it->get<bool>());
    }
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Show Codec Preference err=" << e.what();
  }
  return flags;
}

QCoro::Task<StringRadios> toolbarCodec(std::string id, std::shared_ptr<FFI> shared) {
  std::weak_ptr<FFI> weak = shared;
  FFI* ffi = shared.get();
  shared.reset();
  WindowScope& scope = ffi->scope();
  const std::string alternatives = co_await ffi->bind().sessionAlternativeCodecs(ffi->sessionId);
  const std::string group = (co_await ffi->bind().sessionGetOption(ffi->sessionId, "codec-preference")).value_or("");
  const std::vector<bool> flags = alternativeCodecFlags(alternatives);
  StringRadios v;
  // The size is tested first, which keeps the indexing within bounds when the text could not be
  // read in full. With no alternative codec, the list stays empty and there is no choice to show.
  const bool offered = flags.size() == 4 && (flags[0] || flags[1] || flags[2] || flags[3]);
  if (offered) {
    QString autoLabel = qtranslate(scope, "Auto");
    // The codec in use is added only while "auto" is the stored preference, for example "Auto
    // (VP9)". An unknown or empty format leaves the plain label.
    if (group == "auto")
      if (const auto& format = ffi->qualityMonitorModel->data().codecFormat; format && !format->empty())
        autoLabel += " (" + QString::fromStdString(*format) + ")";
    auto add = [&](QString label, const char* value, const char* actionId) {
      v.push_back({.text = std::move(label),
                   .value = value,
                   .groupValue = group,
                   .onChanged = handler(weak, &setCodec),
                   .actionId = std::string(actionId)});
    };
    add(autoLabel, "auto", "codec_auto");
    if (flags[0]) add("VP8", "vp8", "codec_vp8");
    // VP9 has no flag of its own: it is offered whenever at least one of the four alternatives is.
    add("VP9", "vp9", "codec_vp9");
    if (flags[1]) add("AV1", "av1", "codec_av1");
    if (flags[2]) add("H264", "h264", "codec_h264");
    if (flags[3]) add("H265", "h265", "codec_h265");
  }
  // An empty list is registered too, together with the ids of the whole group.
  co_return registerRadioMenuShortcuts(*ffi, std::move(v), kCodecActionIds);
}

namespace {

// Flips a toggle option of the session and answers its new value.
QCoro::Task<bool> flip(FFI* ffi, const char* option) {
  // The toggle call is awaited first, and the value is then read back from the session, so callers
  // show what is really set and not what was clicked.
  co_await ffi->bind().sessionToggleOption(ffi->sessionId, option);
  co_return ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, option);
}

// Flips the option and copies the value read back into the shared state, from which
// toolbarCursor() takes the entry's checked value.
QCoro::Task<> toggleShowCursor(std::weak_ptr<FFI> weak, std::string id) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  const bool now = co_await flip(ffi, "show-remote-cursor");
  ShowRemoteCursorState::find(ffi->scope().locator(), id).set(now);
}

// Flips following and keeps three shared states in step: the lock on the show entry, the shown
// cursor, and the note that following was what turned the cursor on.
QCoro::Task<> toggleFollowCursor(std::weak_ptr<FFI> weak, std::string id) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  auto& l = ffi->scope().locator();
  const bool following = co_await flip(ffi, "follow-remote-cursor");
  // While this lock is set, toolbarCursor() gives the "Show remote cursor" entry no handler.
  ShowRemoteCursorLockState::find(l, id).set(following);
  // Following needs the remote cursor shown; the user's pick turns it on, never a build, and turning
  // following off gives showing back what it was.
  auto& showed = FollowShowedRemoteCursorState::find(l, id);
  const bool showing = ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, "show-remote-cursor");
  // With the cursor hidden, turning following on shows it and sets the note, and turning following
  // off hides it again and clears the note. If the cursor was already shown, turning following on
  // changes nothing here, so turning it off finds no note and leaves the cursor shown.
  if (following ? !showing : showed() && showing) {
    showed.set(following);
    ShowRemoteCursorState::find(l, id).set(co_await flip(ffi, "show-remote-cursor"));
  } else if (!following) {
    showed.set(false);
  }
}

// For options without a shared state to update. The string lives in this flow's frame, so its
// characters stay valid while flip() waits.
QCoro::Task<> toggleOption(std::weak_ptr<FFI> weak, std::string option) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  co_await flip(ffi, option.c_str());
}

// Besides flipping the option, stores the new value in the peer's shared option, which the menu
// entry reads when it is built.
QCoro::Task<> toggleZoomCursor(std::weak_ptr<FFI> weak, std::string id) {
  auto f = weak.lock();
  if (!f) co_return;
  FFI* ffi = f.get();
  f.reset();
  const bool now = co_await flip(ffi, "zoom-cursor");
  PeerBoolOption::find(ffi->scope().locator(), id, "zoom-cursor").set(now);
}

// Runs `act` as a flow of the session whatever value it is given; an absent value does nothing.
std::function<void(std::optional<bool>)> flipper(std::weak_ptr<FFI> weak, std::string arg,
                                                 QCoro::Task<> (*act)(std::weak_ptr<FFI>, std::string)) {
  return [weak, arg, act](std::optional<bool> v) {
    if (!v) return;
    if (auto f = weak.lock()) f->sessionScope().spawn(act(weak, arg), "cursor toggle");
  };
}

}  // namespace

// Builds the cursor entries from the peer's platform, its displays and the session's options. An
// entry that does not apply is left out, while one that applies but may not be changed now stays
// in the list without a handler. Building also writes the shared lock state, so it is more than a
// read.
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(std::string id, std::shared_ptr<FFI> shared) {
  std::weak_ptr<FFI> weak = shared;
  FFI* ffi = shared.get();
  shared.reset();
  WindowScope& scope = ffi->scope();
  auto& l = scope.locator();
  const Uuid sid = ffi->sessionId;
  const PeerInfo& pi = ffi->pi();
  std::vector<TToggleMenu> v;
  // The remote cursor can be shown apart from the picture only if the peer is not Android, does
  // not use Wayland and does not embed the cursor in its image.
  const bool shared3 = pi.platform != "Android" && !ffi->canvasModel->cursorEmbedded() && !pi.isWayland();
  const bool allDisplays = pi.currentDisplay == kAllDisplayValue;
  const bool multiUi = ffi->bind().sessionIsMultiUiSession(sid);
  auto& lock = ShowRemoteCursorLockState::find(l, id);
  if (shared3) {
    // Following is not offered in these two cases, so a lock left from before would keep the show
    // entry disabled with no entry to release it.
    if (allDisplays || multiUi) lock.set(false);
    const bool enabled = !ffi->ffiModel->viewOnly() && !lock();
    TToggleMenu show{.text = qtranslate(scope, "Show remote cursor"),
                     .value = ShowRemoteCursorState::find(l, id)(),
                     .actionId = std::string("toggle_show_remote_cursor")};
    // In view-only mode or under the lock, the entry still shows its state but has no handler.
    if (enabled) show.onChanged = flipper(weak, id, &toggleShowCursor);
    v.push_back(std::move(show));
  }
  // Following needs a peer of at least version 1.2.4 with more than one display, of which a single
  // one is being viewed in a session without several windows.
  if (shared3 && versionCmp(ffi->bind(), pi.version, "1.2.4") >= 0 && pi.displayCount() > 1 && !allDisplays &&
      !multiUi) {
    const bool following = ffi->bind().sessionGetToggleOptionSync(sid, "follow-remote-cursor");
    lock.set(following);
    v.push_back({.text = qtranslate(scope, "Follow remote cursor"),
                 .value = following,
                 .onChanged = flipper(weak, id, &toggleFollowCursor),
                 .actionId = std::string("toggle_follow_remote_cursor")});
    // Here the handler's argument is the option's name and not the peer's id, because
    // toggleOption() flips whatever option it is given.
    v.push_back({.text = qtranslate(scope, "Follow remote window focus"),
                 .value = ffi->bind().sessionGetToggleOptionSync(sid, "follow-remote-window"),
                 .onChanged = flipper(weak, "follow-remote-window", &toggleOption),
                 .actionId = std::string("toggle_follow_remote_window")});
  }
  const std::string style = (co_await ffi->bind().sessionGetViewStyle(sid)).value_or("");
  // A missing style is read as an empty string, which differs from "original", so the entry is
  // offered then as well.
  if (pi.platform != "Android" && style != "original")
    v.push_back({.text = qtranslate(scope, "Zoom cursor"),
                 .value = PeerBoolOption::find(l, id, "zoom-cursor")(),
                 .onChanged = flipper(weak, id, &toggleZoomCursor),
                 .actionId = std::string("toggle_zoom_cursor")});
  co_return registerToggleMenuShortcuts(*ffi, std::move(v), kCursorActionIds);
}

// Unlike the cursor entries, these are built without waiting, so the caller gets the list at once
// and its pointer keeps the session alive meanwhile. A null session gives an empty list and
// registers nothing.
std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI>& shared) {
  std::vector<TToggleMenu> v;
  if (!shared) return v;
  FFI& ffi = *shared;
  WindowScope& scope = ffi.scope();
  std::weak_ptr<FFI> weak = shared;
  const Uuid sid = ffi.sessionId;
  const bool keyboard = ffi.ffiModel->keyboard();
  const bool viewOnly = ffi.ffiModel->viewOnly();
  // Makes a handler for a named option. The value passed in is tested only for presence, since the
  // call flips whatever the session has stored.
  auto flipOption = [weak](std::string option) {
    return [weak, option](std::optional<bool> value) {
      if (!value) return;
      if (auto f = weak.lock())
        spawnCall(f->sessionScope(), f->bind().sessionToggleOption(f->sessionId, option), "keyboard toggle");
    };
  };
  if (keyboard && ffi.pi().platform == "Mac OS") {
    TToggleMenu e{.text = qtranslate(scope, "Swap control-command key"),
                  .value = ffi.bind().sessionGetToggleOptionSync(sid, "allow_swap_key"),
                  .actionId = std::string("toggle_swap_ctrl_cmd")};
    // In view-only mode the entry keeps showing its state, but without a handler it cannot be
    // changed.
    if (!viewOnly) e.onChanged = flipOption("allow_swap_key");
    v.push_back(std::move(e));
  }
  // This entry is left out altogether in view-only mode, where the others here stay without a
  // handler.
  if (ffi.connType == ConnType::defaultConn && keyboard && !viewOnly && ffi.inputModel->isRelativeMouseModeSupported())
    v.push_back({.text = qtranslate(scope, "Relative mouse mode"),
                 .value = ffi.inputModel->relativeMouseMode(),
                 .onChanged = [weak](std::optional<bool> value) {
                   auto f = weak.lock();
                   if (!f || !value) return;
                   // A change that did not apply puts the shown state back.
                   const bool before = f->inputModel->relativeMouseMode();
                   if (!f->inputModel->setRelativeMouseMode(*value)) f->inputModel->relativeMouseMode.set(before);
                 }});
  if (keyboard) {
    // The session's own setting wins. Only when it is missing or empty does the user's default
    // decide, and of either just "Y" checks the entry.
    std::string wheel = ffi.bind().sessionGetReverseMouseWheelSync(sid).value_or("");
    if (wheel.empty()) wheel = ffi.bind().mainGetUserDefaultOption("reverse_mouse_wheel");
    TToggleMenu e{.text = qtranslate(scope, "Reverse mouse wheel"), .value = wheel == "Y"};
    if (!viewOnly)
      e.onChanged = [weak](std::optional<bool> value) {
        auto f = weak.lock();
        if (!f || !value) return;
        // Writes the wanted value outright instead of flipping it, so a session that had been
        // following the user's default gets a setting of its own.
        spawnCall(f->sessionScope(), f->bind().sessionSetReverseMouseWheel(f->sessionId, *value ? "Y" : "N"),
                  "reverse mouse wheel");
      };
    v.push_back(std::move(e));
    TToggleMenu swap{.text = qtranslate(scope, "swap-left-right-mouse"),
                     .value = ffi.bind().sessionGetToggleOptionSync(sid, "swap-left-right-mouse"),
                     .actionId = std::string("toggle_swap_left_right_mouse")};
    if (!viewOnly) swap.onChanged = flipOption("swap-left-right-mouse");
    v.push_back(std::move(swap));
  }
  return registerToggleMenuShortcuts(ffi, std::move(v), kKeyboardToggleActionIds);
}

namespace {

// Names the builder that a refresher has to run, one value for each list of action ids registered
// below.
enum class Group { controls, keyboard, cursor, display, viewStyle, imageQuality, codec };

// Rebuilds one group for the sake of the registration inside its builder, and the entries
// themselves are thrown away.
QCoro::Task<> refreshGroup(QPointer<QWidget> context, std::weak_ptr<FFI> weak, std::string id, Group group) {
  auto f = weak.lock();
  if (!f) co_return;
  // When the page is gone or the session is closed, all of the model's shortcuts are cleared and
  // nothing is rebuilt, which would register them again.
  if (!context || f->closed) {
    f->shortcutModel->clear();
    co_return;
  }
  switch (group) {
    case Group::controls:
      // The controls and keyboard builders finish within the call, so the owning pointer can
      // simply be held across them.
      toolbarControls(id, f);
      break;
    case Group::keyboard:
      toolbarKeyboardToggles(f);
      break;
    case Group::cursor:
      // The pointer is moved into the builder, which drops it before its first wait. A copy kept
      // here would hold the session alive for as long as the builder is suspended.
      co_await toolbarCursor(id, std::move(f));
      break;
    case Group::display:
      co_await toolbarDisplayToggle(id, std::move(f));
      break;
    case Group::viewStyle:
      co_await toolbarViewStyle(id, std::move(f));
      break;
    case Group::imageQuality:
      co_await toolbarImageQuality(id, std::move(f));
      break;
    case Group::codec:
      co_await toolbarCodec(id, std::move(f));
      break;
  }
}

// Builds the five asynchronous groups one after another. The session is locked anew for each, so
// the rest are skipped if it ended during an earlier wait.
QCoro::Task<> bindOnce(std::weak_ptr<FFI> weak, std::string id) {
  if (auto f = weak.lock()) co_await toolbarCursor(id, std::move(f));
  if (auto f = weak.lock()) co_await toolbarDisplayToggle(id, std::move(f));
  if (auto f = weak.lock()) co_await toolbarViewStyle(id, std::move(f));
  if (auto f = weak.lock()) co_await toolbarImageQuality(id, std::move(f));
  if (auto f = weak.lock()) co_await toolbarCodec(id, std::move(f));
}

}  // namespace

// Registers a refresher for each of the seven groups, then builds six of them a first time. The
// control entries are not built here, only when their refresher runs. A null session does nothing.
void registerToolbarShortcuts(QWidget* context, const std::string& id, const std::shared_ptr<FFI>& ffi) {
  if (!ffi) return;
  std::weak_ptr<FFI> weak = ffi;
  // The refreshers are the session's shortcut model's, which outlives the page they are for.
  QPointer<QWidget> ctx(context);
  ShortcutModel& model = *ffi->shortcutModel;
  // Each list of action ids is paired with the group that rebuilds it. A new group needs a pair
  // here, a value in Group and a case in refreshGroup().
  for (auto [ids, group] : {std::pair{&kControlsActionIds, Group::controls},
                            std::pair{&kKeyboardToggleActionIds, Group::keyboard}, std::pair{&kCursorActionIds, Group::cursor},
                            std::pair{&kDisplayToggleActionIds, Group::display},
                            std::pair{&kViewStyleActionIds, Group::viewStyle},
                            std::pair{&kImageQualityActionIds, Group::imageQuality},
                            std::pair{&kCodecActionIds, Group::codec}})
    model.registerRefresher(*ids, [ctx, weak, id, group = group] { return refreshGroup(ctx, weak, id, group); });
  // Built directly because it needs no waiting, so the keyboard shortcuts are in place before this
  // function returns. The flow below takes care of the groups that have to ask the session first.
  toolbarKeyboardToggles(ffi);
  ffi->sessionScope().spawn(bindOnce(weak, id), "bind toolbar shortcuts");
}

}  // namespace zr
