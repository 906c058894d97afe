/*
 * Shows the dialogs for an incoming print job and for a screenshot from the peer, and passes the
 * user's decision to the core. For a print job the stored options are loaded and repaired, then
 * copied into a state object that the dialog's callbacks share; OK answers the core and may write
 * the options back, while Cancel sends the core no answer. For a screenshot, an error text leads
 * to a message box, otherwise the user picks save, copy or cancel. Saving runs on in a coroutine
 * after the dialog has closed, so it checks again that the session object exists before it shows
 * an error.
 */
#include "session/print_requests.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_log.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/file_save.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/options/options.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "foundation/util/helpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zr {

namespace {

// In pixels. The list, its rows and the dialog's content limit all use this width.
constexpr int kPrinterListWidth = 500;
// Serves both as the rows' size hint and as the unit of the list's fixed height, so the two stay
// in step.
constexpr int kPrinterRowHeight = 30;

void logLine(const std::string& line) { qCDebug(lcSession).noquote() << QString::fromStdString(line); }

Corvidex& coreOf(WindowScope& scope) { return scope.get<PlatformFFI>().bind(); }

// The write is spawned, not awaited: the caller goes on without its result.
void storeLocal(WindowScope& scope, const std::string& key, const std::string& value) {
  spawnCall(scope, coreOf(scope).mainSetLocalOption(key, value), "mainSetLocalOption");
}

// The key is passed along with the stored text, so how a text is read can depend on the option's
// name.
bool localBool(WindowScope& scope, const std::string& key) {
  return option2bool(key, coreOf(scope).mainGetLocalOption(key));
}

// Goes through the Options object when the scope has one. Without it the value is turned into the
// option's text form and stored directly; the early return keeps it from being written twice.
void storeLocalBool(WindowScope& scope, const std::string& key, bool value) {
  if (auto options = scope.locator().tryFind<Options>()) {
    scope.spawn(options->mainSetLocalBoolOption(key, value), "mainSetLocalBoolOption");
    return;
  }
  storeLocal(scope, key, bool2option(key, value, false));
}

// What the open dialog has chosen so far. The callbacks hold it by shared_ptr, because they run
// after onPrinterRequest has returned.
struct PrintDialogState {
  PrinterOptions options;
  // Starts from the stored value and is stored at each toggle, unlike dontShowAgain, which takes
  // effect when OK or Cancel is pressed.
  bool saveSettings = false;
  bool dontShowAgain = false;
  // Kept while the default printer is chosen, so that going back to the selected printer finds the
  // same row.
  std::string selected;
  std::string choice;  // "" default printer, "selected"
};

// The rows the printer list is high: 3 at least, 8 at most (it scrolls then).
int printerListRows(size_t printers) { return static_cast<int>(std::clamp<size_t>(printers, 3, 8)); }

}  // namespace

PrinterOptions PrinterOptions::load(WindowScope& scope) {
  Corvidex& core = coreOf(scope);
  PrinterOptions o;
  o.action = core.mainGetLocalOption(kPrinterActionKey);
  // An unknown stored action counts as the default printer. Callers therefore see just "",
  // "selected" or "dismiss"; the stored text itself is not changed here.
  if (o.action != "dismiss" && o.action != "selected") o.action.clear();
  std::string appName;
  if (auto info = scope.locator().tryFind<ClientInfo>()) appName = info->appName();
  o.printerNames = getPrinterNames(core, appName);
  o.printerName = core.mainGetLocalOption(kPrinterSelectedNameKey);
  const bool known = std::find(o.printerNames.begin(), o.printerNames.end(), o.printerName) != o.printerNames.end();
  // With "selected" and "Lab" stored but only Office and Home installed, the action becomes "" and
  // the name Office, in the store and in the result. The dialog then opens on the default printer
  // with Office as the marked row. With no printers at all the name becomes empty.
  if (!known && o.action == "selected") {
    storeLocal(scope, kPrinterActionKey, "");
    o.printerName = o.printerNames.empty() ? std::string() : o.printerNames.front();
    storeLocal(scope, kPrinterSelectedNameKey, o.printerName);
    o.action.clear();
  }
  return o;
}

