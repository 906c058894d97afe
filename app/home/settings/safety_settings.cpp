/*
 * Builds the settings tab for permissions, passwords, two-step sign-in, ID change and further
 * access options, together with the dialogs that set and check the unlock PIN. The tab holds no
 * copy of the options: rebuild() throws the cards away and builds them again from what is stored,
 * and a change that affects other rows stores first and then calls it. While locked_ is set the
 * cards are built disabled under a lock bar, whose button runs pressLock() and, on success,
 * unlock(). Work that touches the tab runs on flows_ or cards_ and ends with them, while work that
 * must finish regardless is spawned on the window's scope.
 */
#include "home/settings/safety_settings.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/util/remote_block.h"
#include "home/settings/change_id_dialog.h"
#include "home/settings/password_dialog.h"
#include "home/settings/two_factor.h"
#include "home/settings/whitelist_dialog.h"
#include "home/settings/settings_log.h"
#include "foundation/state/state_global.h"
#include "session/ffi.h"
#include "session/placeholder_models.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace zr {

namespace {

Options& optionsOf(WindowScope& scope) { return scope.get<Options>(); }

// The count is created on first use and kept in the window's locator, not in the dialog, so
// cancelling the PIN dialog and opening it again does not start the count anew.
UnlockPinAttempts& attemptsOf(WindowScope& scope) {
  auto a = scope.locator().tryFind<UnlockPinAttempts>();
  if (!a) a = scope.locator().put(std::make_shared<UnlockPinAttempts>());
  return *a;
}

QString trimmedText(const QString& text) { return text.trimmed(); }

// A flow of the tab: it resumes through the tab's scope, so it ends when the tab goes.
QCoro::Task<> chooseAccessMode(WindowScope* scope, Scope* flows, SafetySettings* self, std::string key) {
  // The permission boxes take a forced value from the access mode, so the option has to be stored
  // before the rebuild reads it again.
  co_await guardedBy(*flows, bindOf(*scope).mainSetOption("access-mode", key));
  self->rebuild();
}

// One of the server model's password setters.
using PasswordSetter = QCoro::Task<> (ServerModel::*)(std::string);

// The window's part of a password option: stored through the server model and the password
// state read again; it runs on to its end when the tab goes meanwhile.
QCoro::Task<> storePasswordModel(WindowScope* scope, PasswordSetter set, std::string value,
                                 std::function<void()> then = {}) {
  FFI& global = scope->get<FFI>();
  if (global.serverModel) {
    // The setter is a member pointer, so one coroutine serves the approve mode, the verification
    // method and the password length. The model is read again after the store, not before, so that
    // it reflects the new value.
    co_await (global.serverModel.get()->*set)(std::move(value));
    co_await global.serverModel->updatePasswordModel();
  } else {
    qCDebug(lcHomeSettings) << "no server model to store a password option";
  }
  // Runs after the store has finished, and also when there was no server model, so a caller's
  // rebuild still happens and shows what is really stored.
  if (then) then();
}

// A flow of the tab: the option stored (as the window's), then the tab rebuilt.
QCoro::Task<> storePasswordOption(WindowScope* scope, Scope* flows, SafetySettings* self, PasswordSetter set,
                                  std::string value) {
  co_await guardedBy(*flows, storePasswordModel(scope, set, std::move(value)));
  self->rebuild();
}

// The numeric switch goes to the value shown on the box: the model switches from what it read last.
QCoro::Task<> storeNumericPassword(WindowScope* scope, bool value) {
  FFI& global = scope->get<FFI>();
  if (!global.serverModel) co_return;
  // The model can only be flipped, not set to a value, so it is read afresh and flipped only on a
  // difference. If the box goes to true and the model already reads true, nothing is switched; a
  // blind flip would turn it off.
  co_await global.serverModel->updatePasswordModel();
  if (global.serverModel->allowNumericOneTimePassword() != value)
    co_await global.serverModel->switchAllowNumericOneTimePassword();
}

// A flow of the tab, like storePasswordOption.
QCoro::Task<> choosePermanent(WindowScope* scope, Scope* flows, SafetySettings* self) {
  // The answer is text, and anything but "true" counts as no permanent password.
  const std::string set = co_await guardedBy(*flows, bindOf(*scope).mainGetCommon("permanent-password-set"));
  if (set != "true" && !optionsOf(*scope).isChangePermanentPasswordDisabled()) {
    // Without a permanent password the method would let nobody in: it changes only once one is stored.
    // The dialog calls back after its store, when the tab may have gone: the method is stored as the
    // window's then, and the tab rebuilt only while it is there.
    QPointer<SafetySettings> tab(self);
    // Captures the window's scope and the guarded pointer, never self or flows: this function may
    // run after both are gone.
    std::function<void()> apply = [scope, tab] {
      scope->spawn(storePasswordModel(scope, &ServerModel::setVerificationMethod, "use-permanent-password",
                                      [tab] {
                                        if (tab) tab->rebuild();
                                      }),
                   "verification method");
    };
    co_await guardedBy(*flows, setPasswordDialog(*scope, std::move(apply)));
    // Nothing is stored on this path: the method changes through apply alone, once the dialog has
    // called it.
    co_return;
  }
  co_await storePasswordOption(scope, flows, self, &ServerModel::setVerificationMethod, "use-permanent-password");
}

QCoro::Task<> storeShareRdp(WindowScope* scope, bool enable) { co_await bindOf(*scope).mainSetShareRdp(enable); }

// What a row that opens a dialog shows and opens.
struct DialogRowParts {
  const char* rowName;
  const char* boxName;
  // Also set as the widget's "optionKey" property, by which SafetySettings::optionRow() finds the
  // row.
  std::string key;
  std::string label;
  // Greys the box alone. open() tests only locked_, so a tap on the row still shows the dialog
  // when this is false.
  bool boxEnabled = true;
  // A warning sign beside the box, shown while the box is checked.
  bool warning = false;
  // Whether the box is checked: what is stored now.
  std::function<bool()> read;
  // Shows the dialog; true once it closed after a store.
  std::function<QCoro::Task<bool>()> dialog;
};

// A row whose box shows what is stored; checking, unchecking or a tap on the row opens its
// dialog, which alone stores: the box never changes by itself. The dialog is the window's and
// stores even when the row goes; the row follows while it is there.
class DialogRow : public QWidget {
public:
  DialogRow(WindowScope& scope, bool locked, DialogRowParts parts)
      : locked_(locked), read_(std::move(parts.read)), dialog_(std::move(parts.dialog)), flows_(scope, parts.rowName) {
    setObjectName(parts.rowName);
    setProperty("optionKey", QString::fromStdString(parts.key));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    box_ = new QCheckBox;
    box_->setObjectName(parts.boxName);
    // Two conditions meet here: a locked tab disables every such box, and boxEnabled can disable
    // it in an unlocked tab too, for example when the option is fixed.
    box_->setEnabled(!locked && parts.boxEnabled);
    row->addWidget(box_);
    if (parts.warning) {
      warning_ = new QLabel(QString::fromUtf8("\u26A0"));
      warning_->setStyleSheet("color: #FFCC00;");
      warning_->setCursor(Qt::PointingHandCursor);
      row->addWidget(warning_);
    }
    auto* label = new QLabel(qtranslate(scope, parts.label));
    label->setTextFormat(Qt::PlainText);
    applyDisabledTextColor(scope, label, !locked);
    row->addWidget(label, 1);
    // Connected to clicked, which Qt sends for the user's clicks but not for setChecked(), so
    // reread() cannot open the dialog by itself. Qt has already flipped the box when this runs;
    // reread() puts it back to the stored state before the dialog opens.
    connect(box_, &QCheckBox::clicked, this, [this](bool) {
      reread();
      open();
    });
    reread();
  }
  // Brings the box and the warning sign in line with the store. It runs at construction, before
  // the dialog opens and after a dialog that stored something.
  void reread() {
    const bool stored = read_();
    box_->setChecked(stored);
    if (warning_) warning_->setVisible(stored);
  }
  void open() {
    if (locked_) return;
    // On the row's own scope, so the wait in openDialog() ends with the row and does not come back
    // to a deleted widget.
    flows_->spawn(openDialog(), objectName().toStdString() + " dialog");
  }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Clicks on the label reach the row because a plain label does not take them. An enabled check
    // box keeps its own clicks, so a click there opens the dialog once, through clicked.
    if (e->button() == Qt::LeftButton) open();
  }

private:
  QCoro::Task<> openDialog() {
    const bool stored = co_await guardedBy(*flows_, dialog_());
    // After a cancel there is nothing to read: the box was already set back to the stored state
    // before the dialog opened.
    if (stored) reread();
  }

