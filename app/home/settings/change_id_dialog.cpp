/*
 * Lets the user enter a new ID, checks it against the rules and follows the core's change until it
 * succeeds, fails or times out. The view and the running submit meet in one shared ChangeIdState:
 * the submit writes the message and the progress flag, then calls the refresh function that the
 * view has put there. The core reports through a separate status call, which runChange() polls.
 * Success closes the dialog by its tag, while a failure leaves it open with the reason shown.
 */
#include "home/settings/change_id_dialog.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/validation_rules.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/settings/settings_log.h"
#include "home/settings/settings_tab.h"
#include "session/ffi.h"
#include "session/placeholder_models.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// The counter's texts spell out "/16" themselves and must change together with this limit.
constexpr int kMaxIdLength = 16;

// What the dialog's view shows; the flow of a submit writes it.
struct ChangeIdState {
  std::string message;
  bool inProgress = false;
  // Set by the builder, and emptied on success because it holds plain pointers to the dialog's
  // widgets.
  std::function<void()> refresh;
};

// Collects every rule that fails, not just the first: two failures give "Prompt:  first, second",
// with the names and the prompt translated. An empty result means that the ID may be submitted.
std::string violation(WindowScope& scope, const std::vector<std::shared_ptr<ValidationRule>>& rules,
                      const QString& id) {
  const Translator tr = [&scope](const std::string& k) { return translate(scope, k); };
  std::string names;
  for (const auto& rule : rules)
    if (!rule->validate(id)) names += (names.empty() ? "" : ", ") + rule->name(tr);
  return names.empty() ? std::string() : translate(scope, "Prompt") + ":  " + names;
}

// A flow of the dialog (`flows`): a closed dialog wants no answer any more.
QCoro::Task<> runChange(WindowScope* scope, Scope* flows, std::shared_ptr<ChangeIdState> state,
                        std::shared_ptr<QWidget*> dialog, std::string newId) {
  Corvidex& bind = bindOf(*scope);
  state->message.clear();
  state->inProgress = true;
  state->refresh();
  // Started on the window's scope and not awaited here. The outcome is read from the status call
  // below.
  spawnCall(*scope, bind.mainChangeId(newId), "mainChangeId");
  const int64_t deadline =
      scope->clock().nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kChangeIdTimeout).count();
  std::string status = co_await guardedBy(*flows, bind.mainGetAsyncStatus());
  // A single space means that the core is still working. The answers " ", " ", "" therefore cost
  // two pauses and end in success; the deadline is looked at only while the answer is still a
  // space.
  while (status == " " && scope->clock().nowMs() < deadline) {
    co_await sleepFor(*flows, kChangeIdPoll);
    status = co_await guardedBy(*flows, bind.mainGetAsyncStatus());
  }
  // Still a space at the deadline: the wait is turned into an error text and takes the same path
  // as a refusal by the core.
  if (status == " ") status = "Timeout";
  // The empty text is the core's word for success; anything else is a reason to show.
  if (status.empty()) {
    state->inProgress = false;
    if (QWidget* frame = *dialog) frame->setProperty("changed", true);
    // Dropped before the dialog goes, since a later call would reach deleted widgets. The field's
    // handler tests for this.
    state->refresh = nullptr;
    FFI& global = scope->get<FFI>();
    // Closing the dialog ends its own flows, so the fetch of the new ID that follows is spawned on
    // the window.
    global.dialogManager().dismissByTag("changeIdDialog");
    // The home page shows the new ID.
    if (global.serverModel) scope->spawn(global.serverModel->fetchID(), "fetchID");
    co_return;
  }
  state->inProgress = false;
  // The dialog stays open and OK is enabled again, so the user can correct the ID and submit once
  // more.
  state->message = translate(*scope, "Prompt") + ": " + translate(*scope, status);
  state->refresh();
}

}  // namespace