void PrintRequests::onPrinterRequest(const OJson& evt) {
  FFI* ffi = parent_.data();
  if (!ffi) return;
  WindowScope& scope = ffi->scope();
  auto state = std::make_shared<PrintDialogState>();
  state->options = PrinterOptions::load(scope);
  state->saveSettings = localBool(scope, kPrinterDialogSaveKey);
  state->selected = state->options.printerName;
  // A stored "dismiss" names no printer, so the dialog opens on the default one. From here on
  // choice is either "" or "selected".
  state->choice = state->options.action == "dismiss" ? std::string() : state->options.action;
  // Copied because the buttons run later than this call. A missing field becomes JSON null, which
  // the check in ok turns down.
  const OJson id = evt.contains("id") ? evt["id"] : OJson();
  const OJson path = evt.contains("path") ? evt["path"] : OJson();
  const Uuid sessionId = ffi->sessionId;
  WindowScope* s = &scope;

  auto future = ffi->dialogManager().show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* content = new QWidget;
    content->setObjectName("printDialog");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tip = new QLabel(qtranslate(scope, "print-incoming-job-confirm-tip"));
    tip->setObjectName("printTip");
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    layout->addWidget(tip);

    auto* group = new QButtonGroup(content);
    auto* useDefault = new QRadioButton(qtranslate(scope, "use-the-default-printer-tip"));
    useDefault->setObjectName("printUseDefault");
    auto* useSelected = new QRadioButton(qtranslate(scope, "use-the-selected-printer-tip"));
    useSelected->setObjectName("printUseSelected");
    group->addButton(useDefault);
    group->addButton(useSelected);
    layout->addWidget(useDefault);
    layout->addWidget(useSelected);

    auto* list = new QListWidget;
    list->setObjectName("printerList");
    // The chosen row is marked by refresh through its background, so the widget's own selection is
    // off; clicks are still reported.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFixedWidth(kPrinterListWidth);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two printers give 3 rows, 90 pixels; twenty give 8 rows, 240 pixels. The frame is added at
    // both edges, or it would take its space from the rows.
    list->setFixedHeight(printerListRows(state->options.printerNames.size()) * kPrinterRowHeight + 2 * list->frameWidth());
    for (const auto& name : state->options.printerNames) {
      auto* item = new QListWidgetItem(QString::fromStdString(name), list);  // a name is shown as plain text
      item->setSizeHint(QSize(kPrinterListWidth, kPrinterRowHeight));
    }
    layout->addWidget(list);

    auto* save = new QCheckBox(qtranslate(scope, "save-settings-tip"));
    save->setObjectName("printSaveSettings");
    auto* dontShow = new QCheckBox(qtranslate(scope, "dont-show-again-tip"));
    dontShow->setObjectName("printDontShowAgain");
    layout->addWidget(save);
    layout->addWidget(dontShow);

    // Every view shows the state as it is now.
    auto refresh = [state, useDefault, useSelected, list, save, dontShow] {
      const bool selectedChoice = state->choice == "selected";
      // Without the blockers setChecked would emit toggled, whose handlers call setState again
      // and, for the save box, write the option again.
      QSignalBlocker b1(useDefault), b2(useSelected), b3(save), b4(dontShow);
      useDefault->setChecked(!selectedChoice);
      // A checked button of an exclusive group ignores setChecked(false); it is checking the other
      // one that clears it. Both calls are needed to cover either direction.
      useSelected->setChecked(selectedChoice);
      save->setChecked(state->saveSettings);
      dontShow->setChecked(state->dontShowAgain);
      QColor highlight = list->palette().color(QPalette::Highlight);
      // The marked row is dimmed while the default printer is chosen, since it has no effect then.
      highlight.setAlphaF(selectedChoice ? 1.0f : 0.5f);
      for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool chosen = item->text().toStdString() == state->selected;
        item->setBackground(chosen ? QBrush(highlight) : QBrush());
        // Keeps the mark readable as data too, not just as a colour.
        item->setData(Qt::UserRole, chosen);
      }
    };
    ctx.onRebuild(refresh);
    auto setState = ctx.setState;
    // Switching makes both radio buttons emit toggled; acting on the one that turns on gives a
    // single state change.
    QObject::connect(useDefault, &QRadioButton::toggled, content, [state, setState](bool on) {
      if (on) setState([state] { state->choice.clear(); });
    });
    QObject::connect(useSelected, &QRadioButton::toggled, content, [state, setState](bool on) {
      if (on) setState([state] { state->choice = "selected"; });
    });
    QObject::connect(list, &QListWidget::itemClicked, content, [state, setState](QListWidgetItem* item) {
      // The list stays visible with the default printer chosen, but a click must not change the
      // selection then.
      if (state->choice != "selected" || !item) return;
      const std::string name = item->text().toStdString();
      setState([state, name] { state->selected = name; });
    });
    QObject::connect(save, &QCheckBox::toggled, content, [s, state, setState](bool on) {
      setState([state, on] { state->saveSettings = on; });
      // Stored at once, so this setting persists even if the dialog is cancelled afterwards.
      storeLocalBool(*s, kPrinterDialogSaveKey, on);
    });
    QObject::connect(dontShow, &QCheckBox::toggled, content,
                     [state, setState](bool on) { setState([state, on] { state->dontShowAgain = on; }); });
    refresh();

    // Serves both the OK button and submitting the dialog, so both take the same checks.
    auto ok = [s, state, close, sessionId, id, path] {
      // What the peer sent is checked only now: a malformed job is never answered.
      const bool idOk = id.is_number_integer() && id.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                        id.get<int64_t>() <= std::numeric_limits<int32_t>::max();
      // The id must fit the core's 32-bit parameter: 3000000000 is above 2147483647 and is refused
      // instead of being cut to another number. The type tests come first because get throws on a
      // value of the wrong type.
      if (!idOk || !path.is_string()) {
        logLine("printer_request with a malformed id or path is not answered");
        close(false);
        showToast(*s, "The print job could not be answered: the remote side sent it malformed.",
                  ToastOptions{.error = true});
        return;
      }
      // An empty name stands for the default printer, even if a row is still marked in the list.
      const std::string printer = state->choice.empty() ? std::string() : state->selected;
      Corvidex& core = coreOf(*s);
      spawnCall(*s, core.sessionPrinterResponse(sessionId, static_cast<int32_t>(id.get<int64_t>()), path.get<std::string>(), printer),
                "sessionPrinterResponse");
      // Either box is enough to remember the choice. With the default printer both options are
      // stored empty, so the name stored before is lost.
      if (state->saveSettings || state->dontShowAgain) {
        storeLocal(*s, kPrinterSelectedNameKey, printer);
        storeLocal(*s, kPrinterActionKey, state->choice);
      }
      // Remembering the choice is not enough to skip the question; this separate option is
      // switched on as well.
      if (state->dontShowAgain)
        storeLocalBool(*s, kPrinterAutoPrintKey, true);
      close(true);
    };
    // "Don't show again" together with Cancel is remembered as refusing jobs. The printer name
    // stored before is left alone.
    auto cancel = [s, state, close] {
      if (state->dontShowAgain) storeLocal(*s, kPrinterActionKey, "dismiss");
      close(false);
    };
    auto* title = new QLabel(qtranslate(scope, "Incoming Print Job"));
    title->setObjectName("printTitle");
    title->setTextFormat(Qt::PlainText);
    return new CustomAlertDialog(scope, {.title = title,
                                         .content = content,
                                         .actions = {dialogButton(scope, "Cancel", cancel, true),
                                                     dialogButton(scope, "OK", ok)},
                                         .contentMaxWidth = kPrinterListWidth + 40,
                                         .onSubmit = ok,
                                         .onCancel = cancel});
  });
  future.onComplete([] {});
}

