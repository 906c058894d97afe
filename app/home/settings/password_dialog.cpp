/*
 * Builds the modal dialog that sets, replaces or removes the permanent password, together with the
 * strength estimate shown in it. setPasswordDialog first asks the core whether a password exists
 * and where it comes from, then hands a builder to the dialog manager. The field edits write one
 * shared PasswordDialogState, and its refresh step copies that state back into the chips, error
 * texts and OK button. Submitting checks the rules, then the confirmation, and then starts
 * storePassword, which closes the dialog on success or shows the refusal in it. The indicator
 * listens to the state's password text by itself and has no say in whether a password is accepted.
 */
#include "home/settings/password_dialog.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_icons.h"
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

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <zxcvbn.h>

#include <algorithm>

namespace zr {

namespace {

// Entropy (bits) at which the estimate counts as strongest: below a third of it (about
// 10^8 guesses) a password is weak, from two thirds (about 10^16) on it is strong.
constexpr double kStrongBits = 80.0;

// Colour of an unlit bar; with an empty password all three bars have it.
const char* const kBarGrey = "#D9D9D9";

// Lays its items left to right and starts a new line where the width ends.
class WrapLayout : public QLayout {
public:
  // place() uses the whole rectangle and never subtracts margins, so the margins are set to zero
  // to keep the two in agreement.
  WrapLayout(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  // A QLayout subclass owns its items and has to delete them itself. Deleting an item leaves its
  // widget alone; that belongs to its parent widget.
  ~WrapLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // Qt walks a layout by asking for rising indexes until it gets null, so an index out of range
  // must answer null and not fail.
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[size_t(i)] : nullptr; }
  // Hands the item over to the caller, who then owns it. Later items move down by one, which is
  // why the destructor can keep taking index 0.
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of place(): the same line breaking, but no item is moved. The rectangle's height of
  // 0 doesn't matter, as place() reads only its position and width.
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    place(r, true);
  }
  // Asks for no more than the widest and the tallest single item; the real height comes from
  // heightForWidth once the width is known.
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize s;
    for (auto* item : items_) s = s.expandedTo(item->minimumSize());
    return s;
  }

private:
  // Walks the items once and returns the height they need; with apply it also positions them. With
  // spacing 4, line spacing 8, width 100 and three items of 40 by 20, the first two start at x 0
  // and 44; the third would end at 128, so it goes to x 0, y 28, and the result is 48. No items
  // give 0.
  int place(const QRect& r, bool apply) const {
    int x = r.x(), y = r.y(), lineHeight = 0;
    for (auto* item : items_) {
      const QSize hint = item->sizeHint();
      // The first item of a line is never wrapped, so one wider than the layout gets a line to
      // itself without an empty line before it. QRect::right() is x + width - 1, hence the + 1.
      if (x > r.x() && x + hint.width() > r.right() + 1) {
        x = r.x();
        y += lineHeight + lineSpacing_;
        lineHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + spacing_;
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - r.y();
  }
  std::vector<QLayoutItem*> items_;
  int spacing_, lineSpacing_;
};

// What the dialog shows; its edits and its submit write it.
struct PasswordDialogState {
  // The trimmed password text. The strength indicator listens to it and refresh checks the rule
  // chips against it.
  Observable<QString> rxPass{QString()};
  // errMsg0 goes under the password field, errMsg1 under the confirmation; empty means no error.
  QString errMsg0, errMsg1;
  // True once either field holds something other than blanks, so a lone confirmation can be
  // submitted and is then reported as a mismatch.
  bool canSubmit = false;
  std::function<void()> notEmptyCallback;
  // Set by the builder once the widgets exist; callers run it after changing the fields above.
  std::function<void()> refresh;
};

QString prompt(WindowScope& scope, const QString& what) { return qtranslate(scope, "Prompt") + ": " + what; }

// Stores the password (the empty text removes it); the dialog closes on success. A flow of the
// dialog: it ends when the dialog goes.
QCoro::Task<> storePassword(WindowScope* scope, Scope* flows, std::shared_ptr<PasswordDialogState> state,
                            std::function<void(std::optional<bool>)> close, QString password, bool removing) {
  const std::string text = password.toStdString();
  auto storing = guardedBy(*flows, bindOf(*scope).mainSetPermanentPasswordWithResult(text));
  const bool stored = co_await std::move(storing);
  // A refusal leaves the dialog open with both fields untouched, so the user can press OK again.
  if (!stored) {
    state->errMsg0 = prompt(*scope, qtranslate(*scope, "Failed"));
    if (state->refresh) state->refresh();
    co_return;
  }
  // Logs which kind of change was made, never the password text.
  qCDebug(lcHomeSettings) << (removing ? "permanent password removed" : "permanent password stored");
  // The caller's step may open something of its own: it runs after this dialog is gone.
  auto callback = !removing && !password.isEmpty() ? state->notEmptyCallback : std::function<void()>();
  close(true);
  if (callback) callback();
}

}  // namespace

// Scales the estimator's bits to the range 0 to 1: 40 bits give 0.5, and 80 or more give 1.0. The
// two null arguments mean no extra dictionary words and no list of matches to free.
double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0.0;
  const QByteArray utf8 = password.toUtf8();
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  return std::clamp(bits / kStrongBits, 0.0, 1.0);
}