QCoro::Task<> changeIdDialog(WindowScope& scope) {
  WindowScope* s = &scope;
  auto& dialogs = scope.get<FFI>().dialogManager();
  auto rules = changeIdRules();
  auto state = std::make_shared<ChangeIdState>();
  // Built outside the awaited expression: its temporaries then live in this frame alone.
  OverlayDialogManager::Builder<bool> builder = [s, rules, state](DialogContext<bool>& ctx) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* tip = new QLabel(qtranslate(*s, "id_change_tip"));
        tip->setTextFormat(Qt::PlainText);
        tip->setWordWrap(true);
        column->addWidget(tip);
        column->addWidget(new QLabel(qtranslate(*s, "Your new ID")));
        auto* fieldRow = new QHBoxLayout;
        auto* field = new QLineEdit;
        field->setObjectName("newIdField");
        // Counts the raw text, spaces included, while the counter and the rules use the trimmed
        // text: two spaces and "ab" use four places and show as 2/16.
        field->setMaxLength(kMaxIdLength);
        fieldRow->addWidget(field, 1);
        auto* counter = new QLabel("0/16");
        counter->setObjectName("newIdCounter");
        counter->setStyleSheet("color: grey; font-size: 12pt;");
        fieldRow->addWidget(counter);
        column->addLayout(fieldRow);
        auto* error = new QLabel;
        error->setObjectName("newIdError");
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet("color: #D32F2F;");
        column->addWidget(error);
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        std::vector<QLabel*> chipLabels;
        const Translator tr = [s](const std::string& k) { return translate(*s, k); };
        // One chip for each rule in the same order; refresh finds a rule's chip by its index.
        for (const auto& rule : rules) {
          auto* chip = new QLabel(QString::fromStdString(rule->name(tr)));
          chip->setObjectName("ruleChip");
          chip->setTextFormat(Qt::PlainText);
          chips->addWidget(chip);
          chipLabels.push_back(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
        auto* progress = new QProgressBar;
        progress->setObjectName("changeIdProgress");
        // An empty range makes the bar show plain activity, as the core reports no percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        column->addWidget(progress);
        // Given an empty action because submit does not exist yet; the click is connected once it
        // does.
        auto* ok = dialogButton(*s, "OK", [] {});
        ok->setObjectName("changeIdOk");

        // The state holds this function, so it points at the state rather than sharing it.
        auto refresh = [field, counter, error, chipLabels, rules, progress, ok, st = state.get()] {
          // Trimmed just as on submit, so the chips judge exactly the text that would be sent.
          const QString live = field->text().trimmed();
          counter->setText(QString::number(live.size()) + "/16");
          for (size_t i = 0; i < rules.size(); ++i) {
            const bool pass = rules[i]->validate(live);
            chipLabels[i]->setProperty("passes", pass);
            chipLabels[i]->setStyleSheet(pass ? "color: #0A9471; background: #D0F7ED; padding: 2px 6px;"
                                              : "color: #C6569D; background: #F7CDE8; padding: 2px 6px;");
          }
          error->setText(QString::fromStdString(st->message));
          error->setVisible(!st->message.empty());
          progress->setVisible(st->inProgress);
          // No second submission while one runs.
          ok->setEnabled(!st->inProgress);
        };
        state->refresh = refresh;
        // Reacts to the user's typing only, and takes an old error away with the first change.
        QObject::connect(field, &QLineEdit::textEdited, field, [state](const QString&) {
          state->message.clear();
          if (state->refresh) state->refresh();
        });
        // The frame once made; the dialog's flows never outlive it.
        auto frameHolder = std::make_shared<QWidget*>(nullptr);
        // Tied to the content widget: when it goes, a running poll ends with it.
        Scope* flows = &ownedFlows(*s, content, "change id dialog");
        auto submit = [s, flows, field, rules, state, frameHolder] {
          // The disabled OK button is not enough, because the frame's onSubmit calls this function
          // directly.
          if (state->inProgress) return;
          const QString newId = field->text().trimmed();
          const std::string message = violation(*s, rules, newId);
          if (!message.empty()) {
            state->message = message;
            state->refresh();
            return;
          }
          flows->spawn(runChange(s, flows, state, frameHolder, newId.toStdString()), "change id");
        };
        QObject::connect(ok, &QPushButton::clicked, ok, submit);
        auto close = ctx.close;
        CustomAlertDialogOptions o;
        auto* title = new QLabel(qtranslate(*s, "Change ID"));
        o.title = title;
        o.content = content;
        o.actions = {dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true), ok};
        o.onSubmit = submit;
        o.onCancel = [close] { close(std::nullopt); };
        auto* frame = new CustomAlertDialog(*s, std::move(o));
        frame->setObjectName("changeIdDialog");
        *frameHolder = frame;
        // Brings the view into line before it is first shown: no error, no progress bar, and the
        // chips judged for an empty field.
        refresh();
        field->setFocus();
        return frame;
      };
  // The tag must equal the one runChange() dismisses. The result is not read, since a successful
  // change has already been dealt with there.
  auto shown = dialogs.show<bool>(std::move(builder), false, false, std::string("changeIdDialog"));
  co_await std::move(shown);
}

}  // namespace zr
