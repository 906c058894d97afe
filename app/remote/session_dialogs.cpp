/*
 * Builds and runs the dialogs that act on one session, and sends their results to the core. The
 * quality and password dialogs first read stored settings, so they run as coroutines in the
 * session's or the manager's scope; the switch, note and trackpad dialogs are shown at once.
 * Handlers that share changing state hold it through shared pointers, since they can outlive the
 * function that made them. Quality values go out while the user moves the controls, whereas the
 * other dialogs send on OK. The trackpad dialog stays open until its save has succeeded; the
 * password and note dialogs close without waiting for the core.
 */
#include "remote/session_dialogs.h"

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_icons.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/prompts/conn_end_note.h"
#include "dialogs/settings/custom_image_quality_widget.h"
#include "dialogs/settings/trackpad_speed_widget.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/state/shared_states.h"
#include "foundation/util/helpers.h"
#include "input/input_model.h"
#include "remote/remote_log.h"
#include "session/ffi.h"
#include "session/peer_info.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

QWidget* titleLabel(WindowScope& scope, const std::string& key, std::optional<Glyph> glyph = std::nullopt,
                    QColor color = QColor(0x80, 0x80, 0x80)) {
  auto* label = new QLabel;
  label->setObjectName("sessionDialogTitle");
  // Plain text keeps Qt from reading a translation that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(qtranslate(scope, key));
  QFont f = label->font();
  f.setPixelSize(21);
  label->setFont(f);
  if (!glyph) return label;
  auto* row = new QWidget;
  row->setObjectName("sessionDialogTitleRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setPixmap(glyphIcon(*glyph, color).pixmap(24, 24));
  layout->addWidget(icon);
  layout->addWidget(label, 1);
  return row;
}

// The connection is known to be direct; unknown counts as not.
bool knownDirect(WindowScope& scope, const std::string& id) {
  // Three cases give false: no entry for this id, an entry still holding the invalid marker, and
  // one with some other text. Only an empty direct() counts as direct.
  auto type = scope.locator().tryFind<ConnectionType>(ConnectionTypeState::tag(id));
  return type && type->direct() != kInvalidValueStr && type->direct().empty();
}

// ---- custom image quality

struct QualityDialogState {
  // Shared by the slider handlers and Close, each of which may run setCustomValues. The initial
  // values are what the dialog opened with, after the range checks.
  double initQuality = kDefaultCustomQuality;
  double initFps = kDefaultCustomFps;
  // Set once a value of that kind has been sent, so its initial value is not sent later over the
  // user's choice.
  bool qualitySet = false;
  bool fpsSet = false;
  bool hideFps = false;
  bool hideMoreQuality = false;
};

// Sends the values given, then the initial value of each kind that has not been sent yet. With 70
// and 45 stored, moving the frame rate to 60 sends fps 60 and then quality 70; a later Close finds
// both flags set and sends nothing.
QCoro::Task<> setCustomValues(Corvidex* bind, Uuid sessionId, std::shared_ptr<QualityDialogState> state,
                              std::optional<double> quality, std::optional<double> fps) {
  qCDebug(lcRemote).noquote() << "setCustomValues quality:" << (quality ? QString::number(*quality) : "null")
                              << "fps:" << (fps ? QString::number(*fps) : "null");
  if (quality) {
    // The flag goes up before the await: another call may run while this one is suspended, and
    // would otherwise send the initial quality after the user's.
    state->qualitySet = true;
    co_await bind->sessionSetCustomImageQuality(sessionId, static_cast<int32_t>(std::trunc(*quality)));
  }
  if (fps) {
    state->fpsSet = true;
    co_await bind->sessionSetCustomFps(sessionId, static_cast<int32_t>(std::trunc(*fps)));
  }
  if (!state->qualitySet) {
    state->qualitySet = true;
    co_await bind->sessionSetCustomImageQuality(sessionId, static_cast<int32_t>(std::trunc(state->initQuality)));
  }
  if (!state->hideFps && !state->fpsSet) {
    state->fpsSet = true;
    co_await bind->sessionSetCustomFps(sessionId, static_cast<int32_t>(std::trunc(state->initFps)));
  }
}

// A flow of the session: the session object outlives it.
QCoro::Task<> runCustomImageQualityDialog(Uuid sessionId, std::string id, FFI* ffi) {
  WindowScope& scope = ffi->scope();
  Corvidex* bind = &ffi->bind();
  // The control may hand on its last value while it goes, after the session.
  QPointer<Scope> flows(&ffi->sessionScope());
  auto state = std::make_shared<QualityDialogState>();
  const bool direct = knownDirect(scope, id);
  const std::string version = ffi->pi().version;
  const bool publicForFps = co_await bind->mainIsUsingPublicServer();
  // Hidden when a public server is in use and the connection is not known to be direct, or when
  // the peer is older than 1.2.0: 1.1.9 hides it, while 1.4.9 on a public server shows it if
  // direct.
  state->hideFps = (publicForFps && !direct) || versionCmp(*bind, version, "1.2.0") < 0;
  const bool publicForMore = co_await bind->mainIsUsingPublicServer();
  // Same server rule with a higher version bound: 1.2.1 has the frame rate but not the larger
  // quality range.
  state->hideMoreQuality = (publicForMore && !direct) || versionCmp(*bind, version, "1.2.2") < 0;
  const std::optional<std::vector<int32_t>> stored = co_await bind->sessionGetCustomImageQuality(sessionId);
  const double maxQuality = state->hideMoreQuality ? kMaxCustomQuality : kMaxMoreCustomQuality;
  // Anything but exactly one stored number falls back to the default.
  double quality = stored && stored->size() == 1 ? (*stored)[0] : kDefaultCustomQuality;
  // Out of range resets to the default instead of clamping: a stored 1500 opens as 50 when the
  // larger range is hidden.
  if (quality < kMinCustomQuality || quality > maxQuality) quality = kDefaultCustomQuality;
  state->initQuality = quality;
  const std::optional<std::string> fpsText = co_await bind->sessionGetOption(sessionId, "custom-fps");
  double fps = kDefaultCustomFps;
  // A missing or unreadable option keeps the default; a readable one still has to pass the range
  // check, so 200 ends up as 30.
  if (fpsText) {
    bool ok = false;
    const double v = QString::fromStdString(*fpsText).trimmed().toDouble(&ok);
    if (ok) fps = v;
  }
  if (fps < kMinCustomFps || fps > kMaxCustomFps) fps = kDefaultCustomFps;
  state->initFps = fps;

  OverlayDialogManager& dm = ffi->dialogManager();
  // The dialog's handlers run only while it is shown.
  OverlayDialogManager* dialogs = &dm;
  auto* content = customImageQualityWidget(
      scope, {.initQuality = state->initQuality,
              .initFps = state->initFps,
              .setQuality =
                  [flows, bind, sessionId, state](double v) {
                    // The pointer is null once the session's scope has been destroyed. The inner
                    // lambda is no coroutine itself: it calls setCustomValues, whose parameters
                    // are copied into the coroutine frame, so nothing depends on the captures
                    // afterwards.
                    if (flows)
                      flows->spawnIfOpen([=] { return setCustomValues(bind, sessionId, state, v, std::nullopt); },
                                         "custom quality");
                  },
              .setFps =
                  [flows, bind, sessionId, state](double v) {
                    if (flows)
                      flows->spawnIfOpen([=] { return setCustomValues(bind, sessionId, state, std::nullopt, v); },
                                         "custom fps");
                  },
              .showFps = !state->hideFps,
              .showMoreQuality = !state->hideMoreQuality});
  auto* close = dialogButton(scope, "Close", [flows, bind, sessionId, state, dialogs] {
    // With neither value given this sends just the initial values still outstanding. Escape does
    // not pass through here and so sends nothing.
    if (flows)
      flows->spawnIfOpen([=] { return setCustomValues(bind, sessionId, state, std::nullopt, std::nullopt); },
                         "custom quality close");
    // The send above belongs to the session's scope, not to the dialog, so dismissing does not end
    // it.
    dialogs->dismissAll();
  });
  msgBoxCommon(dm, "Custom Image Quality", content, {close});
}

// ---- trackpad speed

struct TrackpadDialogState {
  // What the dialog opened with; saveTrackpadSpeed compares against it and skips the core when
  // nothing changed.
  int initialSpeed = kDefaultTrackpadSpeed;
  // Handed to the widget as its value. OK does not read it but speedText, which the widget's text
  // callbacks keep current.
  std::shared_ptr<SimpleWrapper<int>> speed;
  QString speedText;
  // True from an accepted submit until the save fails; it blocks further submits, Cancel and
  // Escape.
  bool isSubmitting = false;
};

// A flow of the session: the session object outlives it.
QCoro::Task<> saveTrackpadSpeed(Uuid sessionId, FFI* ffi, std::shared_ptr<TrackpadDialogState> state, int value,
                                std::function<void(std::function<void()>)> setState,
                                std::function<void(std::optional<bool>)> close) {
  WindowScope& scope = ffi->scope();
  try {
    if (value != state->initialSpeed) {
      co_await ffi->bind().sessionSetTrackpadSpeed(sessionId, value);
      // Runs after the core has stored the speed, because the input model reads it back from
      // there.
      co_await ffi->inputModel->updateTrackpadSpeed();
    }
    close(true);
  } catch (const WindowClosed&) {
    // Caught ahead of the general handler so that a closing window is not reported as a failed
    // save on a scope that is going away.
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Failed to save trackpad speed: " + QString::fromStdString(exceptionText(e));
    showToast(scope, translate(scope, "Failed"), {.error = true});
    // Going through setState rebuilds the dialog, which enables the buttons again. initialSpeed is
    // untouched, so a retry with the same text calls the core once more.
    setState([state] { state->isSubmitting = false; });
  }
}

QCoro::Task<> runRestart(WindowScope* scope, CoreFuture<std::optional<bool>> answer, Uuid sessionId) {
  // Cancel and Escape give nullopt, which counts as no.
  const std::optional<bool> ok = co_await answer;
  if (ok.value_or(false)) spawnCall(*scope, bindOf(*scope).sessionRestartRemoteDevice(sessionId), "restart");
}

QCoro::Task<> switchSides(WindowScope* scope, Uuid sessionId, std::string id) {
  // Awaited before the tab closes: if the call throws, closeConnection is not reached and the tab
  // stays.
  co_await bindOf(*scope).sessionSwitchSides(sessionId);
  closeConnection(*scope, id);
}

// A flow of the dialog manager: it ends when the manager goes.
QCoro::Task<> runSetOSPassword(WindowScope* scope, OverlayDialogManager* dialogs, Uuid sessionId, bool login,
                               std::optional<std::string> osPassword, std::function<void()> closeCallback) {
  Corvidex& bind = bindOf(*scope);
  // nullopt asks for the stored password; a given one, even if empty, is used as it is.
  if (!osPassword) {
    // Both reads are tied to the manager's flows, because the code after each await uses the raw
    // dialogs pointer.
    auto stored = guardedBy(dialogs->flows(), bind.sessionGetOption(sessionId, "os-password"));
    osPassword = (co_await stored).value_or("");
  }
  auto autoLoginOption = guardedBy(dialogs->flows(), bind.sessionGetOption(sessionId, "auto-login"));
  const bool autoLogin = !(co_await autoLoginOption).value_or("").empty();
  auto answer = dialogs->show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto autoLoginState = std::make_shared<bool>(autoLogin);
    auto* content = new QWidget;
    content->setObjectName("osPasswordDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* password = new PasswordWidget(*scope, {});
    password->edit()->setText(QString::fromStdString(*osPassword));
    column->addWidget(password);
    auto* check = new QCheckBox(literalLabel(qtranslate(*scope, "Auto Login")));
    check->setObjectName("osPasswordAutoLogin");
    check->setChecked(autoLogin);
    QObject::connect(check, &QCheckBox::toggled, content, [autoLoginState](bool on) { *autoLoginState = on; });
    column->addWidget(check);
    // The handlers run only while the dialog, and so its field, is shown.
    PasswordWidget* field = password;
    // OK and Cancel both end here, so the callback runs for either and the answer is nullopt in
    // both cases.
    auto closeWithCallback = [close, closeCallback] {
      close(std::nullopt);
      if (closeCallback) closeCallback();
    };
    auto submit = [scope, sessionId, login, field, autoLoginState, closeWithCallback] {
      // Only the ends are trimmed: "  s3cret pass  " becomes "s3cret pass".
      const std::string text = field->text().trimmed().toStdString();
      Corvidex& core = bindOf(*scope);
      // An empty field is stored too, which clears an earlier password, but it is not typed on the
      // peer.
      spawnCall(*scope, core.sessionPeerOption(sessionId, "os-password", text), "store os password");
      spawnCall(*scope, core.sessionPeerOption(sessionId, "auto-login", *autoLoginState ? "Y" : ""),
                "store auto-login");
      if (!text.empty() && login) spawnCall(*scope, core.sessionInputOsPassword(sessionId, text), "type os password");
      closeWithCallback();
    };
    auto* cancel = dialogButton(*scope, "Cancel", closeWithCallback, true, glyphIcon(Glyph::close));
    auto* ok = dialogButton(*scope, "OK", submit, false, glyphIcon(Glyph::tick));
    return new CustomAlertDialog(*scope, {.title = titleLabel(*scope, "OS Password", Glyph::lock),
                                          .content = content,
                                          .actions = {cancel, ok},
                                          .onSubmit = submit,
                                          .onCancel = closeWithCallback});
  });
  // The result is unused; the await keeps this flow running until the dialog has closed.
  co_await answer;
}

}  // namespace