  bool locked_;
  std::function<bool()> read_;
  std::function<QCoro::Task<bool>()> dialog_;
  QCheckBox* box_ = nullptr;
  QLabel* warning_ = nullptr;
  OwnedScope flows_;  // last: the row's flows end before its widgets go
};

// A whitelist row: the box shows whether the list has entries.
DialogRow* whitelistRow(WindowScope& scope, WhitelistKind kind, bool locked) {
  const bool ip = kind == WhitelistKind::ip;
  // The same key names the option, decides whether it is fixed and marks the row for optionRow(),
  // so the two whitelist rows stay apart although they share their object names.
  const std::string key = ip ? "whitelist" : "id-whitelist";
  WindowScope* s = &scope;
  auto* row = new DialogRow(scope, locked,
                            {.rowName = "whitelistRow",
                             .boxName = "whitelistBox",
                             .key = key,
                             .label = ip ? "Use IP Whitelisting" : "Use ID whitelisting",
                             .boxEnabled = !optionsOf(scope).isOptionFixed(key),
                             .warning = true,
                             .read =
                                 [s, ip] {
                                   // Options are asked at each read and nothing is cached, so a
                                   // reread() after the dialog sees the list as it is then.
                                   Options& o = optionsOf(*s);
                                   return ip ? o.whitelistNotEmpty() : o.idWhitelistNotEmpty();
                                 },
                             .dialog = [s, kind] { return changeWhiteList(*s, kind); }});
  row->setToolTip(qtranslate(scope, ip ? "whitelist_tip" : "id_whitelist_tip"));
  return row;
}

