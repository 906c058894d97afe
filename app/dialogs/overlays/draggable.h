#pragma once
// Floating session views that the mouse moves and whose place is remembered:
// the chat window and the phone-button bar.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

constexpr const char* kOptionDraggablePositionChat = "draggablePositionChat";
constexpr const char* kOptionDraggablePositionMobile = "draggablePositionMobile";
// The remote window's tab bar, which a floating view never covers.
constexpr double kDraggableTabBarHeight = 28;

// x and y, each in the shortest form that reads back the same, whole numbers with ".0".
std::string formatDraggablePosition(QPointF p);
std::string formatPositionNumber(double v);

// The local user-interface options the positions live in.
struct PositionStore {
  std::function<std::string(const std::string& key)> get;
  std::function<void(const std::string& key, const std::string& value)> set;
  static PositionStore ofCore(WindowScope& scope);
};

class DraggableKeyPosition {
public:
  static constexpr QPointF kInvalid{-999999, -999999};
  DraggableKeyPosition(std::string key, PositionStore store, Clock& clock)
      : key_(std::move(key)), store_(std::move(store)), clock_(clock) {}
  const std::string& key() const { return key_; }
  QPointF pos() const { return pos_; }
  void load();
  void update(QPointF p);
  // Moves the position inside a window of `window` size, less the tab bar at the bottom.
  void tryAdjust(QSizeF window, double w, double h, double scale);
  bool isInvalid() const { return pos_ == kInvalid; }

private:
  std::string key_;
  PositionStore store_;
  Clock& clock_;
  QPointF pos_ = kInvalid;
  int pending_ = 0;
  TimerHandle debounce_;
};

struct DraggablePositions {
  DraggablePositions(PositionStore store, Clock& clock)
      : chat(kOptionDraggablePositionChat, store, clock), mobile(kOptionDraggablePositionMobile, store, clock) {}
  DraggableKeyPosition chat;
  DraggableKeyPosition mobile;
  void load() {
    chat.load();
    mobile.load();
  }
};

// Registers the window's positions and reads them; remote and camera windows call it at start.
void loadDraggablePositions(WindowScope& scope);
DraggablePositions& draggablePositions(WindowScope& scope);

// A view that places itself in its parent at a remembered position.
class Draggable : public QWidget {
  Q_OBJECT
public:
  using PanHandler = std::function<void(QPointF delta)>;
  struct Options {
    bool checkKeyboard = false;
    bool checkScreenSize = false;
    double width = 0, height = 0;
    std::function<void(QPointF)> onPositionChanged;  // the chat model's hook
    std::function<QWidget*(PanHandler)> builder;
  };
  Draggable(DraggableKeyPosition& position, Options options, QWidget* parent = nullptr);
  void onPanUpdate(QPointF delta);
  // Places the view again, after the checks its options ask for.
  void build();
  // An on-screen keyboard's height at the window's bottom (0 on a desktop).
  void setBottomInset(double inset);
  void checkScreenSize();
  void checkKeyboard();
  DraggableKeyPosition& position() const { return position_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  QSizeF windowSize() const;
  DraggableKeyPosition& position_;
  Options o_;
  bool keyboardVisible_ = false;
  double savedY_ = 0;
  double lastBottomInset_ = 0;
  double bottomInset_ = 0;
};

// A widget that turns mouse drags into movement deltas.
class DragHandle : public QWidget {
  Q_OBJECT
public:
  DragHandle(Draggable::PanHandler onPan, QWidget* parent = nullptr) : QWidget(parent), onPan_(std::move(onPan)) {}

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  Draggable::PanHandler onPan_;
  std::optional<QPointF> last_;
};

// The bar on top of the chat window: the drag handle, full width by 56.
class CustomAppBar : public DragHandle {
  Q_OBJECT
public:
  CustomAppBar(Draggable::PanHandler onPan, QWidget* content, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {QWidget::sizeHint().width(), 56}; }
};

// What the chat window reads of the session's chat model.
class ChatWindowModel {
public:
  virtual ~ChatWindowModel() = default;
  virtual Observable<bool>& isWindowFocus() = 0;
  virtual QWidget* buildChatPage() = 0;
  virtual void hideChatWindowOverlay() = 0;
  virtual void setChatWindowPosition(QPointF p) = 0;
};

Draggable* makeDraggableChatWindow(DraggableKeyPosition& position, QPointF initial, double width, double height,
                                   ChatWindowModel& chat, QWidget* parent = nullptr);

struct MobileActions {
  std::function<void()> onBackPressed, onHomePressed, onRecentPressed, onHidePressed;
};
Draggable* makeDraggableMobileActions(DraggableKeyPosition& position, double scale, MobileActions actions,
                                      double width = 200, double height = 45, QWidget* parent = nullptr);

}  // namespace zr