std::string restartRemoteDeviceText(const std::string& question, const PeerInfo& pi, const std::string& id) {
  return question + " \n" + pi.username + "@" + pi.hostname + "(" + id + ") ?";
}

QCoro::Task<> showRestartRemoteDevice(const PeerInfo& pi, std::string id, Uuid sessionId,
                                      OverlayDialogManager& dialogManager) {
  WindowScope* scope = &dialogManager.scope();
  const std::string text = restartRemoteDeviceText(translate(*scope, "Are you sure you want to restart"), pi, id);
  auto answer = dialogManager.show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        auto* body = new QLabel(QString::fromStdString(text));
        body->setObjectName("restartText");
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [close] { close(true); };
        return new CustomAlertDialog(
            *scope, {.title = titleLabel(*scope, "Restart remote device", Glyph::warning, QColor(0xE0, 0x4F, 0x5F)),
                     .content = body,
                     .actions = {dialogButton(*scope, "Cancel", cancel, true, glyphIcon(Glyph::close)),
                                 dialogButton(*scope, "OK", ok, false, glyphIcon(Glyph::tick))},
                     .onSubmit = ok,
                     .onCancel = cancel});
      },
      false, false, std::string(kRestartDialogTag));
  co_await runRestart(scope, std::move(answer), sessionId);
}