// On the 80-bit scale the limits lie at 26.4 and 53.6 bits, so 40 bits are medium. Only the empty
// text gives none; a text worth almost nothing is still weak.
StrengthLevel strengthLevel(const QString& password) {
  if (password.isEmpty()) return StrengthLevel::none;
  const double s = passwordStrength(password);
  if (s < 0.33) return StrengthLevel::weak;
  if (s < 0.67) return StrengthLevel::medium;
  return StrengthLevel::strong;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(WindowScope& scope, Observable<QString>& password,
                                                     QWidget* parent)
    : QWidget(parent), scope_(scope) {
  setObjectName("passwordStrength");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(4);
  // The reference to the pointer lets the loop fill bars_ itself. Equal stretch gives the three
  // bars the same width.
  for (auto*& bar : bars_) {
    bar = new QWidget;
    bar->setObjectName("strengthBar");
    bar->setFixedHeight(8);
    bar->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(bar, 1);
  }
  row->addSpacing(4);  // with the row's spacing, 8 between the bars and the label
  label_ = new QLabel;
  label_->setObjectName("strengthLabel");
  label_->setTextFormat(Qt::PlainText);
  row->addWidget(label_);
  // Draws the text already present before listening for changes. The label must be in the layout
  // by now: show() may make it visible, and a visible widget without a parent would become a
  // window.
  show(password());
  sub_ = password.listen([this](const QString& p) { show(p); });
}

// Asks isHidden(), which reflects show()'s own choice even while the window is off screen. A
// hidden label keeps its last text, so that text must not be reported.
QString PasswordStrengthIndicator::labelText() const { return label_->isHidden() ? QString() : label_->text(); }

// Reads the property written by show(), not the style sheet. A bar number out of range is clamped:
// -1 reads bar 0 and 5 reads bar 2.
QColor PasswordStrengthIndicator::barColor(int bar) const {
  return QColor(bars_[std::clamp(bar, 0, 2)]->property("barColor").toString());
}

// Lights the bars from the left in one common colour: medium gives two blue bars, one grey bar and
// the label "Medium".
void PasswordStrengthIndicator::show(const QString& password) {
  level_ = strengthLevel(password);
  const char* colour = kBarGrey;
  int lit = 0;
  const char* label = nullptr;
  switch (level_) {
    case StrengthLevel::none: break;
    case StrengthLevel::weak: colour = "#FFC107", lit = 1, label = "Weak"; break;
    case StrengthLevel::medium: colour = "#2196F3", lit = 2, label = "Medium"; break;
    case StrengthLevel::strong: colour = "#4CAF50", lit = 3, label = "Strong"; break;
  }
  for (int i = 0; i < 3; ++i) {
    const char* c = i < lit ? colour : kBarGrey;
    bars_[i]->setProperty("barColor", c);
    bars_[i]->setStyleSheet(QString("background: %1; border-radius: 2px;").arg(c));
  }
  label_->setVisible(label != nullptr);
  if (label) label_->setText(qtranslate(scope_, label));
}

// Works as a coroutine because both answers have to be there before the dialog is built. It ends
// while the dialog is open, so the builder captures values, shared state and the scope pointer,
// and no reference to a local.
QCoro::Task<> setPasswordDialog(WindowScope& scope, std::function<void()> notEmptyCallback) {
  WindowScope* s = &scope;
  Corvidex& bind = bindOf(scope);
  const std::string localKey = "local-permanent-password-set", anyKey = "permanent-password-set";
  auto localRead = bind.mainGetCommon(localKey);
  const std::string local = co_await std::move(localRead);
  auto anyRead = bind.mainGetCommon(anyKey);
  const std::string any = co_await std::move(anyRead);
  // The second key is true for a password of either origin, so "true" there with a local answer
  // other than "true" means a preset one. The local password wins: it gets its own tip and the
  // Remove button.
  const bool localPasswordSet = local == "true";
  const bool presetPassword = any == "true" && !localPasswordSet;
  const int maxLength = static_cast<int>(bind.mainMaxEncryptLen());
  QString tip;
  if (localPasswordSet)
    tip = qtranslate(scope, "password-hidden-tip");
  else if (presetPassword)
    tip = qtranslate(scope, "preset-password-in-use-tip");

  auto state = std::make_shared<PasswordDialogState>();
  state->notEmptyCallback = std::move(notEmptyCallback);
  auto rules = setPasswordRules();
  OverlayDialogManager::Builder<bool> builder = [s, state, rules, localPasswordSet, maxLength,
                                                 tip](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    DialogTextFieldOptions po;
    po.title = qtranslate(*s, "Password");
    po.obscureText = true;
    if (maxLength > 0) po.maxLength = maxLength;
    auto* password = new DialogTextField(std::move(po));
    password->setObjectName("permanentPasswordField");
    column->addWidget(password);
    column->addWidget(new PasswordStrengthIndicator(*s, state->rxPass));
    DialogTextFieldOptions co;
    co.title = qtranslate(*s, "Confirmation");
    co.obscureText = true;
    co.autoFocus = false;
    if (maxLength > 0) co.maxLength = maxLength;
    auto* confirm = new DialogTextField(std::move(co));
    confirm->setObjectName("permanentPasswordConfirm");
    column->addWidget(confirm);
    if (!tip.isEmpty()) {
      auto* tipRow = new QWidget;
      tipRow->setObjectName("passwordStatusTip");
      auto* t = new QHBoxLayout(tipRow);
      t->setContentsMargins(0, 4, 0, 4);
      auto* icon = new QLabel;
      icon->setPixmap(content->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
      t->addWidget(icon);
      auto* text = new QLabel(tip);
      text->setObjectName("passwordStatusTipText");
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      t->addWidget(text, 1);
      column->addWidget(tipRow);
    }
    auto* chipsBox = new QWidget;
    auto* chips = new WrapLayout(4, 8);
    chipsBox->setLayout(chips);
    std::vector<QLabel*> chipLabels;
    const Translator tr = [s](const std::string& k) { return translate(*s, k); };
    // Chips are made in rule order, and refresh relies on it: chipLabels[i] shows the result of
    // rules[i].
    for (const auto& rule : rules) {
      auto* chip = new QLabel(qs(rule->name(tr)));
      chip->setObjectName("ruleChip");
      chip->setTextFormat(Qt::PlainText);
      chips->addWidget(chip);
      chipLabels.push_back(chip);
    }
    column->addWidget(chipsBox);

    auto close = ctx.close;
    Scope* flows = &ownedFlows(*s, content, "password dialog");
    // Created with an empty action because refresh needs the button before submit exists; submit
    // is connected further down.
    auto* ok = dialogButton(*s, "OK", [] {}, false, glyphIcon(Glyph::tick, Qt::white));
    ok->setObjectName("permanentPasswordOk");
    // refresh is stored inside the state, so it captures a plain pointer. A shared_ptr there would
    // make the state own itself and never be freed.
    PasswordDialogState* st = state.get();
    state->refresh = [st, rules, chipLabels, password, confirm, ok] {
      const QString live = st->rxPass();
      for (size_t i = 0; i < rules.size(); ++i) {
        const bool pass = rules[i]->validate(live);
        chipLabels[i]->setProperty("passes", pass);
        chipLabels[i]->setStyleSheet(pass ? "color: #0A9471; background: #D0F7ED; padding: 2px 6px;"
                                          : "color: #C6569D; background: #F7CDE8; padding: 2px 6px;");
      }
      password->setErrorText(st->errMsg0.isEmpty() ? std::nullopt : std::optional<QString>(st->errMsg0));
      confirm->setErrorText(st->errMsg1.isEmpty() ? std::nullopt : std::optional<QString>(st->errMsg1));
      ok->setEnabled(st->canSubmit);
    };
    auto recompute = [state, password, confirm] {
      state->canSubmit = !password->text().trimmed().isEmpty() || !confirm->text().trimmed().isEmpty();
    };
    // An edit clears this field's own error and leaves the other one. refresh comes last because
    // it reads both rxPass and canSubmit.
    QObject::connect(password->edit(), &QLineEdit::textChanged, password, [state, recompute](const QString& text) {
      state->errMsg0.clear();
      recompute();
      state->rxPass.set(text.trimmed());
      state->refresh();
    });
    QObject::connect(confirm->edit(), &QLineEdit::textChanged, confirm, [state, recompute](const QString&) {
      state->errMsg1.clear();
      recompute();
      state->refresh();
    });
    auto submit = [s, flows, state, rules, password, confirm, close] {
      // Enter gets here through onSubmit without the button, so a disabled OK alone would not stop
      // blank fields.
      if (!state->canSubmit) return;
      state->errMsg0.clear();
      state->errMsg1.clear();
      const QString pass = password->text().trimmed();
      // With an empty password the rules are skipped; since canSubmit held, the confirmation is
      // not blank and fails the comparison below. The empty text is therefore never stored from
      // here, only through Remove.
      if (!pass.isEmpty()) {
        const Translator names = [s](const std::string& k) { return translate(*s, k); };
        QStringList failed;
        for (const auto& rule : rules)
          if (!rule->validate(pass)) failed << qs(rule->name(names));
        // All broken rules are named in one message, for example "Prompt: digit, uppercase" before
        // translation.
        if (!failed.isEmpty()) {
          state->errMsg0 = prompt(*s, failed.join(", "));
          state->refresh();
          return;
        }
      }
      if (confirm->text().trimmed() != pass) {
        state->errMsg1 = prompt(*s, qtranslate(*s, "The confirmation is not identical."));
        state->refresh();
        return;
      }
      state->refresh();
      flows->spawn(storePassword(s, flows, state, close, pass, false), "set permanent password");
    };
    QObject::connect(ok, &QPushButton::clicked, ok, submit);
    CustomAlertDialogOptions o;
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* key = new QLabel;
    key->setPixmap(glyphIcon(Glyph::key).pixmap(20, 20));
    titleRow->addWidget(key);
    auto* titleText = new QLabel(qtranslate(*s, "Set Password"));
    titleText->setTextFormat(Qt::PlainText);
    titleRow->addWidget(titleText, 1);
    o.title = title;
    o.content = content;
    o.contentMaxWidth = 500;
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true, glyphIcon(Glyph::close));
    cancel->setObjectName("permanentPasswordCancel");
    o.actions.push_back(cancel);
    if (localPasswordSet) {
      // Removal ignores both fields and the rules and stores the empty text. The removing flag
      // also keeps the not-empty callback from running.
      auto remove = [s, flows, state, close] {
        state->errMsg0.clear();
        state->errMsg1.clear();
        state->refresh();
        flows->spawn(storePassword(s, flows, state, close, QString(), true), "remove permanent password");
      };
      auto* removeButton =
          dialogButton(*s, "Remove", remove, false, content->style()->standardIcon(QStyle::SP_TrashIcon),
                       {.buttonStyle = "QPushButton { background: #E53935; border-color: #E53935; }"});
      removeButton->setObjectName("permanentPasswordRemove");
      o.actions.push_back(removeButton);
    }
    o.actions.push_back(ok);
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("setPasswordDialog");
    // The frame gives every content a smaller minimum; this one wants its full width.
    content->setMinimumWidth(500);
    // Brings the widgets in line with the empty state before the first display: chips coloured, OK
    // off.
    state->refresh();
    return frame;
  };
  auto shown = scope.get<FFI>().dialogManager().show<bool>(std::move(builder));
  // The dialog runs on by itself; its end is the manager's.
  shown.onComplete([] {});
}

}  // namespace zr