// The set-PIN dialog: PIN and confirmation start empty (the stored PIN is never shown),
// the core stores the trimmed PIN and answers an error text or nothing. A set PIN goes only
// by "Remove PIN": two empty fields would otherwise take it away unnoticed. True once a PIN
// was stored or removed.
QCoro::Task<bool> changeUnlockPinDialog(WindowScope* scope) {
  auto& dialogs = scope->get<FFI>().dialogManager();
  const int maxLength = static_cast<int>(bindOf(*scope).mainMaxEncryptLen());
  OverlayDialogManager::Builder<bool> builder = [scope, maxLength](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Adds a label, a hidden-text field and a hidden error line below it, and hands the error
    // label back through the reference. The capture by reference is fine because it is called only
    // while the builder runs; the lambdas that outlive the builder capture by value.
    const auto passwordField = [&](const QString& label, const char* name, QLabel*& error) {
      column->addWidget(new QLabel(label));
      auto* field = new QLineEdit;
      field->setObjectName(name);
      field->setEchoMode(QLineEdit::Password);
      // A limit of zero or less from the core is not applied, since it would leave a field that
      // takes no text; the field's default limit stays then.
      if (maxLength > 0) field->setMaxLength(maxLength);
      column->addWidget(field);
      error = new QLabel;
      error->setObjectName(QString(name) + "Error");
      error->setTextFormat(Qt::PlainText);
      error->setStyleSheet("color: #D32F2F;");
      error->hide();
      column->addWidget(error);
      return field;
    };
    QLabel* pinError = nullptr;
    QLabel* confirmError = nullptr;
    auto* pin = passwordField("PIN", "setPinField", pinError);
    auto* confirm = passwordField(qtranslate(*scope, "Confirmation"), "setPinConfirm", confirmError);
    auto close = ctx.close;
    // Read once as the dialog is built. It decides both whether "Remove PIN" is offered and
    // whether two empty fields are refused.
    const bool pinSet = !bindOf(*scope).mainGetUnlockPin().empty();
    // The core answers an error text, shown under the PIN, or nothing: then the dialog closes.
    auto store = [scope, close, pinError](const QString& value) {
      const std::string result = bindOf(*scope).mainSetUnlockPin(value.toStdString());
      if (!result.empty()) {
        pinError->setText(qtranslate(*scope, result));
        pinError->show();
        return;
      }
      close(true);
    };
    // Used by the OK button and by onSubmit alike, so both ways of confirming pass the same
    // checks. Old errors are hidden first, so a message from an earlier try does not stay beside a
    // new one.
    auto submit = [scope, store, pin, confirm, pinError, confirmError, pinSet] {
      pinError->hide();
      confirmError->hide();
      // Trimmed before any test: " 1234" and "1234 " agree and are stored as "1234", and a field
      // of blanks counts as empty.
      const QString a = pin->text().trimmed();
      const QString b = confirm->text().trimmed();
      // Tested before the comparison, because two empty fields are equal and would go on to store
      // an empty PIN. With no PIN set they do go on, which takes nothing away.
      if (pinSet && a.isEmpty() && b.isEmpty()) {
        pinError->setText(qtranslate(*scope, "set-pin-empty-tip"));
        pinError->show();
        return;
      }
      if (a != b) {
        confirmError->setText(qtranslate(*scope, "The confirmation is not identical."));
        confirmError->show();
        return;
      }
      store(a);
    };
    CustomAlertDialogOptions o;
    o.title = new QLabel(qtranslate(*scope, "Set PIN"));
    o.content = content;
    auto* ok = dialogButton(*scope, "OK", submit);
    ok->setObjectName("setPinOk");
    o.actions = {dialogButton(*scope, "Cancel", [close] { close(std::nullopt); }, true), ok};
    if (pinSet) {
      // An empty PIN means that none is set, so removing is storing an empty text. It goes through
      // the same store, so an error from the core shows under the PIN field and keeps the dialog
      // open.
      auto* remove = dialogButton(*scope, "Remove PIN", [store] { store(QString()); }, true);
      remove->setObjectName("setPinRemove");
      // Put in front, which gives the order Remove PIN, Cancel, OK.
      o.actions.insert(o.actions.begin(), remove);
    }
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*scope, std::move(o));
    frame->setObjectName("setPinDialog");
    return frame;
  };
  auto shown = dialogs.show<bool>(std::move(builder));
  const std::optional<bool> result = co_await std::move(shown);
  // A cancelled dialog ends without a value and counts as false, so the row that opened it does
  // not read the store again.
  co_return result.value_or(false);
}

