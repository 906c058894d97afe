/*
 * Builds the keyboard shortcuts page and the dialog that records a chord. Each rebuild draws the
 * rows from the store; a click starts a coroutine in the body's own flow scope, which may ask
 * through a dialog, hands the store a change function and queues a rebuild once the write is done.
 * The change functions work on the stored text they are given, not on what the page last drew, so
 * other fields survive. In the dialog the recorder turns key events into RecordingKey values, a
 * shared RecordingState judges them, and a refresh closure shows the verdict.
 */
#include "input/shortcuts/keyboard_shortcuts_page.h"

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "input/shortcuts/shortcut_config.h"
#include "input/shortcuts/shortcut_display.h"
#include "input/shortcuts/shortcut_model.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;

// Keeps its closing semicolon: further declarations are appended to it, and it is appended to
// others.
constexpr const char* kHint = "color: #8A8A8A;";

// Fills each "{}" of a translated text. The search resumes behind the inserted text, so a value
// that itself holds "{}" is not expanded again and the loop ends: "a {} b {}" with "x" gives "a x
// b x".
std::string replaceAll(std::string text, const std::string& with) {
  for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + with.size()))
    text.replace(at, 2, with);
  return text;
}

// The stored object as the page edits it: "enabled" and "bindings" always there.
OJson pageObjectFrom(const std::string& text) {
  OJson object = decodeShortcutObject(text);
  // A null counts as missing. "enabled" goes in before "bindings", and ordered_json keeps that
  // order in the stored text; text that is not JSON becomes {"enabled":false,"bindings":[]} here.
  if (!object.contains("enabled") || object["enabled"].is_null()) object["enabled"] = false;
  if (!object.contains("bindings") || object["bindings"].is_null()) object["bindings"] = OJson::array();
  return object;
}

// Searches the action groups before any platform filter, so a binding whose action has no row here
// can still be named. An id found nowhere is returned as it is.
std::string labelForAction(WindowScope& scope, const std::string& actionId) {
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (e.id == actionId) return translate(scope, e.labelKey);
  return actionId;
}

QWidget* heading(const QString& text, bool group) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(group ? 0 : 16, group ? 12 : 8, 0, 4);
  auto* title = new QLabel(text);
  // Stops a translation with markup characters from being drawn as rich text.
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(group ? "groupHeading" : "subgroupHeading");
  title->setStyleSheet(group ? "color: #0071FF; font-weight: 600;" : QString(kHint));
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet(group ? "color: #C8C8C8;" : "color: #E4E4E4;");
  rule->setLineWidth(1);
  if (!group) rule->setMaximumHeight(1);
  l->addWidget(title);
  // The stretch gives the line all the width the title leaves.
  l->addWidget(rule, 1);
  return row;
}

// What a binding's change makes of the stored object.
std::function<OJson(const std::string&)> bindingChange(std::string actionId, std::optional<OJson> binding,
                                                       std::optional<std::string> clearActionId) {
  // Setting and clearing are the same operation: drop the old entry, then append the new one if
  // there is one. The closure owns copies of its arguments, so it can run after the caller's are
  // gone.
  return [actionId, binding, clearActionId](const std::string& stored) {
    OJson object = pageObjectFrom(stored);
    OJson kept = OJson::array();
    // Only what shortcutBindingMapsFrom returns is written back, so an entry it leaves out
    // disappears from the store with the next edit of any action.
    for (auto& b : shortcutBindingMapsFrom(object["bindings"])) {
      const auto& action = b["action"];
      // Drops the action's previous chord and, on a replace, the entry of the action that held the
      // new chord; otherwise two actions would share it.
      if (action == actionId || (clearActionId && action == *clearActionId)) continue;
      kept.push_back(std::move(b));
    }
    // The new entry goes last, whatever place the old one had.
    if (binding) kept.push_back(*binding);
    object["bindings"] = std::move(kept);
    return object;
  };
}

