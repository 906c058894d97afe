#include "foundation/ui/unread_badge.h"

#include "foundation/ui/svg_image.h"

#include <QPainter>
#include <QVBoxLayout>

namespace zr {

namespace {
constexpr QRgb kBadgeRed = 0xFFF44336;
constexpr int kChatIconSize = 24;
}  // namespace

UnreadBadge::UnreadBadge(Observable<int>* count, int size, int fontSize, QWidget* parent)
    : QWidget(parent), size_(size), fontSize_(fontSize) {
  setFixedSize(size_, size_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (count) subscription_ = count->listen([this](const int& c) { apply(c); });
  apply(count ? count->value() : 0);
}

void UnreadBadge::apply(int count) {
  count_ = count;
  if (!isShowing()) {
    hide();
  } else if (parentWidget()) {
    show();
  } else {
    // Not yet placed: shown with the parent it gets, never as a window of its own.
    setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
  update();
}

void UnreadBadge::paintEvent(QPaintEvent*) {
  if (!isShowing()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kBadgeRed));
  p.drawEllipse(QRectF(0, 0, size_, size_));
  QFont font = p.font();
  font.setPixelSize(fontSize_);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter | Qt::TextSingleLine, text());
}

UnreadBadge* unreadMessageCountBuilder(Observable<int>* count, int size, int fontSize) {
  return new UnreadBadge(count, size, fontSize);
}

UnreadIcon::UnreadIcon(Observable<int>* count, QWidget* icon, QWidget* parent) : QWidget(parent) {
  icon_ = icon ? icon : new SvgImage("assets/chat.svg", QSize(kChatIconSize, kChatIconSize));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(icon_);
  // Over the icon, outside the layout.
  badge_ = new UnreadBadge(count, 12, 8, this);
  badge_->raise();
  placeBadge();
}

void UnreadIcon::resizeEvent(QResizeEvent*) { placeBadge(); }

void UnreadIcon::placeBadge() { badge_->move(width() - badge_->width(), 0); }

UnreadIcon* unreadTopRightBuilder(Observable<int>* count, QWidget* icon) { return new UnreadIcon(count, icon); }

}  // namespace zr