// The unlock-PIN row: checked while a PIN is set.
DialogRow* unlockPinRow(WindowScope& scope, bool locked) {
  WindowScope* s = &scope;
  // No warning sign here, and boxEnabled keeps its default, so the box depends on the lock alone.
  // The PIN itself is not kept by the row: each read asks the core and keeps only whether it is
  // empty.
  return new DialogRow(scope, locked,
                       {.rowName = "unlockPinRow",
                        .boxName = "unlockPinBox",
                        .key = "unlock-pin",
                        .label = "Unlock with PIN",
                        .read = [s] { return !bindOf(*s).mainGetUnlockPin().empty(); },
                        .dialog = [s] { return changeUnlockPinDialog(s); }});
}

}  // namespace

// Completes with true once the typed PIN matches and with false on cancel. A wrong PIN keeps the
// dialog open for another try. The count of wrong tries is the window's, so it carries over from
// one dialog to the next.
QCoro::Task<bool> checkUnlockPinDialog(WindowScope& scope) {
  auto& dialogs = scope.get<FFI>().dialogManager();
  WindowScope* s = &scope;
  OverlayDialogManager::Builder<bool> builder = [s](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(qtranslate(*s, "PIN")));
    auto* field = new QLineEdit;
    field->setObjectName("unlockPinField");
    field->setEchoMode(QLineEdit::Password);
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName("unlockPinError");
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet("color: #D32F2F;");
    error->hide();
    column->addWidget(error);
    auto close = ctx.close;
    auto submit = [s, field, error, close] {
      auto& attempts = attemptsOf(*s);
      const int64_t now = s->clock().nowMs();
      // During the lockout the PIN is neither read nor compared, so even the right one is turned
      // down, and the try is not counted. The block ends at the very millisecond stored: now equal
      // to blockedUntilMs goes on to the comparison.
      if (now < attempts.blockedUntilMs) {
        error->setText(qtranslate(*s, "Too many wrong attempts, please try again later."));
        error->show();
        return;
      }
      // The stored PIN is read for this one comparison and kept nowhere.
      const QString pin = QString::fromStdString(bindOf(*s).mainGetUnlockPin());
      // An empty stored PIN matches nothing; without that test an empty field would pass if the
      // PIN were removed while the dialog is open. The typed text is trimmed because
      // changeUnlockPinDialog() stores the PIN trimmed.
      if (!pin.isEmpty() && trimmedText(field->text()) == pin) {
        // A match clears both the count and the lockout time, so earlier slips do not add to later
        // ones.
        attempts = {};
        close(true);
        return;
      }
      field->clear();
      // The try that reaches the limit starts the lockout but still shows "Wrong PIN"; the message
      // about too many attempts comes with the next try. Setting the count to zero here gives a
      // full set of tries after the lockout, not a new block at the first slip.
      if (++attempts.wrong >= kUnlockPinAttempts) {
        attempts.wrong = 0;
        // Stored as a point in time in milliseconds, the unit of nowMs(), so no timer is needed:
        // the next submit compares the clock with it.
        attempts.blockedUntilMs =
            now + std::chrono::duration_cast<std::chrono::milliseconds>(kUnlockPinLockout).count();
      }
      error->setText(qtranslate(*s, "Wrong PIN"));
      error->show();
    };
    CustomAlertDialogOptions o;
    o.content = content;
    o.actions = {dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true), dialogButton(*s, "OK", submit)};
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(*s, std::move(o));
  };
  auto shown = dialogs.show<bool>(std::move(builder));
  auto result = co_await std::move(shown);
  co_return result.value_or(false);
}

// Opens the lock by one of two checks: the unlock PIN when one is set and its use is not disabled,
// otherwise the super user permission check. A PIN that is set but disabled therefore leads to the
// second. Both waits are guarded by the tab's flows, so self is still there when unlock() is
// called.
QCoro::Task<> pressLock(WindowScope* scope, SafetySettings* self) {
  const bool pinSet = !bindOf(*scope).mainGetUnlockPin().empty();
  Scope& flows = *self->flows_;
  bool pass = false;
  if (pinSet && !optionsOf(*scope).isUnlockPinDisabled())
    pass = co_await guardedBy(flows, checkUnlockPinDialog(*scope));
  else
    pass = co_await guardedBy(flows, optionsOf(*scope).callMainCheckSuperUserPermission());
  if (pass) self->unlock();
}

