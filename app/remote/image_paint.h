#pragma once
// The remote screen inside a session page: the frames (as the textures the core
// draws into, or as the last decoded image) at the canvas's scale and offset,
// in scroll views when the image is larger than the page, with the pointer's
// look over it; the peer's cursor painted where the peer moved it; and the
// tracker that tells the canvas the size of the area the image is shown in.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "session/peer_info.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollBar;

namespace zr {

class CanvasModel;
class FFI;
class InputModel;



// Pure geometry of the painters, kept apart so that each rule can be checked.
namespace paint {

// The scale of an image of a "Linux" peer showing at least one display is divided by the first shown display's scale.
double sizeScale(double canvasScale, const std::string& platform, const std::vector<Display>& shown);

struct TexturePlacement {
  int textureDisplay;  // whose texture id is shown
  int display;         // the shown display it stands for
  QRectF rect;
};
// Each shown display's texture view, relative to the displays rectangle.
std::vector<TexturePlacement> placeTextures(const std::vector<Display>& shown, const DisplaysRect& rect,
                                            int currentDisplay, double canvasScale, const std::string& platform,
                                            QPointF offset);

// The gap that centres content smaller than the layout, by whole pixels toward zero.
int centringGap(double layout, double content);

struct CursorScaleInputs {
  bool zoomCursor = false;
  std::string platform;
  std::string viewStyle;
  bool allDisplays = false;
  double canvasScale = 1;
  double devicePixelRatio = 1;
  double cursorDisplayScale = 1;
  std::optional<double> firstShownDisplayScale;  // none without a shown display
};
double cursorScaleForDisplay(double v, const CursorScaleInputs& in);
// The native pointer's scale over the image (its pixels are physical pixels).
double desktopCursorScale(const CursorScaleInputs& in);

struct CursorPlacementInputs {
  double cursorX = 0, cursorY = 0;  // relative to the current display's origin
  double hotx = 0, hoty = 0;
  bool hasImage = true;
  std::optional<QSizeF> defaultImageSize;  // the predefined default cursor's image
  double canvasX = 0, canvasY = 0, scale = 1;
  std::string viewStyle;
  bool scrollbar = false;
  std::optional<DisplaysRect> displaysRect;
  double scrollX = 0, scrollY = 0;
  bool zoomCursor = false;
};
struct CursorPlacement {
  double x, y, scale;
};
// None when nothing is painted ("original" with scroll bars and no displays rectangle).
std::optional<CursorPlacement> placeCursor(const CursorPlacementInputs& in);

}  // namespace paint

class ImageSurface;
class CrossScrollView;

class ImagePaint : public QWidget {
  Q_OBJECT
public:
  ImagePaint(FFI& ffi, std::string id, Observable<bool>& zoomCursor, Observable<bool>& cursorOverImage,
             Observable<bool>& keyboardEnabled, Observable<bool>& remoteCursorMoved, QWidget* parent = nullptr);
  ~ImagePaint() override;

  enum class Layout { empty, direct, scroll };
  enum class Look { deferred, hidden, forbidden, native };
  Layout layout() const { return layout_; }
  Look look() const { return look_; }
  const std::optional<std::string>& nativeCursorKey() const { return cursorKey_; }
  ImageSurface* surface() const { return surface_; }
  CrossScrollView* scrollView() const { return scroll_; }
  bool usesTextures() const;
  double cursorDisplayScale() const { return cursorDisplayScale_(); }
  double desktopCursorScale() const;
  // Re-reads the models: layout, placement and the pointer's look.
  void rebuild();
  void applyLook();
  // Over a camera the pointer keeps its ordinary look.
  void setCamera(bool camera) {
    camera_ = camera;
    applyLook();
  }
  bool camera() const { return camera_; }

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  friend class ImageSurface;
  bool camera_ = false;
  void watchTextures();
  void watchTexturesLater();
  // Paints into `bounds` (the surface's rectangle): the image and the margins around it.
  void paintContent(QPainter& p, const QRect& bounds, QSizeF area, QPointF offset, bool scrollLayout) const;
  void trackCursorDisplay(QPointF at);

