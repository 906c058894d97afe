#pragma once
// The red badge of unread messages, and an icon that wears one.

#include "foundation/core/observable.h"

#include <QString>
#include <QWidget>

namespace zr {

// Hidden while the count is none or below 1.
class UnreadBadge : public QWidget {
  Q_OBJECT
public:
  UnreadBadge(Observable<int>* count, int size, int fontSize, QWidget* parent = nullptr);
  int count() const { return count_; }
  QString text() const { return QString::number(count_); }
  bool isShowing() const { return count_ >= 1; }
  QSize sizeHint() const override { return QSize(size_, size_); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void apply(int count);
  int size_;
  int fontSize_;
  int count_ = 0;
  Subscription subscription_;
};

// `count` may be none (the badge then never shows).
UnreadBadge* unreadMessageCountBuilder(Observable<int>* count, int size = 16, int fontSize = 10);

// `icon` (the chat icon when none) with a small badge at its top-right corner.
class UnreadIcon : public QWidget {
  Q_OBJECT
public:
  UnreadIcon(Observable<int>* count, QWidget* icon, QWidget* parent = nullptr);
  QWidget* icon() const { return icon_; }
  UnreadBadge* badge() const { return badge_; }

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  void placeBadge();
  QWidget* icon_;
  UnreadBadge* badge_;
};

UnreadIcon* unreadTopRightBuilder(Observable<int>* count, QWidget* icon = nullptr);

}  // namespace zr
