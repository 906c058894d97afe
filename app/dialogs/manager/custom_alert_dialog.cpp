/*
 * Builds the dialog frame out of title, content and a row of actions, and runs its keyboard. On
 * the first show it places the focus, in a text field if there is one, else on the frame. Key
 * presses that the focused child leaves alone arrive at the frame, where Escape and Enter run the
 * callbacks. The first Tab sets a flag that moves Enter from submitting to the focused button,
 * until rebuilt() clears it. The button helpers make the styled, translated buttons that callers
 * can put in the action row.
 */
#include "dialogs/manager/custom_alert_dialog.h"

#include "foundation/core/window_scope.h"
#include "dialogs/manager/dialog_focus.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/theme/my_theme.h"

#include <QAbstractButton>
#include <QShowEvent>
#include <algorithm>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace zr {

CustomAlertDialog::CustomAlertDialog(WindowScope& scope, CustomAlertDialogOptions options, QWidget* parent)
    : QFrame(parent),
      scope_(scope),
      content_(options.content),
      onSubmit_(std::move(options.onSubmit)),
      onCancel_(std::move(options.onCancel)) {
  setObjectName("customAlertDialog");
  // The frame must be focusable itself to get keys when it has no field.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground);
  // By a property, not the name: callers name their dialogs and the frame must stay.
  setProperty("alertFrame", true);
  setStyleSheet(
      "[alertFrame=\"true\"] { background: palette(base); border: 1px solid palette(mid); "
      "border-radius: 8px; }");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (options.title) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(options.titlePadding.value_or(MyTheme::dialogTitlePadding()));
    l->addWidget(options.title);
    column->addWidget(box);
  }
  const bool hasActions = !options.actions.empty();
  if (content_) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(MyTheme::dialogContentPadding(hasActions));
    // The minimum set below follows a narrow maximum: 200 gives 200, while the default 500 gives
    // 280.
    const int maxWidth = options.contentMaxWidth.value_or(500);
    content_->setMaximumWidth(maxWidth);
    // Wrapped texts would otherwise shrink the box to their narrowest.
    content_->setMinimumWidth(std::min(280, maxWidth));
    l->addWidget(content_);
    column->addWidget(box);
  }
  if (hasActions) {
    auto* box = new QWidget;
    box->setObjectName("dialogActions");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(MyTheme::dialogActionsPadding());
    row->setSpacing(MyTheme::dialogButtonPadding().left() / 3);
    // The stretch pushes the buttons to the right edge.
    row->addStretch(1);
    for (QWidget* a : options.actions) row->addWidget(a);
    column->addWidget(box);
  }
}

bool CustomAlertDialog::focusIsInside() const {
  // The window remembers its focus widget even while it is not the active window, so this works
  // before activation too.
  QWidget* f = window()->focusWidget();
  return f && (f == this || isAncestorOf(f));
}

void CustomAlertDialog::takeFocus() {
  // A dialog with a text field types into it; one without takes the keys itself.
  if (!focusDialogField(this) && !focusIsInside()) setFocus(Qt::OtherFocusReason);
}

void CustomAlertDialog::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  if (focusedOnce_) return;
  focusedOnce_ = true;
  // The fields inside show first and may have taken the focus already.
  takeFocus();
  // Once more on the next turn of the loop, after whatever the showing itself focused.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // With `this` as context the call is dropped if the dialog is deleted first; the dialog
        // may also have been hidden since.
        if (isVisible()) takeFocus();
      },
      Qt::QueuedConnection);
}

void CustomAlertDialog::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      e->accept();
      if (onCancel_) onCancel_();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!tabPressed_ && onSubmit_) {
        e->accept();
        onSubmit_();
        return;
      }
      // After a Tab, Enter belongs to what has the focus; a button presses itself.
      if (tabPressed_) {
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget());
            button && isAncestorOf(button) && button->isEnabled()) {
          e->accept();
          button->click();
          return;
        }
      }
      e->ignore();
      return;
    default:
      QFrame::keyPressEvent(e);
  }
}