// A text field with an Apply button. Typing stores nothing: an edit enables Apply, and a click on
// it writes the text under the key.
NumberOptionRow::NumberOptionRow(WindowScope& scope, std::string label, std::string key, std::string hint,
                                 bool enabled, QWidget* parent)
    : QWidget(parent), scope_(scope), key_(std::move(key)), enabled_(enabled) {
  setObjectName("numberOptionRow");
  setProperty("optionKey", QString::fromStdString(key_));
  auto* controls = new QWidget;
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  // An option that was never stored leaves the field empty, and the hint then shows as placeholder
  // text. The hint is not written to the option.
  field_ = new QLineEdit(QString::fromStdString(bindOf(scope).mainGetOptionSync(key_)));
  field_->setObjectName("numberField");
  field_->setPlaceholderText(QString::fromStdString(hint));
  field_->setFixedWidth(95);
  field_->setEnabled(enabled_);
  // An edit that would leave anything but 0 to 65535 without a leading zero is refused.
  static const QRegularExpression pattern(QStringLiteral(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])?$"));
  // Checked on each edit: after 6553 a 5 is taken, giving 65535, but a 6 is refused, since 65536
  // fits no branch. After a 0 no further digit fits. The closing question mark allows an empty
  // field, so the number can be deleted.
  field_->setValidator(new QRegularExpressionValidator(pattern, field_));
  row->addWidget(field_);
  apply_ = new QPushButton(literalLabel(qtranslate(scope, "Apply")));
  apply_->setObjectName("numberApply");
  row->addWidget(apply_);
  row->addStretch(1);
  // textEdited comes from the user's typing and not from setText(), so filling the field in code
  // does not enable Apply.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString&) {
    applyFlag_ = true;
    refresh();
  });
  // On the window's scope: the store ends even when the row went; the row is read before it only.
  connect(apply_, &QPushButton::clicked, this, [this] { scope_.spawn(applyNumberOption(&scope_, this), "number option"); });
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(subLabeledWidget(scope, label, controls, enabled_));
  refresh();
}

// Apply needs an edit since the last store, an enabled row and a text other than "0". An empty
// field may be applied and stores an empty text.
void NumberOptionRow::refresh() { apply_->setEnabled(applyFlag_ && enabled_ && field_->text() != "0"); }

QCoro::Task<> applyNumberOption(WindowScope* scope, NumberOptionRow* self) {
  // Cleared before the wait, which disables Apply at once: a second click cannot store the same
  // text again, and an edit made during the store enables it anew.
  self->applyFlag_ = false;
  self->refresh();
  // Key and text are copied into the coroutine, because self may be deleted during the wait below
  // and is not used after it.
  const std::string key = self->key_;
  const std::string text = self->field_->text().toStdString();
  co_await bindOf(*scope).mainSetOption(key, text);
}

// The cards' scope is built from *flows_, so flows_ has to be initialised first. An installed
// program starts locked; one that is not installed starts unlocked and shows no lock bar.
SafetySettings::SafetySettings(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(std::make_unique<Scope>(scope, "safety settings")),
      cards_(std::make_unique<Scope>(*flows_, "safety settings cards")), locked_(bindOf(scope).mainIsInstalled()) {
  setObjectName("safetySettings");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  // The scroll area and this column last as long as the tab; rebuild() replaces only what is in
  // the column.
  column_ = new QVBoxLayout(body);
  column_->setContentsMargins(0, 0, 0, 15);
  scroll->setWidget(body);
  l->addWidget(scroll);
  rebuild();
}

// Closed before any member is destroyed, so a flow that is still waiting ends while the tab it
// points to is whole.
SafetySettings::~SafetySettings() { flows_->close(); }

void SafetySettings::unlock() {
  // Changes nothing but this tab's own state. The cards read the lock as they are built, so a
  // rebuild is what enables them.
  locked_ = false;
  rebuild();
}

void SafetySettings::rebuild() {
  // The order matters: the old scope is closed first, so that its listeners and box flows stop
  // before the widgets they point to are taken down.
  cards_->close();
  // Not deleted on the spot, because rebuild() can be called from a flow of this very scope: the
  // boxes in more() run on it and have rebuildTab as their update. Deletion waits for the event
  // loop.
  cards_.release()->deleteLater();
  cards_ = std::make_unique<Scope>(*flows_, "safety settings cards");
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The widget may be the sender of the signal now being handled, so it is hidden and detached
      // at once but deleted later.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands over the layout item, which has to be deleted here; that does not delete its
    // widget.
    delete item;
  }
  // The old button is on its way out with the lock bar. lockBar() sets the pointer again if the
  // tab is still locked; otherwise it stays null.
  lockButton_ = nullptr;
  if (locked_) column_->addWidget(lockBar());
  auto* content = new QWidget;
  content->setObjectName("safetyContent");
  content_ = content;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  inner->addWidget(permissions());
  inner->addWidget(password());
  // The two-step dialogs' flows call this; the tab may have gone by then.
  QPointer<SafetySettings> self(this);
  inner->addWidget(twoFactorCard(scope_, locked_, [self] {
    if (self) self->rebuild();
  }));
  if (!optionsOf(scope_).isChangeIdDisabled()) inner->addWidget(changeId());
  inner->addWidget(more());
  // Covers the content alone. The lock bar sits beside it in the column, so its button keeps
  // working while the cards are blocked.
  preventMouseKey(content, locked_);
  column_->addWidget(content);
  column_->addStretch(1);
}

