/*
 * Turns text keys into the window's language and keeps widgets showing them. A lookup goes from
 * the widget to its window's scope and on to the platform core registered there; where one of them
 * is absent, the key itself comes back. To follow a key, a small child object is attached to the
 * widget: it sets the text at once and sets it again on every LanguageChange event the widget
 * gets.
 */
#include "dialogs/controls/ui_text.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace zr {

QString translateUi(WindowScope& scope, const std::string& key) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return QString::fromStdString(key);
  return QString::fromStdString(translate(ffi->bind(), key, ffi->localeName()));
}

QString translateUi(const QWidget* widget, const std::string& key) {
  WindowScope* scope = widget ? WindowScope::of(widget) : nullptr;
  return scope ? translateUi(*scope, key) : QString::fromStdString(key);
}

namespace {

// Lives as a child of its widget and shows the text again at each rebuild of the window.
class UiTextFollower : public QObject {
public:
  UiTextFollower(WindowScope& scope, QWidget* w, std::string key, UiTextSetter apply)
      : QObject(w), scope_(&scope), widget_(w), key_(std::move(key)), apply_(std::move(apply)) {
    w->installEventFilter(this);
    show();
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == widget_ && e->type() == QEvent::LanguageChange) show();
    // False lets the widget handle the event as usual.
    return false;
  }

private:
  void show() {
    // With the scope gone the widget keeps the text it last showed.
    if (scope_) apply_(widget_, translateUi(*scope_, key_));
  }

  // A widget may stay after its window's scope has gone.
  QPointer<WindowScope> scope_;
  // The follower's parent.
  QWidget* widget_;
  std::string key_;
  UiTextSetter apply_;
};

}  // namespace

void followUiText(WindowScope& scope, QWidget* w, std::string key, UiTextSetter apply) {
  // Parented to `w`, the follower is deleted with it; a null `w` is ignored.
  if (w) new UiTextFollower(scope, w, std::move(key), std::move(apply));
}

void followUiText(WindowScope& scope, QLabel* label, std::string key) {
  followUiText(scope, label, std::move(key), [](QWidget* w, const QString& t) { static_cast<QLabel*>(w)->setText(t); });
}

void followUiText(WindowScope& scope, QAbstractButton* button, std::string key) {
  followUiText(scope, button, std::move(key),
               [](QWidget* w, const QString& t) { static_cast<QAbstractButton*>(w)->setText(t); });
}

void followUiToolTip(WindowScope& scope, QWidget* w, std::string key) {
  followUiText(scope, w, std::move(key), [](QWidget* x, const QString& t) { x->setToolTip(t); });
}

}  // namespace zr
