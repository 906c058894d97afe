/*
 * Shows the progress of a file copy as a small card and reports the user's click, or the end of a
 * waiting time, through two callbacks. Everything starts in setValues: it looks the state up in a
 * table of texts, then updates the icon, the label, the button and the progress bar. A state that
 * is not in the table hides the card and shrinks the widget to nothing. Only a change of state
 * touches the dismissal timer, so a stream of percentages does not put it off. The strip never
 * hides itself on a click or a timeout; its owner has to answer the callback with new values or
 * remove it.
 */
#include "remote/clipboard_status.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

// One row of the table, tying a state name to what the strip shows and to what its button does.
// The texts are passed through translateUi when they are shown.
struct StateLook {
  const char* state;
  const char* text;
  const char* tooltip;
  bool cancels;  // the button cancels the transfer, else it dismisses the strip
};

// Files are pasted in File Explorer here, never in another system's file manager.
constexpr StateLook kLooks[] = {
    {"receiving", "Receiving copied files. Wait until ready, then paste on this computer.", "Cancel transfer", true},
    {"ready", "Ready to paste — switch to File Explorer or another app and paste.", "Dismiss", false},
    {"sending", "Sending copied files to the remote computer…", "Cancel transfer", true},
    {"sent", "Files sent. The destination app is finishing the paste.", "Dismiss", false},
    {"failed", "File copy could not finish. Copy the files again and retry.", "Dismiss", false},
    {"cancelling", "Cancelling file transfer…", "Dismiss", false},
    {"cancelled", "File transfer cancelled.", "Dismiss", false},
};

// Returns a pointer into the static table, or null for an empty or unknown state. Callers take
// null to mean that there is nothing to show.
const StateLook* lookOf(const std::string& state) {
  for (const auto& l : kLooks)
    if (state == l.state) return &l;
  return nullptr;
}

// Only success counts as finished here. "failed" and "cancelled" are final as well, but must not
// get the check mark or a full bar.
bool finishedState(const std::string& s) { return s == "ready" || s == "sent"; }

// A close mark, 18 px.
QIcon closeIcon(const QColor& color) {
  // Drawn at twice the 18 px icon size, so the mark stays sharp when it is scaled down or shown on
  // a dense display.
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 10), QPointF(26, 26));
  p.drawLine(QPointF(26, 10), QPointF(10, 26));
  return QIcon(pm);
}

}  // namespace

// The state's 20 px picture: a check in a circle when finished, two copied sheets otherwise.
class StatusIcon : public QWidget {
public:
  explicit StatusIcon(QWidget* parent) : QWidget(parent) {
    setObjectName("clipboardStatusIcon");
    setFixedSize(20, 20);
  }
  void setFinished(bool finished) {
    finished_ = finished;
    // Schedules a repaint; the picture itself is chosen in paintEvent from the flag.
    update();
  }
  bool finished() const { return finished_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1.6));
    p.setBrush(Qt::NoBrush);
    if (finished_) {
      p.drawEllipse(QRectF(2, 2, 16, 16));
      QPainterPath check;
      check.moveTo(6, 10.5);
      check.lineTo(9, 13.5);
      check.lineTo(14.5, 7);
      p.drawPath(check);
    } else {
      p.drawRoundedRect(QRectF(7, 2, 10, 13), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(4, 18), QPointF(13, 18)}));
    }
  }

private:
  bool finished_ = false;
};

ZantorRemoteClipboardStatus::ZantorRemoteClipboardStatus(WindowScope& scope, std::function<void()> onDismiss,
                                                         std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), scope_(scope), onDismiss_(std::move(onDismiss)), onCancel_(std::move(onCancel)) {
  setObjectName("clipboardStatus");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 2, 6, 6);  // room for the card's shadow
  card_ = new QWidget(this);
  card_->setObjectName("clipboardStatusCard");
  // Makes a plain QWidget paint the background and the rounded corners given in its style sheet.
  card_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the card, so its child widgets do not inherit the background or the radius.
  card_->setStyleSheet("#clipboardStatusCard{background:palette(base);border-radius:8px;}");
  card_->setFixedWidth(580);
  auto* shadow = new QGraphicsDropShadowEffect(card_);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 90));
  card_->setGraphicsEffect(shadow);
  outer->addWidget(card_, 0, Qt::AlignHCenter | Qt::AlignBottom);

  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(14, 8, 4, 12);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  icon_ = new StatusIcon(card_);
  row->addWidget(icon_);
  row->addSpacing(10);
  text_ = new QLabel(card_);
  text_->setObjectName("clipboardStatusText");
  // Keeps Qt from guessing the format, so a translated text is never read as markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  row->addWidget(text_, 1);
  button_ = new QToolButton(card_);
  button_->setObjectName("clipboardStatusButton");
  button_->setAutoRaise(true);
  button_->setIconSize(QSize(18, 18));
  button_->setIcon(closeIcon(palette().color(QPalette::WindowText)));
  connect(button_, &QToolButton::clicked, this, [this] {
    // The state is looked up at the moment of the click, so one connection serves every state:
    // "sending" calls onCancel_, "failed" calls onDismiss_.
    const StateLook* look = lookOf(state_);
    if (!look) return;
    // The action may rebuild or remove the strip: take a copy first.
    auto action = look->cancels ? onCancel_ : onDismiss_;
    if (action) action();
  });
  row->addWidget(button_);
  column->addLayout(row);

  // The bar and the percentage share a parent widget, so both can be hidden together in states
  // without progress.
  progressRow_ = new QWidget(card_);
  auto* bars = new QHBoxLayout(progressRow_);
  bars->setContentsMargins(0, 0, 10, 0);
  bars->setSpacing(0);
  bar_ = new QProgressBar(progressRow_);
  bar_->setObjectName("clipboardStatusBar");
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  bars->addWidget(bar_, 1);
  bars->addSpacing(10);
  percent_ = new QLabel(progressRow_);
  percent_->setObjectName("clipboardStatusPercent");
  bars->addWidget(percent_);
  column->addWidget(progressRow_);
  // Comes last because it works on the widgets built above. The strip starts hidden and takes no
  // room.
  setValues("", -1);
}