// Finds the first row in the current cards that carries the key as its "optionKey" property, or
// returns null. It tests isHidden() and not isVisible(), so rows are found even while the tab
// itself is not on screen. The pointer is good until the next rebuild.
QWidget* SafetySettings::optionRow(const std::string& key) const {
  if (!content_) return nullptr;
  for (auto* w : content_->findChildren<QWidget*>())
    if (w->property("optionKey").toString().toStdString() == key && !w->isHidden()) return w;
  return nullptr;
}

QWidget* SafetySettings::changeId() {
  auto* button = new QPushButton(literalLabel(qtranslate(scope_, "Change ID")));
  button->setObjectName("changeIdButton");
  WindowScope* s = &scope_;
  // On the window's scope, with only the scope captured, so the dialog goes on when the tab is
  // closed or rebuilt.
  connect(button, &QPushButton::clicked, this, [s] { s->spawn(changeIdDialog(*s), "change id dialog"); });
  // Usable once the service reaches the rendezvous server, without a rebuild.
  auto state = scope_.locator().tryFind<StateGlobal>();
  const bool locked = locked_;
  // Holds the button as a plain pointer. That works because the listener belongs to cards_, which
  // rebuild() closes before it removes the button. The lock is copied, as unlock() builds a new
  // card anyway.
  auto follow = [button, locked](const SvcStatus& status) { button->setEnabled(!locked && status == SvcStatus::ready); };
  // The listener reports later changes, so the present status is applied by hand first. Without a
  // state object the status counts as notReady and the button stays disabled.
  follow(state ? state->svcStatus() : SvcStatus::notReady);
  if (state) cards_->own(state->svcStatus.listen(follow));
  return settingsCard(scope_, "ID", {button});
}

QWidget* SafetySettings::lockBar() {
  auto* button = new QPushButton(style()->standardIcon(QStyle::SP_VistaShield),
                                 literalLabel(qtranslate(scope_, "Unlock Vuzorudo Settings")));
  button->setObjectName("unlockSettings");
  lockButton_ = button;
  // On the tab's flows and not on the cards' scope, so a rebuild while the PIN dialog is open does
  // not end the wait.
  connect(button, &QPushButton::clicked, this, [this] { flows_->spawn(pressLock(&scope_, this), "unlock settings"); });
  return settingsCard(scope_, "Unlock Vuzorudo Settings", {button});
}