  FFI& ffi_;
  std::string id_;
  Observable<bool>& zoomCursor_;
  Observable<bool>& cursorOverImage_;
  Observable<bool>& keyboardEnabled_;
  Observable<bool>& remoteCursorMoved_;
  Observable<double> cursorDisplayScale_{1.0};
  Layout layout_ = Layout::empty;
  Look look_ = Look::deferred;
  std::optional<std::string> cursorKey_;
  // Only a rebuild and the destructor delete these (the surface inside the scroll view, or
  // alone), and they null them first.
  ImageSurface* surface_ = nullptr;
  CrossScrollView* scroll_ = nullptr;
  std::vector<Subscription> subs_;
  std::vector<Subscription> textureSubs_;
  std::vector<int64_t> watchedTextureIds_;
  uint64_t lookGeneration_ = 0;
  // Last: the pointer look's flows end before the surface goes.
  OwnedScope flows_;
};

// The painted image. Its pointer events travel on to the page's input region
// around the image area; only the display under a Linux pointer is noted here.
class ImageSurface : public QWidget {
  Q_OBJECT
public:
  ImageSurface(ImagePaint& owner, bool scrollLayout, QWidget* parent);
  ~ImageSurface() override;
  bool scrollLayout() const { return scrollLayout_; }

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

private:
  ImagePaint& owner_;
  bool scrollLayout_;
};

// Scroll views in both directions around content larger than the layout; a direction
// that fits is centred instead. The user cannot scroll while the pointer is over the image.
class CrossScrollView : public QWidget {
  Q_OBJECT
public:
  CrossScrollView(QWidget* content, CanvasModel& canvas, Observable<bool>& cursorOverImage, QWidget* parent);
  // The canvas model is the session's and outlives the view: its scroll jumps leave with the view.
  ~CrossScrollView() override;
  void setSizes(QSizeF layout, QSizeF content);
  QScrollBar* horizontal() const { return h_; }
  QScrollBar* vertical() const { return v_; }
  bool overflowsHorizontally() const { return hOverflow_; }
  bool overflowsVertically() const { return vOverflow_; }

protected:
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;

private:
  void place();
  void publish();
  // A bar takes input whenever its direction overflows, but draws its thumb and track
  // only while it scrolls, and for a moment after.
  void showWhileScrolling(QScrollBar* bar);
  QWidget* content_;
  CanvasModel& canvas_;
  Observable<bool>& cursorOverImage_;
  QScrollBar* h_;
  QScrollBar* v_;
  TimerHandle hLinger_, vLinger_;
  QSizeF layout_, contentSize_;
  bool hOverflow_ = false, vOverflow_ = false;
};

// Paints the peer's cursor image where the peer's cursor is; takes no pointer events.
class CursorPaint : public QWidget {
  Q_OBJECT
public:
  CursorPaint(FFI& ffi, std::string id, Observable<bool>& zoomCursor, QWidget* parent = nullptr);
  std::optional<paint::CursorPlacement> placement() const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  FFI& ffi_;
  std::string id_;
  Observable<bool>& zoomCursor_;
  Subscription zoomSub_;
};

// Tells the canvas and input models the size of the area the image is shown in,
// at most once per frame and only when the size or the pixel ratio changed.
class ViewStyleUpdater : public QObject {
  Q_OBJECT
public:
  ViewStyleUpdater(QWidget* watched, FFI& ffi);
  int updates() const { return updates_; }

protected:
  bool eventFilter(QObject* o, QEvent* e) override;

private:
  void layoutPassed();
  // The watched widget is the updater's parent; the page holds the session object longer than both.
  QWidget* watched_;
  FFI* ffi_;
  TimerHandle pending_;
  std::optional<QSizeF> lastSize_;
  std::optional<double> lastRatio_;
  bool callbackScheduled_ = false;
  int updates_ = 0;
};

}  // namespace zr
