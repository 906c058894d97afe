#pragma once
// Where the peer's shown display(s) sit in a session window's image area: size,
// offset, scale by view style, scrolling by scroll style, edge scrolling.

#include "render/render_host.h"

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class ViewStyle {
public:
  ViewStyle(std::string style, double width, double height, int displayWidth, int displayHeight)
      : style(std::move(style)),
        width(width),
        height(height),
        displayWidth(displayWidth),
        displayHeight(displayHeight) {}
  static ViewStyle defaultViewStyle() { return ViewStyle("", 1080.0, 720.0, 1080, 720); }
  double scale() const;
  bool operator==(const ViewStyle& o) const;
  size_t hash() const;

  std::string style;
  double width;
  double height;
  int displayWidth;
  int displayHeight;
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
ScrollStyle scrollStyleFromString(const std::string& text);  // throws std::invalid_argument
std::string scrollStyleText(ScrollStyle s);

enum class EdgeScrollState { inactive, armed, active };

// One scroll view of the image area as the window reports it.
struct ScrollController {
  bool hasPosition = false;
  double pixels = 0;
  double maxScrollExtent = 0;
  double viewportDimension = 0;
  std::function<void(double)> jumpTo;  // the window moves its view
};

class CanvasModel;

class EdgeScrollFallbackState {
public:
  explicit EdgeScrollFallbackState(CanvasModel& canvas) : canvas_(canvas) {}
  void start();
  void stop();
  bool running() const { return running_; }
  void emitTick(std::chrono::milliseconds elapsed);
  QPointF encroachment;
  // Starts and stops the per-frame ticker (the window's frame callbacks).
  std::function<void(bool run)> ticker;

private:
  CanvasModel& canvas_;
  bool running_ = false;
  bool firstTick_ = true;
  std::chrono::milliseconds last_{0};
};

// Custom zoom percent of a session.
int clampCustomScalePercent(int percent);
int parseCustomScalePercent(const std::optional<std::string>& text);
double percentToScale(int percent);

class CanvasModel : public QObject {
  Q_OBJECT
public:
  CanvasModel(SessionScope& scope, SessionRenderHost& session);
  // The session's clock, for the views' own short timers.
  Clock& clock() const;

  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  QSizeF size() const { return size_; }
  const std::string& id() const { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  int edgeThickness() const { return edgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeState_; }
  bool bumpWorks() const { return bumpWorks_; }
  const ViewStyle& viewStyle() const { return viewStyle_; }
  bool cursorEmbedded() const;
  Observable<bool> imageOverflow{false};
  ScrollController scrollHorizontal;
  ScrollController scrollVertical;
  EdgeScrollFallbackState* fallback() { return fallback_.get(); }

  // The insets of the image area in a session window.
  double leftToEdge() const;
  double rightToEdge() const;
  double topToEdge() const;
  double bottomToEdge() const;

  QSizeF getSize() const;
  QSizeF updateSize();
  int getDisplayWidth() const;
  int getDisplayHeight() const;

  QCoro::Task<> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<> updateScrollStyle();
  QCoro::Task<> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<std::string> style);
  void updateScrollPercent();
  void setScrollPercent(double x, double y);
  void pushScrollPositionToUI(double x, double y);
  std::pair<QPointF, QPointF> getScrollInfo() const;  // pixels, maximum extents
  QCoro::Task<> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int thickness);

  void resetOffset();
  void panX(double dx);
  void panY(double dy);
  void moveDesktopMouse(double x, double y);
  QCoro::Task<> edgeScrollMouse(double x, double y);
  void updateLocalCursor();
  void activateLocalCursor();

  void initializeEdgeScrollFallback(std::function<void(bool)> ticker);
  void rearmEdgeScroll();
  void disableEdgeScroll();
  void cancelEdgeScroll();
  void performEdgeScroll(QPointF delta);

  double getAdjustY() const { return 0; }
  void clear();

signals:
  void changed();

private:
  friend class EdgeScrollFallbackState;
  SessionScope& scope_;
  Uuid sessionId_;
  SessionRenderHost& session_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;
  double devicePixelRatio_ = 1.0;
  QSizeF size_;
  std::string id_;
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeThickness_ = 100;
  EdgeScrollState edgeState_ = EdgeScrollState::inactive;
  std::unique_ptr<EdgeScrollFallbackState> fallback_;
  bool bumpWorks_ = true;
  ViewStyle viewStyle_ = ViewStyle::defaultViewStyle();
};

// The first decoded image: the cursor moves to the shown display's origin.
QCoro::Task<> initializeCursorAndCanvas(SessionRenderHost& session);

}  // namespace zr