QWidget* SafetySettings::permissions() {
  Corvidex& bind = bindOf(scope_);
  Options& options = optionsOf(scope_);
  ClientInfo& info = scope_.get<ClientInfo>();
  const std::string stored = bind.mainGetOptionSync("access-mode");
  // Anything but "full" or "view", an empty text included, falls back to the default mode, so the
  // combo box has an entry to select.
  const std::string mode = stored == "full" || stored == "view" ? stored : info.defaultOptionAccessMode();
  WindowScope* s = &scope_;
  Scope* flows = flows_.get();
  std::vector<QWidget*> rows;
  auto* combo = new ComboBox(
      {info.defaultOptionAccessMode(), "full", "view"},
      {translate(scope_, "Custom"), translate(scope_, "Full Access"), translate(scope_, "Screen Share")}, mode,
      [s, flows, this](const std::string& key) { flows->spawn(chooseAccessMode(s, flows, this, key), "access mode"); },
      !locked_ && !options.isOptionFixed("access-mode"));
  combo->setObjectName("accessModeCombo");
  rows.push_back(combo);
  std::vector<std::pair<const char*, const char*>> boxes = {
      {"Enable keyboard/mouse", "enable-keyboard"},
      {"Enable remote printer", "enable-remote-printer"},
      {"Enable clipboard", "enable-clipboard"},
      {"Enable file transfer", "enable-file-transfer"},
      {"Enable audio", "enable-audio"},
      {"Enable camera", "enable-camera"},
      {"Enable terminal", "enable-terminal"},
      {"Enable TCP tunneling", "enable-tunnel"},
      {"Enable remote restart", "enable-remote-restart"},
      {"Enable recording session", "enable-record-session"},
      {"Enable blocking user input", "enable-block-input"}};
  // The core answers with a list in text form, and "[]" is the empty one: without an
  // implementation the privacy box is left out.
  if (bind.mainSupportedPrivacyModeImpls() != "[]") boxes.push_back({"Enable privacy mode", "enable-privacy-mode"});
  boxes.push_back({"Enable remote configuration modification", "allow-remote-config-modification"});
  for (auto [label, key] : boxes) {
    OptionCheckBoxOptions o;
    o.isServer = true;
    o.enabled = !locked_;
    // Full access gives all boxes a forced true and screen share a forced false. In the default
    // mode no value is forced. That is why chooseAccessMode() rebuilds the tab after a change.
    if (mode == "full") o.fakeValue = true;
    if (mode == "view") o.fakeValue = false;
    rows.push_back(new OptionCheckBox(scope_, *cards_, label, key, std::move(o)));
  }
  return settingsCard(scope_, "Permissions", rows);
}

QWidget* SafetySettings::password() {
  Corvidex& bind = bindOf(scope_);
  Options& options = optionsOf(scope_);
  ClientInfo& info = scope_.get<ClientInfo>();
  WindowScope* s = &scope_;
  Scope* flows = flows_.get();
  const std::string stored = bind.mainGetOptionSync("approve-mode");
  const std::string both = info.defaultOptionApproveMode();
  const std::string approve = stored == "password" || stored == "click" ? stored : both;
  std::vector<QWidget*> rows;
  auto* combo = new ComboBox(
      {"password", "click", both},
      {translate(scope_, "Accept sessions via password"), translate(scope_, "Accept sessions via click"),
       translate(scope_, "Accept sessions via both")},
      approve,
      [s, flows, this](const std::string& key) {
        flows->spawn(storePasswordOption(s, flows, this, &ServerModel::setApproveMode, key), "approve mode");
      },
      !locked_ && !options.isOptionFixed("approve-mode"));
  combo->setObjectName("approveModeCombo");
  rows.push_back(combo);
  // When sessions are accepted by click alone the password rows have no bearing and are left out.
  // They come back with the rebuild after the approve mode changes.
  if (approve != "click") {
    std::string method = bind.mainGetOptionSync("verification-method");
    // An unset or unknown method is treated as both passwords, so one of the three radio buttons
    // is selected.
    if (method != "use-temporary-password" && method != "use-permanent-password") method = "use-both-passwords";
    const bool permanentOnly = method == "use-permanent-password";
    // Stays empty while the tab is locked, so the radio buttons get no handler to call. The same
    // is done for the lengths below.
    std::function<void(std::string)> chooseMethod;
    if (!locked_)
      chooseMethod = [s, flows, this](std::string m) {
        // This choice has its own flow because a password may have to be set first; the other two
        // methods are stored directly.
        if (m == "use-permanent-password")
          flows->spawn(choosePermanent(s, flows, this), "verification method");
        else
          flows->spawn(storePasswordOption(s, flows, this, &ServerModel::setVerificationMethod, m),
                       "verification method");
      };
    const auto radio = [&](const char* value, const char* label) {
      auto* r = settingRadio<std::string>(scope_, value, method, label, chooseMethod);
      r->setProperty("methodValue", value);
      rows.push_back(r);
    };
    radio("use-temporary-password", "Use one-time password");
    {
      std::string length = bind.mainGetOptionSync("temporary-password-length");
      // With "8" or "10" stored that length is selected; an empty text or a stored "7" selects 6.
      if (length != "8" && length != "10") length = "6";
      auto* lengths = new QWidget;
      auto* l = new QHBoxLayout(lengths);
      l->setContentsMargins(0, 0, 0, 0);
      std::function<void(std::string)> chooseLength;
      if (!locked_ && !permanentOnly)
        chooseLength = [s, flows, this](std::string v) {
          flows->spawn(storePasswordOption(s, flows, this, &ServerModel::setTemporaryPasswordLength, v),
                       "password length");
        };
      for (const char* v : {"6", "8", "10"}) {
        auto* r = settingRadio<std::string>(scope_, v, length, v, chooseLength);
        r->setProperty("lengthValue", v);
        l->addWidget(r);
      }
      l->addStretch(1);
      rows.push_back(subLabeledWidget(scope_, "One-time password length", lengths, !locked_ && !permanentOnly));
    }
    {
      OptionCheckBoxOptions o;
      o.isServer = true;
      // The length and the numeric switch concern the one-time password, so both are disabled when
      // only the permanent password is used.
      o.enabled = !locked_ && !permanentOnly;
      // The key is ignored: the store goes through the server model, which has its own switch for
      // this option.
      o.optSetter = [s](std::string, bool value) { return storeNumericPassword(s, value); };
      o.update = [s](bool) {
        FFI& global = s->get<FFI>();
        if (global.serverModel) s->spawn(global.serverModel->updatePasswordModel(), "password state");
      };
      // On the window's scope: the password state is read again even when the tab goes meanwhile.
      rows.push_back(new OptionCheckBox(scope_, "Numeric one-time password", "allow-numeric-one-time-password",
                                        std::move(o)));
    }
    radio("use-permanent-password", "Use permanent password");
    if (!options.isChangePermanentPasswordDisabled()) {
      SettingButtonOptions bo;
      // With the one-time password alone in use a permanent one would have no effect, so the
      // button is disabled. The row is left out altogether when changing that password is barred.
      bo.enabled = !locked_ && method != "use-temporary-password";
      auto* set = settingButton(
          scope_, "Set permanent password", [s] { s->spawn(setPasswordDialog(*s), "set password dialog"); }, bo);
      set->setObjectName("setPermanentPasswordRow");
      rows.push_back(set);
    }
    radio("use-both-passwords", "Use both passwords");
  }
  return settingsCard(scope_, "Password", rows);
}