// Takes the releases that belong to presses handled here, so they do not travel on to the parents.
void CustomAlertDialog::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
    e->accept();
    return;
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !tabPressed_ && onSubmit_) {
    e->accept();
    return;
  }
  QFrame::keyReleaseEvent(e);
}

// Qt hands a child's Tab up through its parents, so this override decides for the fields and
// buttons inside as well. Returning true says the move was handled and keeps the focus from
// leaving the dialog.
bool CustomAlertDialog::focusNextPrevChild(bool next) {
  tabPressed_ = true;
  // The focus moves among this dialog's own elements only.
  std::vector<QWidget*> chain;
  for (QWidget* w : findChildren<QWidget*>()) {
    // A widget with a focus proxy is left out, as the proxy is what takes the focus.
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) chain.push_back(w);
  }
  if (chain.empty()) return true;
  // Tab order follows the focus chain of the window.
  std::vector<QWidget*> ordered;
  QWidget* w = this;
  // The focus chain is a ring, so the walk ends back at `this`; the bound stops it should the ring
  // not close.
  for (size_t guard = 0; guard < 100000; ++guard) {
    w = w->nextInFocusChain();
    if (w == this) break;
    if (std::find(chain.begin(), chain.end(), w) != chain.end()) ordered.push_back(w);
  }
  if (ordered.empty()) ordered = chain;
  QWidget* current = window()->focusWidget();
  auto it = std::find(ordered.begin(), ordered.end(), current);
  size_t index;
  if (it == ordered.end())
    index = next ? 0 : ordered.size() - 1;
  else {
    const size_t at = static_cast<size_t>(it - ordered.begin());
    // Backwards, the size is added before subtracting 1 because size_t cannot go below zero: with
    // 3 entries, from 0 it gives (0 + 3 - 1) % 3 = 2, the last.
    index = next ? (at + 1) % ordered.size() : (at + ordered.size() - 1) % ordered.size();
  }
  ordered[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

QPushButton* dialogButton(WindowScope& scope, const std::string& text, std::function<void()> onPressed, bool isOutline,
                          std::optional<QIcon> icon, DialogButtonStyle style) {
  return dialogButton(scope, text, nullptr, std::move(onPressed), isOutline, std::move(icon), std::move(style));
}

QPushButton* dialogButton(WindowScope& scope, const std::string& text, QObject* context,
                          std::function<void()> onPressed, bool isOutline, std::optional<QIcon> icon,
                          DialogButtonStyle style) {
  auto* b = new QPushButton(literalLabel(qtranslate(scope, text)));
  b->setObjectName(qs("dialogButton"));
  b->setProperty("key", qs(text));
  b->setProperty("outline", isOutline);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::StrongFocus);
  if (icon) b->setIcon(*icon);
  QString sheet;
  if (isOutline) {
    sheet =
        "QPushButton { border: 1px solid #0071FF; border-radius: 4px; padding: 6px 14px; background: transparent; "
        "color: #0071FF; }"
        " QPushButton:disabled { border-color: #CCCCCC; color: #999999; }";
  } else {
    sheet =
        "QPushButton { border: none; border-radius: 4px; padding: 6px 14px; background: #0071FF; color: white; }"
        " QPushButton:disabled { background: #CCCCCC; color: #777777; }";
    if (!style.buttonStyle.isEmpty()) sheet += " QPushButton { " + style.buttonStyle + " }";
  }
  // Rules appended later win over equally specific ones before them, so the text style also wins
  // over the button style; the more specific :disabled rules still hold.
  if (!style.textStyle.isEmpty()) sheet += " QPushButton { " + style.textStyle + " }";
  b->setStyleSheet(sheet);
  // Without a context the button stands in as its own, so the connection ends with whichever
  // object is used here.
  if (onPressed)
    QObject::connect(b, &QPushButton::clicked, context ? context : b, [f = std::move(onPressed)] { f(); });
  else
    b->setEnabled(false);
  return b;
}

}  // namespace zr
