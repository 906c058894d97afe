/*
 * Counts down once a second in a translated button label and, if asked, runs the press callback by
 * itself at the end. The constructor starts the periodic timer, and each tick lowers the number or
 * finishes. Nothing here starts the timer again once it was cancelled.
 */
#include "dialogs/manager/countdown_button.h"

#include "foundation/core/window_scope.h"
#include "dialogs/manager/dialog_text.h"

#include <QHideEvent>

namespace zr {

CountDownButton::CountDownButton(WindowScope& scope, std::string text, int64_t second, std::function<void()> onPressed,
                                 bool submitOnTimeout, QWidget* parent)
    : QPushButton(parent),
      scope_(scope),
      text_(std::move(text)),
      remaining_(std::max<int64_t>(second, 0)),
      onPressed_(std::move(onPressed)),
      submitOnTimeout_(submitOnTimeout) {
  setObjectName("countDownButton");
  setProperty("key", qs(text_));
  setProperty("outline", true);
  setAutoDefault(false);
  setStyleSheet(
      "QPushButton { border: 1px solid #0071FF; border-radius: 4px; padding: 6px 14px; background: transparent; "
      "color: #0071FF; }"
      " QPushButton:disabled { border-color: #CCCCCC; color: #999999; }");
  relabel();
  if (onPressed_)
    connect(this, &QPushButton::clicked, this, [this] {
      if (onPressed_) onPressed_();
    });
  else
    setEnabled(false);
  timer_ = scope_.clock().periodic(std::chrono::seconds(1), [this] { tick(); });
}

void CountDownButton::relabel() {
  setText(literalLabel(qtranslate(scope_, text_) + " (" + QString::number(remaining_) + "s)"));
}

void CountDownButton::tick() {
  // The end comes one tick after the label reaches 0: from 2, the ticks give 1, then 0, and the
  // third finishes.
  if (remaining_ > 0) {
    --remaining_;
    relabel();
    return;
  }
  timer_.cancel();
  if (submitOnTimeout_ && onPressed_) onPressed_();
}

void CountDownButton::hideEvent(QHideEvent* e) {
  QPushButton::hideEvent(e);
  // A spontaneous hide comes from the window system, such as minimising, and the count goes on.
  if (!e->spontaneous()) timer_.cancel();
}

}  // namespace zr