QWidget* SafetySettings::more() {
  Corvidex& bind = bindOf(scope_);
  Options& options = optionsOf(scope_);
  const bool enabled = !locked_;
  const bool installed = bind.mainIsInstalled();
  WindowScope* s = &scope_;
  std::vector<QWidget*> rows;
  // Shared by the plain server options: it overrides isServer and enabled, so a caller passes only
  // what is special, such as reverse or update. A fixed option stays disabled even in an unlocked
  // tab.
  const auto check = [&](const char* label, const char* key, OptionCheckBoxOptions o = {}) {
    o.isServer = true;
    o.enabled = enabled && !options.isOptionFixed(key);
    auto* box = new OptionCheckBox(scope_, *cards_, label, key, std::move(o));
    rows.push_back(box);
  };
  // The boxes write on the cards' scope: their read back comes only while the tab lives.
  const auto rebuildTab = [this](bool) { rebuild(); };
  if (installed) {
    OptionCheckBoxOptions o;
    o.enabled = enabled;
    // The RDP state has its own calls in the core, so the box gets a getter and a setter in place
    // of the usual option access.
    o.optGetter = [s] { return bindOf(*s).mainIsShareRdp(); };
    o.optSetter = [s](std::string, bool value) { return storeShareRdp(s, value); };
    o.update = rebuildTab;
    rows.push_back(new OptionCheckBox(scope_, *cards_, "Enable RDP session sharing", "share-rdp", std::move(o)));
  }
  // The label denies what the key enables, hence reverse: the box is checked when discovery is
  // off.
  check("Deny LAN discovery", "enable-lan-discovery", {.reverse = true});
  // The port row below exists only while this option is on, so a change has to rebuild the tab to
  // add or remove it. Automatic disconnection and its timeout work the same way.
  check("Enable direct IP access", "direct-server", {.update = rebuildTab});
  if (options.mainGetBoolOptionSync("direct-server"))
    rows.push_back(new NumberOptionRow(scope_, "Port", "direct-access-port", "21118",
                                       enabled && !options.isOptionFixed("direct-access-port")));
  rows.push_back(whitelistRow(scope_, WhitelistKind::ip, locked_));
  rows.push_back(whitelistRow(scope_, WhitelistKind::id, locked_));
  check("auto_disconnect_option_tip", "allow-auto-disconnect", {.update = rebuildTab});
  // Uses the same number row as the port, so the minutes are held to 0 to 65535 as well, and "0"
  // cannot be applied.
  if (options.mainGetBoolOptionSync("allow-auto-disconnect"))
    rows.push_back(new NumberOptionRow(scope_, "Timeout in minutes", "auto-disconnect-timeout", "10",
                                       enabled && !options.isOptionFixed("auto-disconnect-timeout")));
  check("keep-awake-during-incoming-sessions-label", "keep-awake-during-incoming-sessions");
  if (installed) check("allow-only-conn-window-open-tip", "allow-only-conn-window-open");
  // Offered on an installed program only, the case in which the tab starts locked and pressLock()
  // asks for the PIN.
  if (installed && !options.isUnlockPinDisabled()) rows.push_back(unlockPinRow(scope_, locked_));
  return settingsCard(scope_, "Vuzorudo", rows);
}

}  // namespace zr
