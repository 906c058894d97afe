#pragma once
// Small controls shared by the pages: the help cards' outline button, the icon that
// spins once per press, the file browser's column divider and type-to-find.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"

#include <QAbstractButton>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <string>

namespace zr {

// 150 pixels wide, white outline; the label shrinks from size 20 down to 12, then is cut.
class FixedWidthButton : public QAbstractButton {
  Q_OBJECT
public:
  FixedWidthButton(std::function<void()> onTap, std::string text, QWidget* parent = nullptr);
  Observable<bool> hovered{false};
  Observable<bool> pressed{false};
  QColor fillColor() const;
  QColor borderColor() const;
  // The label's size and text as drawn at the present width.
  int labelPixelSize() const;
  QString shownLabel() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  QString label() const;
  std::function<void()> onTap_;
  std::string text_;
  std::vector<Subscription> subs_;
};

// Draws its child rotated by `turns` full turns; a press adds one turn, animated over 200 ms.
class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
public:
  AnimatedRotationWidget(Clock& clock, std::function<void()> onPressed, QWidget* child,
                         std::function<void(bool)> onHover = {}, QWidget* parent = nullptr);
  double turns() const { return turns_; }
  // The rotation drawn now, in turns.
  double shownTurns() const { return shown_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  void animateTo(double turns);
  Clock& clock_;
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  QWidget* child_;
  double turns_ = 0;
  double shown_ = 0;
  TimerHandle ticker_;
};

// A 1-pixel column divider; a drag reports each horizontal movement.
class DraggableDivider : public QWidget {
  Q_OBJECT
public:
  explicit DraggableDivider(std::function<void(double)> onPointerMove = {}, QMargins padding = {},
                            QWidget* parent = nullptr);
  static constexpr QRgb kLineColor = 0xC8B1AFAF;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  std::function<void(double)> onPointerMove_;
  QMargins padding_;
  bool dragging_ = false;
  double lastX_ = 0;
};

enum class ListSearchAction { search, next };

class TimeoutStringBuffer {
public:
  static constexpr int64_t timeoutMilliSec = 1500;
  explicit TimeoutStringBuffer(const Clock& clock) : clock_(clock), last_(clock.nowMs()) {}
  ListSearchAction input(const QString& character);
  const QString& buffer() const { return buffer_; }

private:
  const Clock& clock_;
  QString buffer_;
  int64_t last_;
};

// Type-to-find on `node`: takes the focus when first shown and feeds typed characters to its buffer.
class ListSearchActionListener : public QObject {
  Q_OBJECT
public:
  ListSearchActionListener(QWidget* node, TimeoutStringBuffer& buffer, std::function<void(const QString&)> onNext,
                           std::function<void(const QString&)> onSearch);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  // The listener's parent.
  QWidget* node_;
  TimeoutStringBuffer& buffer_;
  std::function<void(const QString&)> onNext_, onSearch_;
  bool focused_ = false;
};

}  // namespace zr
