/*
 * Implements small input controls that turn mouse and key events into callbacks: a button with a
 * fixed width, a child that spins on click, a draggable divider and a type-ahead search for lists.
 * The widgets keep their state in members and paint from it, so a change of state needs only an
 * update(). Spin and search timing is read from the Clock handed in, which lets a manual clock
 * drive both. A callback may be empty, as it is tested before each call.
 */
#include "dialogs/controls/small_controls.h"

#include "dialogs/controls/ui_text.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zr {

namespace {
constexpr QRgb kAccent = 0xFF0071FF;
constexpr QRgb kHoverBorder = 0xFF999999;
constexpr int kButtonWidth = 150;
constexpr int kLabelInset = 12;
constexpr int kPadding = 8;
constexpr int kLargestLabel = 20;
constexpr int kSmallestLabel = 12;
constexpr auto kSpinTime = std::chrono::milliseconds(200);
// A 200 ms spin takes 13 steps, the last one at 208 ms being capped to the end.
constexpr auto kFrameStep = std::chrono::milliseconds(16);
}  // namespace

FixedWidthButton::FixedWidthButton(std::function<void()> onTap, std::string text, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)), text_(std::move(text)) {
  setFixedWidth(kButtonWidth);
  setCursor(Qt::PointingHandCursor);
  // The colours are worked out from hovered and pressed while painting, so a change in either only
  // has to ask for a repaint.
  subs_.push_back(hovered.listen([this](const bool&) { update(); }));
  subs_.push_back(pressed.listen([this](const bool&) { update(); }));
}

QString FixedWidthButton::label() const { return translateUi(this, text_); }

QColor FixedWidthButton::fillColor() const { return pressed() ? QColor::fromRgba(kAccent) : QColor(Qt::transparent); }

// Pressed is tested before hovered, because a pressed button is usually hovered as well.
QColor FixedWidthButton::borderColor() const {
  if (pressed()) return QColor::fromRgba(kAccent);
  if (hovered()) return QColor::fromRgba(kHoverBorder);
  return QColor(Qt::white);
}

// Tries 20 down to 13 and takes the first size at which the text fits the room. 12 is returned
// unmeasured, so the text may still be too wide there; shownLabel then cuts it.
int FixedWidthButton::labelPixelSize() const {
  const int room = width() - 2 * kPadding - 2 * kLabelInset;
  const QString text = label();
  for (int size = kLargestLabel; size > kSmallestLabel; --size) {
    QFont f = font();
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(text) <= room) return size;
  }
  return kSmallestLabel;
}

QString FixedWidthButton::shownLabel() const {
  QFont f = font();
  f.setPixelSize(labelPixelSize());
  return QFontMetrics(f).elidedText(label(), Qt::ElideRight, width() - 2 * kPadding - 2 * kLabelInset);
}

// Measured with the largest font, so a label that shrinks does not change the height asked for.
QSize FixedWidthButton::sizeHint() const {
  QFont f = font();
  f.setPixelSize(kLargestLabel);
  return {kButtonWidth, QFontMetrics(f).height() + 2 * kPadding};
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Moved in by half a pixel so that the 1 pixel outline falls inside the widget instead of being
  // clipped at its edge.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, fillColor());
  p.setPen(QPen(borderColor(), 1));
  p.drawPath(path);
  QFont f = font();
  f.setPixelSize(labelPixelSize());
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(rect().adjusted(kPadding + kLabelInset, kPadding, -kPadding - kLabelInset, -kPadding), Qt::AlignCenter,
             shownLabel());
}

void FixedWidthButton::enterEvent(QEnterEvent*) { hovered.set(true); }
void FixedWidthButton::leaveEvent(QEvent*) { hovered.set(false); }

void FixedWidthButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed.set(true);
}

void FixedWidthButton::mouseMoveEvent(QMouseEvent* e) {
  // Dragged off the button: the press is cancelled.
  if (pressed() && !rect().contains(e->position().toPoint())) pressed.set(false);
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* e) {
  // Worked out before pressed is cleared, since it depends on it. The callback comes last, when
  // the button is already back in its released state.
  const bool click = pressed() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed.set(false);
  if (click && onTap_) onTap_();
}

void FixedWidthButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  // The label's size is measured with the current font, so another font can change both its size
  // and where it is cut.
  if (e->type() == QEvent::FontChange) update();
}

AnimatedRotationWidget::AnimatedRotationWidget(Clock& clock, std::function<void()> onPressed, QWidget* child,
                                               std::function<void(bool)> onHover, QWidget* parent)
    : QWidget(parent), clock_(clock), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)), child_(child) {
  if (child_) {
    child_->setParent(this);
    child_->hide();  // drawn rotated from a picture of it
  }
  setCursor(Qt::PointingHandCursor);
}

QSize AnimatedRotationWidget::sizeHint() const { return child_ ? child_->sizeHint() : QSize(16, 16); }