// Answers true for OK and submit, false for the Cancel button and onCancel. The builder holds the
// scope by reference, so the scope has to outlive the dialog.
OverlayDialogManager::Builder<bool> resetConfirm(WindowScope& scope) {
  return [&scope](DialogContext<bool>& ctx) -> QWidget* {
        // Copied out of ctx, because the callbacks run after this builder has returned.
        auto close = ctx.close;
        auto* title = new QLabel(qtranslate(scope, "Reset to defaults"));
        title->setStyleSheet("font-weight: 600; font-size: 16px;");
        auto* text = new QLabel(qtranslate(scope, "shortcut-reset-confirm-tip"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        return new CustomAlertDialog(
            scope, {.title = title,
                    .content = text,
                    .actions = {dialogButton(scope, "Cancel", [close] { close(false); }, true),
                                dialogButton(scope, "OK", [close] { close(true); })},
                    .onSubmit = [close] { close(true); },
                    .onCancel = [close] { close(false); }});
  };
}

// Text and colour are chosen in one place so that they stay in step. Each kind sets *style; the
// return after the switch leaves it untouched, so the caller passes an empty string.
QString statusText(WindowScope& scope, const RecordingStatus& status,
                   const std::function<std::string(const std::string&)>& labelFor, QString* style) {
  switch (status.kind) {
    // The subject is the name of the key here: "F13" gives ✗ "F13" can't be used as a shortcut.
    case RecordingStatusKind::refused:
      *style = "color: #D32F2F;";
      return "✗ " + qs(replaceAll(translate(scope, "shortcut-key-not-supported"), status.subject));
    case RecordingStatusKind::pressKeys:
      *style = kHint;
      return qtranslate(scope, "shortcut-recording-press-keys-tip");
    case RecordingStatusKind::needsModifier:
      *style = "color: #D32F2F;";
      return "✗ " + qs(replaceAll(translate(scope, "shortcut-must-include-modifiers"), "Ctrl / Alt / Shift"));
    // A warning and not a refusal: the chord can still be saved as a replacement. The subject is
    // an action id in this case, hence the lookup of its label.
    case RecordingStatusKind::conflict:
      *style = "color: #F57C00;";
      return "⚠ " + qtranslate(scope, "shortcut-already-bound-to") + " \"" + qs(labelFor(status.subject)) + "\"";
    case RecordingStatusKind::valid:
      *style = "color: #2E7D32;";
      return "✓ " + qtranslate(scope, "Valid");
  }
  return {};
}

}  // namespace

InfoTooltipIcon::InfoTooltipIcon(WindowScope& scope, const std::string& tipKey, QWidget* parent)
    : QLabel("?", parent), scope_(scope), tip_(qtranslate(scope, tipKey)) {
  setObjectName("infoTooltipIcon");
  setAlignment(Qt::AlignCenter);
  // The two side margins of 6 are added to the width, which leaves a 16 by 16 square for the mark.
  setFixedSize(16 + 12, 16);
  setContentsMargins(6, 0, 6, 0);
  setStyleSheet(QString(kHint) + " font-weight: 600;");
  setToolTip(tip_);
  setToolTipDuration(6000);
}

// Passing rect() makes Qt hide the tip once the pointer leaves the icon, even before the 6000 ms
// are over. With a height of 16 the anchor lies 24 pixels above the icon's top edge.
void InfoTooltipIcon::showTip() {
  // Above the icon, where the pointer does not cover it.
  QToolTip::showText(mapToGlobal(QPoint(0, -height() - 8)), tip_, this, rect(), 6000);
}

// Takes over the tooltip timing: resting on the icon for 250 ms shows the tip, leaving earlier
// cancels it, and a press shows it at once. Enter and Leave still go on to QLabel.
bool InfoTooltipIcon::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Enter: {
      // The handle is a member: the timer goes with the icon.
      rest_ = scope_.clock().singleShot(std::chrono::milliseconds(250), [this] { showTip(); });
      break;
    }
    case QEvent::Leave:
      rest_.cancel();
      break;
    case QEvent::ToolTip:
      // The rest timer shows it.
      return true;
    case QEvent::MouseButtonPress:
      // A timer left running would show the tip a second time after the press.
      rest_.cancel();
      showTip();
      return true;
    default:
      break;
  }
  return QLabel::event(e);
}

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(WindowScope& scope, OverlayDialogManager& dialogs,
                                                     QWidget* parent)
    : QScrollArea(parent), scope_(scope), dialogs_(dialogs), flows_(scope, "keyboard shortcuts page") {
  setObjectName("keyboardShortcutsBody");
  // Lets the content follow the viewport's width; the wrapped description and the row stretches
  // depend on it.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  rebuild();
}

OJson KeyboardShortcutsPageBody::readJson() { return pageObjectFrom(ShortcutStore::of(scope_).storage().read()); }

std::string KeyboardShortcutsPageBody::labelFor(const std::string& actionId) { return labelForAction(scope_, actionId); }