void PrintRequests::onScreenshot(const OJson& evt) {
  FFI* ffi = parent_.data();
  if (!ffi) return;
  // The command is offered again whatever came of it.
  ffi->ffiModel->timerScreenshot.cancel();
  ffi->ffiModel->timerScreenshot = TimerHandle();
  WindowScope& scope = ffi->scope();
  OverlayDialogManager& dm = ffi->dialogManager();
  const Uuid sessionId = ffi->sessionId;
  std::string msg;
  // A missing or null msg means success. Anything that is not a string is shown as its JSON text,
  // so an odd error still reaches the user.
  if (auto it = evt.find("msg"); it != evt.end() && !it->is_null())
    msg = it->is_string() ? it->get<std::string>() : it->dump();
  if (!msg.empty()) {
    msgBox(sessionId, kScreenshotType, kScreenshotTitle, msg, "", dm);
    return;
  }
  dm.dismissAll();
  // The buttons run later, when the session or its dialog manager may have been destroyed; these
  // pointers become null then.
  QPointer<FFI> self(ffi);
  QPointer<OverlayDialogManager> manager(&dm);
  WindowScope* s = &scope;
  auto future = dm.show<bool>(
      [&](DialogContext<bool>&) -> QWidget* {
        const std::string saveText = translate(scope, "Save as") + "...";
        // The action codes sent to the core: "1" copies, "2" discards, and "0:" followed by a path
        // saves, which saveScreenshotAs sends.
        auto tell = [s, sessionId](const char* action) {
          spawnCall(*s, coreOf(*s).sessionHandleScreenshot(sessionId, action), "sessionHandleScreenshot");
        };
        // The dialog closes before the file is chosen, so the core hears nothing yet;
        // saveScreenshotAs must report the outcome, including a cancelled choice.
        auto saveAs = [s, self, manager, saveText] {
          if (manager) manager->dismissAll();
          s->spawn(saveScreenshotAs(self, saveText), "save screenshot");
        };
        auto copy = [tell, manager] {
          tell("1");
          if (manager) manager->dismissAll();
        };
        auto cancel = [tell, manager] {
          tell("2");
          if (manager) manager->dismissAll();
        };
        auto* saveButton = dialogButton(scope, "Save as", saveAs);
        saveButton->setText(QString::fromStdString(saveText));
        return new CustomAlertDialog(
            scope, {.content = msgboxContent(scope, kScreenshotType, kScreenshotTitle, "screenshot-action-tip"),
                    .actions = {saveButton, dialogButton(scope, "Copy to clipboard", copy),
                                dialogButton(scope, "Cancel", cancel, true)},
                    .onCancel = cancel});
      },
      false, false, std::string(kScreenshotDialogTag));
  future.onComplete([] {});
}