void customImageQualityDialog(Uuid sessionId, std::string id, std::shared_ptr<FFI> ffi) {
  if (!ffi) return;
  ffi->sessionScope().spawn(runCustomImageQualityDialog(sessionId, std::move(id), ffi.get()), "custom quality dialog");
}

void showConfirmSwitchSidesDialog(Uuid sessionId, std::string id, OverlayDialogManager& dialogManager) {
  WindowScope* scope = &dialogManager.scope();
  auto answer = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto cancel = [close] { close(std::nullopt); };
    // The tab goes once the peer took the request; the dialog goes with its page.
    auto ok = [scope, sessionId, id] { scope->spawn(switchSides(scope, sessionId, id), "switch sides"); };
    return new CustomAlertDialog(
        *scope,
        {.content = msgboxContent(*scope, "info", "Switch Sides", "Please confirm if you want to share your desktop?"),
         .actions = {dialogButton(*scope, "Cancel", cancel, true), dialogButton(*scope, "OK", ok)},
         .onSubmit = ok,
         .onCancel = cancel});
  });
  answer.onComplete([] {});
}

void showAuditDialog(std::shared_ptr<FFI> ffi) {
  if (!ffi) return;
  WindowScope* scope = &ffi->scope();
  const Uuid sessionId = ffi->sessionId;
  const std::string last = ffi->bind().sessionGetLastAuditNote(sessionId);
  auto answer = ffi->dialogManager().show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto cancel = [close] { close(std::nullopt); };
    auto* box = new QWidget;
    box->setObjectName("auditNoteBox");
    box->setFixedSize(250, 120);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    auto* field = new NoteTextField(*scope, cancel);
    field->setObjectName("noteField");
    field->edit()->setPlainText(QString::fromStdString(last));
    l->addWidget(field);
    // Runs only while the dialog, and so its field, is shown.
    auto ok = [scope, sessionId, note = field, close] {
      // Neither trimmed nor checked for being empty: an empty note replaces the last one.
      const std::string text = note->text().toStdString();
      spawnCall(*scope, bindOf(*scope).sessionSendNote(sessionId, text), "send note");
      close(true);
    };
    return new CustomAlertDialog(
        *scope, {.title = titleLabel(*scope, "Note"),
                 .content = box,
                 .actions = {dialogButton(*scope, "Cancel", cancel, true), dialogButton(*scope, "OK", ok)},
                 .onSubmit = ok,
                 .onCancel = cancel});
  });
  answer.onComplete([] {});
}