// Applies the state before anything that depends on it, since hasProgressRow, percentText and
// scheduleDismiss read the members and not the arguments. May be called as often as values arrive.
void ZantorRemoteClipboardStatus::setValues(const std::string& state, int percent) {
  // Compared before state_ is overwritten. Going from "receiving" 10 to "receiving" 20 is no
  // change, while any state shown after a hidden spell counts as new.
  const bool changed = !everShown_ || state != state_;
  state_ = state;
  const StateLook* look = lookOf(state);
  shown_ = look != nullptr;
  if (!look) {
    // Nothing to say: no box at all, and no dismissal pending.
    dismissTimer_.cancel();
    card_->hide();
    setFixedSize(0, 0);
    everShown_ = false;
    return;
  }
  // Lifts the fixed zero size left by a hidden state. Both limits were set then, so both have to
  // be released or the card would stay invisible.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  card_->show();
  const bool finished = finishedState(state);
  // Success overrides the given percentage: "ready" with -1 is 1.0. Otherwise a negative value
  // means unknown, and 150 is clamped to 1.0 and 42 becomes 0.42.
  if (finished)
    progress_ = 1.0;
  else if (percent < 0)
    progress_.reset();
  else
    progress_ = std::clamp(percent, 0, 100) / 100.0;
  icon_->setFinished(finished);
  text_->setText(translateUi(scope_, look->text));
  button_->setToolTip(translateUi(scope_, look->tooltip));
  // Once a cancel is under way, the button stays dead until another state arrives, so the request
  // cannot be repeated.
  button_->setEnabled(state != "cancelling");
  progressRow_->setVisible(hasProgressRow());
  if (progress_) {
    bar_->setRange(0, 1000);
    // The thousand steps turn 0.42 into 420. Rounding keeps a product that falls just short of a
    // whole number from losing a step.
    bar_->setValue(int(std::lround(*progress_ * 1000)));
  } else {
    bar_->setRange(0, 0);  // busy: the bar moves on its own
  }
  percent_->setVisible(progress_.has_value());
  percent_->setText(percentText());
  // Runs after the texts and the visibility are set, because the new size follows from them.
  adjustSize();
  if (changed) {
    everShown_ = true;
    scheduleDismiss();
  }
}

// A hidden strip asks for no space, so a layout that holds it closes the gap.
QSize ZantorRemoteClipboardStatus::sizeHint() const { return shown_ ? QWidget::sizeHint() : QSize(0, 0); }

QString ZantorRemoteClipboardStatus::text() const { return shown_ ? text_->text() : QString(); }

// The states that ended without success, or are about to, show text alone. progress_ may still
// hold a value then, such as 0.5 for "failed" at 50.
bool ZantorRemoteClipboardStatus::hasProgressRow() const {
  return shown_ && state_ != "failed" && state_ != "cancelled" && state_ != "cancelling";
}

QString ZantorRemoteClipboardStatus::percentText() const {
  return progress_ ? QString::number(std::lround(*progress_ * 100)) + "%" : QString();
}

void ZantorRemoteClipboardStatus::scheduleDismiss() {
  // The old timer goes first, so moving from "ready" to "receiving" leaves none running. States
  // without a waiting time, such as "failed", stay until something else changes them.
  dismissTimer_.cancel();
  std::optional<std::chrono::milliseconds> after;
  if (state_ == "ready" || state_ == "sent" || state_ == "cancelled") after = kClipboardStatusDismissAfter;
  // A cancel the core never confirms would leave the strip up for good.
  if (state_ == "cancelling") after = kClipboardStatusCancellingTimeout;
  if (!after) return;
  // The timer goes with the strip; the dismiss may take the strip away, so it runs from a copy.
  dismissTimer_ = scope_.clock().singleShot(*after, [this] {
    if (onDismiss_) {
      auto action = onDismiss_;
      action();
    }
  });
}

}  // namespace zr