// Starts from the angle now shown, so a click during a spin carries on from there without a jump.
// Progress comes from elapsed time rather than from counted ticks, so a late tick catches up.
void AnimatedRotationWidget::animateTo(double target) {
  const double from = shown_;
  const int64_t start = clock_.nowMs();
  QEasingCurve curve(QEasingCurve::InOutCubic);
  ticker_ = clock_.periodic(kFrameStep, [this, from, target, start, curve] {
    const double t = std::min(1.0, double(clock_.nowMs() - start) / double(kSpinTime.count()));
    shown_ = from + (target - from) * curve.valueForProgress(t);
    update();
    if (t >= 1.0) ticker_.cancel();
  });
}

// QWidget ignores a press by default and passes it to the parent; accepting it makes the matching
// release arrive here.
void AnimatedRotationWidget::mousePressEvent(QMouseEvent* e) { e->accept(); }

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // A hidden widget does not spin, but its callback still runs. turns_ counts whole turns, so each
  // spin ends upright.
  if (isVisible()) {
    turns_ += 1;
    animateTo(turns_);
  }
  if (onPressed_) onPressed_();
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*) {
  if (onHover_) onHover_(true);
}
void AnimatedRotationWidget::leaveEvent(QEvent*) {
  if (onHover_) onHover_(false);
}

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  if (!child_) return;
  // The hidden child is in no layout, so it is given this widget's size before its picture is
  // taken.
  child_->resize(size());
  const QPixmap picture = child_->grab();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  // Only the fraction of a turn matters: 2.25 turns are drawn at 90 degrees. The translations
  // around it make the centre the pivot instead of the top left corner.
  p.rotate(std::fmod(shown_, 1.0) * 360.0);
  p.translate(-width() / 2.0, -height() / 2.0);
  p.drawPixmap(0, 0, picture);
}

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding, QWidget* parent)
    : QWidget(parent), onPointerMove_(std::move(onPointerMove)), padding_(padding) {
  setCursor(Qt::SizeHorCursor);
}

QSize DraggableDivider::sizeHint() const { return {1 + padding_.left() + padding_.right(), 20}; }

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect inner = rect().marginsRemoved(padding_);
  // Centres the 1 pixel line in what the padding leaves: for an inner width of 5 it is drawn 2
  // pixels in. The padding widens the area that can be grabbed.
  p.fillRect(QRect(inner.left() + (inner.width() - 1) / 2, 0, 1, height()), QColor::fromRgba(kLineColor));
}

void DraggableDivider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  lastX_ = e->position().x();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* e) {
  // The held button is checked besides the flag, so a release that never arrived here does not
  // leave the divider dragging.
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  const double x = e->position().x();
  const double delta = x - lastX_;
  lastX_ = x;
  if (onPointerMove_) onPointerMove_(delta);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// The gap counts from the previous key, as last_ moves on with every input, and a gap equal to the
// timeout still continues the word. The new character is compared with the whole buffer: "a" then
// "a" is next and leaves it unchanged, "ab" then "b" grows to "abb".
ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString c = character.toLower();
  const int64_t now = clock_.nowMs();
  ListSearchAction answer;
  if (now - last_ > timeoutMilliSec) {
    buffer_ = c;
    answer = ListSearchAction::search;
  } else if (c == buffer_) {
    answer = ListSearchAction::next;
  } else {
    buffer_ += c;
    answer = ListSearchAction::search;
  }
  last_ = now;
  return answer;
}

// As a child of node the listener is deleted with it. The buffer is held by reference and must
// outlive the listener.
ListSearchActionListener::ListSearchActionListener(QWidget* node, TimeoutStringBuffer& buffer,
                                                   std::function<void(const QString&)> onNext,
                                                   std::function<void(const QString&)> onSearch)
    : QObject(node), node_(node), buffer_(buffer), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
  if (!node) return;
  if (node->focusPolicy() == Qt::NoFocus) node->setFocusPolicy(Qt::StrongFocus);
  node->installEventFilter(this);
  // A node already on screen sends no Show event for the filter to catch, so it gets the focus
  // here. focused_ keeps a later Show from taking the focus again.
  if (node->isVisible()) {
    focused_ = true;
    node->setFocus();
  }
}

// Returns false on every path, so the node still handles the keys itself.
bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* e) {
  if (watched != node_) return false;
  if (e->type() == QEvent::Show && !focused_) {
    focused_ = true;
    node_->setFocus();
  }
  if (e->type() != QEvent::KeyPress) return false;
  const QString text = static_cast<QKeyEvent*>(e)->text();
  // Keys such as Shift have no text, and Enter or Backspace give a control character; neither may
  // enter the buffer.
  if (text.isEmpty() || !text.at(0).isPrint()) return false;
  const QString character = text.left(1);
  if (buffer_.input(character) == ListSearchAction::search) {
    if (onSearch_) onSearch_(buffer_.buffer());
  } else if (onNext_) {
    onNext_(buffer_.buffer());
  }
  return false;
}

}  // namespace zr
