#include "dialogs/manager/dialog_focus.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zr {

namespace {

bool inside(const QWidget* view, const QWidget* w) { return w && (w == view || view->isAncestorOf(w)); }

// The dialog layer that holds `view`, or the view itself.
QWidget* layerOf(QWidget* view) {
  for (QWidget* w = view; w; w = w->parentWidget())
    if (w->objectName() == QLatin1String("dialogLayer")) return w;
  return view;
}

// Whether no shown dialog layer lies above the one of `view`.
bool onTop(QWidget* view) {
  QWidget* layer = layerOf(view);
  QWidget* parent = layer->parentWidget();
  if (!parent) return true;
  const auto& siblings = parent->children();
  for (qsizetype i = siblings.indexOf(layer) + 1; i < siblings.size(); ++i) {
    auto* w = qobject_cast<QWidget*>(siblings[i]);
    if (w && w->isVisible() && w->objectName() == QLatin1String("dialogLayer")) return false;
  }
  return true;
}

class FocusKeeper : public QObject {
public:
  explicit FocusKeeper(QWidget* view) : QObject(view), view_(view) {
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (!now) later(false);
    });
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::FocusIn:
        // A click on a button of the view leaves the typing in the field.
        if (static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason &&
            qobject_cast<QAbstractButton*>(watched) && inside(view_, static_cast<QWidget*>(watched)))
          later(false);
        break;
      case QEvent::Show:
        // A view that shows after the rule was set (a panel of a page) gives its field the typing;
        // its field may still be disabled at that moment, then it takes it once enabled.
        if (watched == view_) {
          waiting_ = true;
          later(true);
        }
        break;
      case QEvent::FocusOut:
        // A field disabled under the focus (a request runs) takes it back when enabled again.
        if (auto* w = qobject_cast<QWidget*>(watched); w && !w->isEnabled() && inside(view_, w)) waiting_ = true;
        break;
      case QEvent::EnabledChange:
        if (waiting_) {
          auto* w = qobject_cast<QWidget*>(watched);
          if (w && w->isEnabled() && inside(view_, w)) later(true);
        }
        break;
      default:
        break;
    }
    return false;
  }

private:
  // On the next turn, so that the view's own update (shown, enabled) is complete. `retake`: the
  // view showed or its field came back, and the focus is wherever the window put it meanwhile.
  void later(bool retake) {
    QMetaObject::invokeMethod(
        this,
        [this, retake] {
          QWidget* view = view_;
          if (!view->isVisible() || !onTop(view)) return;
          QWidget* now = QApplication::focusWidget();
          if (now && inside(view, now) && isDialogTextField(now)) {
            waiting_ = false;
            return;
          }
          // The user went on elsewhere: typing in another field, or working in another part of the window.
          if (now && isDialogTextField(now)) return;
          if (!retake && now && !inside(view, now) && now->window() == view->window()) return;
          if (focusDialogField(view)) waiting_ = false;
        },
        Qt::QueuedConnection);
  }

  // The keeper's parent: it goes with it.
  QWidget* const view_;
  bool waiting_ = false;
};

}  // namespace

bool isDialogTextField(const QWidget* w) {
  if (!w || !w->isEnabled() || w->focusProxy()) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  return false;
}

QWidget* firstDialogTextField(QWidget* view) {
  if (!view) return nullptr;
  // The focus chain gives the order a user tabs through.
  QWidget* w = view;
  for (int guard = 0; guard < 100000; ++guard) {
    w = w->nextInFocusChain();
    if (!w || w == view) break;
    if (inside(view, w) && w->isVisible() && isDialogTextField(w)) return w;
  }
  for (QWidget* c : view->findChildren<QWidget*>())
    if (c->isVisible() && isDialogTextField(c)) return c;
  return nullptr;
}

bool focusDialogField(QWidget* view) {
  QWidget* now = view ? view->window()->focusWidget() : nullptr;
  if (now && inside(view, now) && isDialogTextField(now) && now->isVisible()) return true;
  QWidget* field = firstDialogTextField(view);
  if (!field) return false;
  field->setFocus(Qt::OtherFocusReason);
  return true;
}

void keepDialogFocus(QWidget* view) {
  if (view) new FocusKeeper(view);
}

}  // namespace zr