// Builds a complete new content widget and swaps it in at the end; nothing is updated in place. A
// flow started by a row's button must therefore queue this call and not make it directly.
void KeyboardShortcutsPageBody::rebuild() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(2);
  auto* description = new QLabel(qtranslate(scope_, "shortcut-page-description"));
  description->setObjectName("shortcutPageDescription");
  description->setTextFormat(Qt::PlainText);
  description->setWordWrap(true);
  description->setStyleSheet(kHint);
  column->addWidget(description);
  // While shortcuts are off only the description is shown; the stored bindings are left alone.
  if (ShortcutModel::isEnabled(scope_)) {
    auto row = [&](const KeyboardShortcutActionEntry& e, int indent) {
      auto* w = new QWidget;
      w->setObjectName("shortcutRow");
      w->setProperty("actionId", qs(e.id));
      auto* l = new QHBoxLayout(w);
      l->setContentsMargins(indent, 2, 0, 2);
      auto* label = new QLabel(qtranslate(scope_, e.labelKey));
      label->setTextFormat(Qt::PlainText);
      l->addWidget(label, 5);
      // The false asks for the chord even in pass-through mode, where the default argument hides
      // it.
      const auto chord = ShortcutDisplay::of(scope_).formatFor(e.id, false);
      auto* chordLabel = new QLabel(chord ? qs(*chord) : QString::fromUtf8("—"));
      // The action id in the object names lets a single row's widgets be found, as in
      // "chord:refresh" or "edit:refresh".
      chordLabel->setObjectName(qs("chord:" + e.id));
      chordLabel->setTextFormat(Qt::PlainText);
      chordLabel->setStyleSheet(chord ? "font-family: Consolas, monospace;" : kHint);
      l->addWidget(chordLabel, 4);
      auto* edit = new QPushButton(QString::fromUtf8("✎"));
      edit->setObjectName(qs("edit:" + e.id));
      edit->setToolTip(qtranslate(scope_, "Edit"));
      edit->setFlat(true);
      edit->setFixedWidth(40);
      // The click handlers outlive the entry this loop refers to, so they capture a copy of the
      // id.
      const std::string id = e.id;
      connect(edit, &QPushButton::clicked, this, [this, id] { onEdit(id); });
      l->addWidget(edit);
      // The slot keeps the columns in line whether or not the action is bound.
      auto* slot = new QWidget;
      slot->setFixedWidth(40);
      auto* sl = new QHBoxLayout(slot);
      sl->setContentsMargins(0, 0, 0, 0);
      if (chord) {
        auto* clear = new QPushButton(QString::fromUtf8("✕"));
        clear->setObjectName(qs("clear:" + e.id));
        clear->setToolTip(qtranslate(scope_, "Clear"));
        clear->setFlat(true);
        connect(clear, &QPushButton::clicked, this, [this, id] { onClear(id); });
        sl->addWidget(clear);
      }
      l->addWidget(slot);
      column->addWidget(w);
    };
    // Actions the platform does not offer get no row, but their bindings remain in the store.
    for (const auto& g : filterKeyboardShortcutActionGroupsForPlatform(currentPlatformCapabilities())) {
      column->addWidget(heading(qtranslate(scope_, g.titleKey), true));
      for (const auto& child : g.children) {
        // A child is either a single entry or a subgroup. Entries stand 16 pixels further in than
        // their heading: 16 under a group at 0, 32 under a subgroup at 16.
        if (const auto* e = std::get_if<KeyboardShortcutActionEntry>(&child)) {
          row(*e, 16);
          continue;
        }
        const auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
        column->addWidget(heading(qtranslate(scope_, sub.titleKey), false));
        for (const auto& e : sub.entries) row(e, 32);
      }
    }
  }
  // Takes up the spare height, so that a short list stays at the top.
  column->addStretch(1);
  // The scroll area deletes its former content here, so pointers to earlier rows are invalid from
  // now on.
  setWidget(content);
}

// Used for both edit and clear; a missing binding means clear. The parameters are values because
// the coroutine goes on after the caller's arguments are gone.
QCoro::Task<> KeyboardShortcutsPageBody::setBinding(std::string actionId, std::optional<OJson> binding,
                                                    std::optional<std::string> clearActionId) {
  // Named before the await: a temporary in an awaited expression is destroyed twice by this compiler.
  auto change = bindingChange(std::move(actionId), std::move(binding), std::move(clearActionId));
  // The guard ties the waiting to the page, not the write: if the page closes, this coroutine ends
  // and the rebuild below is not reached, while the store finishes the edit.
  auto stored = guardedBy(*flows_, ShortcutStore::of(scope_).edit(std::move(change)));
  co_await std::move(stored);
  // The button that asked for it may be one of the rows the rebuild replaces.
  flows_->later([this] { rebuild(); });
}