QCoro::Task<> saveScreenshotAs(QPointer<FFI> ffi, std::string buttonText) {
  if (!ffi) co_return;
  WindowScope& scope = ffi->scope();
  // Copied before the first suspension, because ffi may become null while the file dialog is open.
  const Uuid sessionId = ffi->sessionId;
  // Whole seconds keep the name short: a clock at 5123 ms gives screenshot_5.png.
  FileSaveRequest request{buttonText, "screenshot_" + std::to_string(scope.clock().nowMs() / 1000) + ".png", {"png"}};
  const std::optional<std::string> chosen = co_await saveFileDialog(scope, request);
  Corvidex& core = coreOf(scope);
  // Giving up the file dialog counts like the Cancel button: the core is told to discard the
  // screenshot and is not left waiting.
  if (!chosen || chosen->empty()) {
    spawnCall(scope, core.sessionHandleScreenshot(sessionId, "2"), "sessionHandleScreenshot");
    co_return;
  }
  // The chosen path /tmp/a.png goes out as "0:/tmp/a.png". An empty answer means it was saved, any
  // other text is the error.
  const std::string answer = co_await core.sessionHandleScreenshot(sessionId, "0:" + *chosen);
  if (answer.empty()) co_return;
  // The log gets the redacted text, while the user sees the full answer, provided the session
  // object still exists.
  logLine("Failed to save the screenshot: " + redactText(answer));
  if (ffi) msgBox(sessionId, "custom-nook-nocancel-hasclose-error", kScreenshotTitle, answer, "", ffi->dialogManager());
}

}  // namespace zr