void showSetOSPassword(Uuid sessionId, bool login, OverlayDialogManager& dialogManager,
                       std::optional<std::string> osPassword, std::function<void()> closeCallback) {
  WindowScope* scope = &dialogManager.scope();
  // Spawned in the manager's flows because the coroutine keeps a raw pointer to the manager.
  dialogManager.flows().spawn(
      runSetOSPassword(scope, &dialogManager, sessionId, login, std::move(osPassword), std::move(closeCallback)),
      "os password dialog");
}

std::optional<int> validTrackpadSpeed(const std::string& text) {
  bool ok = false;
  // toInt refuses text such as "12ab" or an empty field; "5" and "1001" parse but fall outside the
  // range. Both limits are accepted.
  const int n = QString::fromStdString(text).toInt(&ok);
  if (!ok || n < kMinTrackpadSpeed || n > kMaxTrackpadSpeed) return std::nullopt;
  return n;
}

void trackpadSpeedDialog(Uuid sessionId, std::shared_ptr<FFI> ffi) {
  if (!ffi) return;
  WindowScope* scope = &ffi->scope();
  auto state = std::make_shared<TrackpadDialogState>();
  state->initialSpeed = ffi->inputModel ? ffi->inputModel->trackpadSpeed() : kDefaultTrackpadSpeed;
  state->speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{state->initialSpeed});
  state->speedText = QString::number(state->initialSpeed);
  // Weak, so that an open dialog does not keep the session alive.
  std::weak_ptr<FFI> weakFfi = ffi;
  auto answer = ffi->dialogManager().show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto setState = ctx.setState;
    auto submit = [scope, sessionId, weakFfi, state, setState, close](std::optional<QString> submitted) {
      // Return in the field and OK both arrive here, so a second submit during a save is dropped
      // at this point.
      if (state->isSubmitting) return;
      if (submitted) state->speedText = *submitted;
      const auto value = validTrackpadSpeed(state->speedText.toStdString());
      // Refused before isSubmitting is set, so the dialog stays open and editable after the toast,
      // which reads "Invalid format: 10-1000".
      if (!value) {
        showToast(*scope,
                  translate(*scope, "Invalid format") + ": " + std::to_string(kMinTrackpadSpeed) + "-" +
                      std::to_string(kMaxTrackpadSpeed),
                  {.error = true});
        return;
      }
      auto ffi = weakFfi.lock();
      if (!ffi) return;
      // Must precede the save: with an unchanged speed saveTrackpadSpeed may close the dialog
      // without ever suspending, and a failure clears the flag again.
      setState([state] { state->isSubmitting = true; });
      ffi->sessionScope().spawn(saveTrackpadSpeed(sessionId, ffi.get(), state, *value, setState, close),
                                "trackpad speed");
    };
    auto* content =
        new TrackpadSpeedWidget(*scope, {.value = state->speed,
                                         .onTextChanged = [state](const QString& t) { state->speedText = t; },
                                         .onTextSubmitted = [submit](const QString& t) { submit(t); }});
    auto* cancel = dialogButton(
        *scope, "Cancel", [close] { close(std::nullopt); }, true, glyphIcon(Glyph::close));
    auto* ok = dialogButton(
        *scope, "OK", [submit] { submit(std::nullopt); }, false, glyphIcon(Glyph::tick));
    // Keeps both buttons in step with isSubmitting when setState rebuilds the dialog.
    ctx.onRebuild([state, cancel, ok] {
      cancel->setEnabled(!state->isSubmitting);
      ok->setEnabled(!state->isSubmitting);
    });
    return new CustomAlertDialog(*scope, {.title = titleLabel(*scope, "Trackpad speed"),
                                          .content = content,
                                          .actions = {cancel, ok},
                                          .onSubmit = [submit] { submit(std::nullopt); },
                                          .onCancel =
                                              [state, close] {
                                                // Escape does not depend on the Cancel button being
                                                // enabled, so it needs its own check.
                                                if (!state->isSubmitting) close(std::nullopt);
                                              }});
  });
  answer.onComplete([] {});
}

}  // namespace zr