QCoro::Task<> KeyboardShortcutsPageBody::editFlow(std::string actionId) {
  // A snapshot for finding conflicts while the dialog is open. The later write does not use it but
  // edits the stored text again.
  auto bindings = shortcutBindingMapsFrom(readJson()["bindings"]);
  // The dialog keeps labelFor and is not a child of the page, so the closure holds the window's
  // scope and not this.
  WindowScope* s = &scope_;
  std::function<std::string(const std::string&)> labelFor = [s](const std::string& id) {
    return labelForAction(*s, id);
  };
  auto dialog = showRecordingDialog(dialogs_, actionId, labelForAction(scope_, actionId), std::move(bindings), labelFor);
  auto shown = guardedBy(*flows_, std::move(dialog));
  auto result = co_await std::move(shown);
  // A cancelled dialog leaves the store and the rows as they are.
  if (!result) co_return;
  std::optional<OJson> binding = result->binding;
  std::optional<std::string> clearActionId = result->clearActionId;
  auto write = setBinding(actionId, std::move(binding), std::move(clearActionId));
  co_await std::move(write);
}

QCoro::Task<> KeyboardShortcutsPageBody::resetFlow() {
  auto dialog = dialogs_.show<bool>(resetConfirm(scope_), true);
  auto shown = guardedBy(*flows_, std::move(dialog));
  auto answer = co_await std::move(shown);
  // A dialog that ends without an answer counts as a no.
  if (!answer || !*answer) co_return;
  WindowScope* s = &scope_;
  // Captures the window's scope and not the page, since the write may still be under way when the
  // page has closed.
  std::function<OJson(const std::string&)> change = [s](const std::string& stored) {
    OJson object = pageObjectFrom(stored);
    // Only the bindings are replaced; the switches and unknown fields stay as stored.
    object["bindings"] = ShortcutStore::of(*s).platformDefaults();
    return object;
  };
  auto stored = guardedBy(*flows_, ShortcutStore::of(scope_).edit(std::move(change)));
  co_await std::move(stored);
  flows_->later([this] { rebuild(); });
}

// Returns at once; the flow runs on in the page's scope and ends with it.
void KeyboardShortcutsPageBody::onEdit(const std::string& actionId) { flows_->spawn(editFlow(actionId), "shortcut edit"); }

void KeyboardShortcutsPageBody::onClear(const std::string& actionId) {
  // No new binding and no second action to clear: what is left of the change is dropping the
  // action's entry.
  flows_->spawn(setBinding(actionId, std::nullopt, std::nullopt), "shortcut clear");
}

void KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() { flows_->spawn(resetFlow(), "shortcut reset"); }

// The title bar sits outside the scrolling body, so the reset button stays in view and is not
// replaced by a rebuild.
DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(WindowScope& scope, OverlayDialogManager& dialogs,
                                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName("desktopKeyboardShortcutsPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget;
  bar->setObjectName("appBar");
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(16, 8, 16, 8);
  auto* title = new QLabel(qtranslate(scope, "Keyboard shortcuts"));
  title->setObjectName("pageTitle");
  title->setStyleSheet("font-size: 18px; font-weight: 600;");
  bl->addWidget(title, 1);
  auto* reset = new QPushButton(QString::fromUtf8("↺ ") + literalLabel(qtranslate(scope, "Reset to defaults")));
  reset->setObjectName("resetToDefaults");
  reset->setFlat(true);
  bl->addWidget(reset);
  column->addWidget(bar);
  body_ = new KeyboardShortcutsPageBody(scope, dialogs);
  column->addWidget(body_, 1);
  connect(reset, &QPushButton::clicked, body_, &KeyboardShortcutsPageBody::resetToDefaultsWithConfirm);
}

ShortcutRecorder::ShortcutRecorder(std::function<void(const RecordingKey&)> onKey, QWidget* parent)
    : QWidget(parent), onKey_(std::move(onKey)) {
  setObjectName("shortcutRecorder");
  // A plain QWidget takes no focus from a click; with this policy a click brings the keys back to
  // the recorder.
  setFocusPolicy(Qt::StrongFocus);
}

// Works in event() because QWidget::event would use Tab to move the focus before a key handler saw
// it. Releases are passed on as well as presses, so the state can follow the held modifiers.
bool ShortcutRecorder::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // Keeps the window's shortcuts from taking a chord being recorded.
      e->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      WindowScope* scope = WindowScope::of(this);
      // Without a scope or callback the key is still accepted, so it does not travel on to the
      // dialog.
      if (scope && onKey_) onKey_(recordingKeyFromQt(*scope, *static_cast<QKeyEvent*>(e)));
      e->accept();
      return true;
    }
    default:
      return QWidget::event(e);
  }
}

void ShortcutRecorder::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setFocus(Qt::OtherFocusReason);
  // Once more after the first frame, when the dialog frame has settled its own focus.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The queued call may come after the dialog was hidden, when taking the focus would be
        // wrong. With this as its context, Qt drops the call if the recorder has been deleted.
        if (isVisible()) setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

CoreFuture<std::optional<RecordingResult>> showRecordingDialog(
    OverlayDialogManager& dialogs, const std::string& actionId, const std::string& label,
    std::vector<OJson> bindings, std::function<std::string(const std::string&)> labelFor) {
  WindowScope& scope = dialogs.scope();
  // The builder copies the label, bindings and callbacks, because it may run after this function's
  // arguments are gone. The scope alone is held by reference and must outlive the dialog.
  return dialogs.show<RecordingResult>(
      [&scope, actionId, label, bindings, labelFor](DialogContext<RecordingResult>& ctx) -> QWidget* {
        auto close = ctx.close;
        // Shared by the save, refresh and recorder callbacks, and freed with the last of them.
        auto state = std::make_shared<RecordingState>(actionId, bindings);
        auto* title = new QLabel(qtranslate(scope, "Set shortcut") + ": " + qs(label));
        title->setObjectName("recordingTitle");
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet("font-weight: 600; font-size: 16px;");

        auto* instruction = new QLabel(qtranslate(scope, "shortcut-recording-instruction"));
        instruction->setTextFormat(Qt::PlainText);
        instruction->setWordWrap(true);
        auto* combo = new QLabel;
        combo->setObjectName("recordingCombo");
        combo->setTextFormat(Qt::PlainText);
        combo->setAlignment(Qt::AlignCenter);
        combo->setMinimumHeight(56);
        auto* status = new QLabel;
        status->setObjectName("recordingStatus");
        status->setTextFormat(Qt::PlainText);
        status->setWordWrap(true);

        auto* save = dialogButton(scope, "Save", [close, state] {
          // Without a result the click does nothing and the dialog stays open.
          if (auto r = state->result()) close(*r);
        });
        auto* cancel = dialogButton(scope, "Cancel", [close] { close(std::nullopt); }, true);
        // A key pressed at the dialog must reach the recorder, never a button.
        save->setFocusPolicy(Qt::NoFocus);
        cancel->setFocusPolicy(Qt::NoFocus);

        WindowScope* s = &scope;
        // Redraws everything from the state, once while building and then after each accepted key.
        // The bare widget pointers hold because the recorder that calls it lives in the same
        // dialog.
        auto refresh = [s, state, combo, status, save, labelFor] {
          const std::string text = state->comboText();
          combo->setText(text.empty() ? qtranslate(*s, "shortcut-recording-press-keys-tip") : qs(text));
          // Stays grey until a real key is captured: holding only Ctrl shows a grey "Ctrl", and
          // adding P turns it into a normal "Ctrl+P".
          combo->setStyleSheet(QString("border: 1px solid #C8C8C8; border-radius: 6px; font-size: 22px; "
                                       "font-weight: 600; padding: 8px; ") +
                               (state->key() ? "" : kHint));
          QString style;
          status->setText(statusText(*s, state->status(), labelFor, &style));
          status->setStyleSheet(style);
          // A chord held by another action turns Save into Replace. The property changes along
          // with the text, so both name the same step.
          save->setText(literalLabel(qtranslate(*s, state->conflictActionId() ? "Replace" : "Save")));
          save->setProperty("key", state->conflictActionId() ? "Replace" : "Save");
          save->setEnabled(state->canSave());
        };
        auto* recorder = new ShortcutRecorder([state, close, refresh](const RecordingKey& key) {
          // False means the key asks to leave, as a plain Escape does; the dialog then closes
          // without a result and nothing is written.
          if (!state->handle(key)) {
            close(std::nullopt);
            return;
          }
          refresh();
        });
        // The labels are laid out inside the recorder, which makes it the dialog's visible
        // content, so its showEvent takes the focus when the dialog appears.
        auto* l = new QVBoxLayout(recorder);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(instruction);
        l->addSpacing(12);
        l->addWidget(combo);
        l->addSpacing(8);
        l->addWidget(status);
        // Run before the dialog exists, so it opens with the hint shown and the save button in its
        // proper state.
        refresh();
        // Unlike the reset dialog this one sets no onSubmit: Enter is a key to record here, so
        // saving takes a click.
        auto* dialog = new CustomAlertDialog(scope, {.title = title,
                                                     .content = recorder,
                                                     .actions = {cancel, save},
                                                     .contentMaxWidth = 520,
                                                     .onCancel = [close] { close(std::nullopt); }});
        recorder->setMinimumWidth(380);
        return dialog;
      },
      false, false);
}

}  // namespace zr
