/*
 * Paints the remote session's image and cursor, and keeps the view style in step with the widget's
 * size. Canvas and session changes reach ImagePaint::rebuild, which picks an empty, direct or
 * scrolling layout, makes the surface for it and then settles the cursor through applyLook. The
 * surface paints by calling back into paintContent, which draws from the image model or from
 * textures. In the scrolling layout CrossScrollView moves the surface and publishes its bars to
 * the canvas model. CursorPaint draws the remote cursor from the same models, and ViewStyleUpdater
 * turns size changes into canvas updates.
 */
#include "remote/image_paint.h"

#include "foundation/async/async.h"
#include "render/canvas_model.h"
#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "render/image_model.h"
#include "input/input_model.h"
#include "session/peer_info.h"
#include "remote/remote_log.h"
#include "render/texture_model.h"

#include <corvidex/texture_host.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace zr {

Q_LOGGING_CATEGORY(lcRemote, "zr.remote")

namespace paint {

// On Linux the first shown display's own scale is divided out: canvas scale 1 with a display scale
// of 2 gives 0.5. With no display shown the canvas scale stands.
double sizeScale(double canvasScale, const std::string& platform, const std::vector<Display>& shown) {
  if (platform == "Linux" && !shown.empty()) return canvasScale / shown.front().scale();
  return canvasScale;
}

// Positions are scaled by s alone, while on Linux sizes are also divided by the display's scale.
// With s 0.5, a display 3840 wide at scale 2 is drawn 3840 * 0.25 = 960 wide, and a neighbour at x
// 1920 starts at 1920 * 0.5 = 960, so the two meet.
std::vector<TexturePlacement> placeTextures(const std::vector<Display>& shown, const DisplaysRect& rect,
                                            int currentDisplay, double s, const std::string& platform,
                                            QPointF offset) {
  std::vector<TexturePlacement> out;
  const bool linux = platform == "Linux";
  for (size_t i = 0; i < shown.size(); ++i) {
    const Display& d = shown[i];
    const double factor = linux ? s / d.scale() : s;
    const int texture = currentDisplay == kAllDisplayValue ? int(i) : currentDisplay;
    out.push_back({texture, int(i),
                   QRectF((d.x - rect.left) * s + offset.x(), (d.y - rect.top) * s + offset.y(), d.width * factor,
                          d.height * factor)});
  }
  return out;
}

// Truncates toward zero on both sides: a difference of 199 gives 99, and content 105 wider than
// the layout gives -52.
int centringGap(double layout, double content) { return int(std::trunc((layout - content) / 2)); }

double cursorScaleForDisplay(double v, const CursorScaleInputs& in) {
  if (in.allDisplays || !in.firstShownDisplayScale) return v;
  if (in.platform == "Mac OS") return v * *in.firstShownDisplayScale;
  if (in.platform == "Linux") return v / *in.firstShownDisplayScale;
  return v;
}

// The order of the cases matters. A Mac OS peer in a fitted or custom view without cursor zoom
// gets the pixel ratio; a Linux peer with all displays divides by the scale of the display under
// the pointer; the rest goes through cursorScaleForDisplay. Zoomed on Linux, canvas scale 0.5,
// cursor display scale 2 and pixel ratio 2 give 0.5 / 2 * 2 = 0.5.
double desktopCursorScale(const CursorScaleInputs& in) {
  const bool zoomed = in.zoomCursor && in.viewStyle != "original";
  if (!in.zoomCursor && in.platform == "Mac OS" && (in.viewStyle == "adaptive" || in.viewStyle == "custom"))
    return in.devicePixelRatio;
  if (in.platform == "Linux" && in.allDisplays) {
    if (zoomed) return in.canvasScale / in.cursorDisplayScale * in.devicePixelRatio;
    return 1 / in.cursorDisplayScale;
  }
  if (zoomed) return cursorScaleForDisplay(in.canvasScale, in) * in.devicePixelRatio;
  return cursorScaleForDisplay(1.0, in);
}

std::optional<CursorPlacement> placeCursor(const CursorPlacementInputs& in) {
  double hx = in.hotx, hy = in.hoty;
  if (!in.hasImage && in.defaultImageSize) {
    hx = in.defaultImageSize->width() / 2;
    hy = in.defaultImageSize->height() / 2;
  }
  double cx = in.canvasX, cy = in.canvasY;
  if (in.viewStyle == "original" && in.scrollbar) {
    if (!in.displaysRect) {
      qCDebug(lcRemote) << "unreachable! The displays rect is null.";
      return std::nullopt;
    }
    // A negative canvas offset is replaced by the scrolled part of the scaled image: width 1920,
    // scale 1 and scrollX 0.25 give -480. An offset of zero or more is kept.
    if (cx < 0) cx = -(in.displaysRect->width() * in.scale) * in.scrollX;
    if (cy < 0) cy = -(in.displaysRect->height() * in.scale) * in.scrollY;
  }
  // Both results put the cursor at the same point but size it differently. With the hotspot at 0,
  // cursor 100, canvas 50 and scale 2, the first gives 125 in unscaled units, drawn at 250 with
  // the cursor enlarged. The second gives 100 * 2 + 50 = 250 directly, with the cursor at its own
  // size.
  if (in.zoomCursor || in.viewStyle == "original")
    return CursorPlacement{in.cursorX - hx + cx / in.scale, in.cursorY - hy + cy / in.scale, in.scale};
  return CursorPlacement{(in.cursorX - hx) * in.scale + cx, (in.cursorY - hy) * in.scale + cy, 1.0};
}

}  // namespace paint

namespace {

// Selects a registered native cursor; a look chosen meanwhile is applied again after it.
QCoro::Task<> showNativeCursor(Scope& flows, WindowScope& scope, std::string key, const uint64_t& current,
                               std::function<void()> again) {
  // A copy of the counter that current refers to. If the pointer leaves the image during the
  // selection, applyLook raises the counter, say from 5 to 6, and the call to again takes the late
  // native cursor off.
  const uint64_t generation = current;
  auto selected = guardedBy(flows, CursorManager::instance(scope).setSystemCursor(key));
  co_await selected;
  if (current != generation) again();
}

}  // namespace

ImagePaint::ImagePaint(FFI& ffi, std::string id, Observable<bool>& zoomCursor, Observable<bool>& cursorOverImage,
                       Observable<bool>& keyboardEnabled, Observable<bool>& remoteCursorMoved, QWidget* parent)
    : QWidget(parent),
      ffi_(ffi),
      id_(std::move(id)),
      zoomCursor_(zoomCursor),
      cursorOverImage_(cursorOverImage),
      keyboardEnabled_(keyboardEnabled),
      remoteCursorMoved_(remoteCursorMoved),
      flows_(ffi.scope(), "image look") {
  setObjectName("imagePaint");
  connect(ffi_.imageModel.get(), &ImageModel::changed, this, [this] {
    if (surface_) surface_->update();
  });
  connect(ffi_.canvasModel.get(), &CanvasModel::changed, this, &ImagePaint::rebuild);
  connect(ffi_.ffiModel.get(), &FfiModel::changed, this, &ImagePaint::rebuild);
  connect(ffi_.cursorModel.get(), &CursorModel::changed, this, &ImagePaint::applyLook);
  connect(&cvx::TextureHost::instance(), &cvx::TextureHost::frameAvailable, this, [this](qint64 textureId) {
    if (!surface_ || !usesTextures()) return;
    if (std::find(watchedTextureIds_.begin(), watchedTextureIds_.end(), textureId) != watchedTextureIds_.end())
      surface_->update();
  });
  auto look = [this](const auto&) { applyLook(); };
  subs_.push_back(cursorOverImage_.listen(look));
  subs_.push_back(keyboardEnabled_.listen(look));
  subs_.push_back(remoteCursorMoved_.listen(look));
  subs_.push_back(zoomCursor_.listen(look));
  subs_.push_back(cursorDisplayScale_.listen(look));
  subs_.push_back(ffi_.inputModel->relativeMouseMode.listen(look));
  subs_.push_back(ffi_.canvasModel->imageOverflow.listen([this](const bool&) { rebuild(); }));
  rebuild();
}

ImagePaint::~ImagePaint() {
  // The flows hold a reference to lookGeneration_ and a callback to this object, so they end
  // before anything is taken apart.
  flows_->close();
  // The canvas must not reach scroll views that are gone.
  ffi_.canvasModel->scrollHorizontal = {};
  ffi_.canvasModel->scrollVertical = {};
  // The surface tells the image model through this object that it goes: it goes while this is whole.
  delete std::exchange(surface_, nullptr);
  delete std::exchange(scroll_, nullptr);
}

bool ImagePaint::usesTextures() const {
  return ffi_.imageModel->useTextureRender() || ffi_.pi().forceTextureRender();
}

// Brings layout, sizes, watched textures and cursor in line with the models; the widgets are
// replaced only when the layout kind changes. An overflowing image gets the scroll view unless the
// style is scrollauto, which keeps the direct layout and moves the image by the canvas offset.
void ImagePaint::rebuild() {
  CanvasModel& canvas = *ffi_.canvasModel;
  const double s = canvas.scale();
  Layout next = Layout::empty;
  if (canvas.imageOverflow() && canvas.scrollStyle() != ScrollStyle::scrollauto)
    next = Layout::scroll;
  else if (canvas.size().width() > 0 && canvas.size().height() > 0)
    next = Layout::direct;
  if (next != layout_) {
    // The surface first: inside the scroll view it would go with it.
    delete std::exchange(surface_, nullptr);
    delete std::exchange(scroll_, nullptr);
    layout_ = next;
    // A new surface has no cursor yet. Without this reset applyLook could find the old key
    // unchanged and return before setting one.
    look_ = Look::deferred;
    cursorKey_.reset();
    if (next == Layout::direct) {
      surface_ = new ImageSurface(*this, false, this);
      surface_->setGeometry(rect());
      surface_->show();
    } else if (next == Layout::scroll) {
      // Made without a parent because the constructor of CrossScrollView takes it as its child.
      surface_ = new ImageSurface(*this, true, nullptr);
      scroll_ = new CrossScrollView(surface_, canvas, cursorOverImage_, this);
      scroll_->setGeometry(rect());
      scroll_->show();
    }
  }
  if (layout_ == Layout::scroll && scroll_)
    scroll_->setSizes(canvas.size(), QSizeF(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s));
  watchTextures();
  if (surface_) surface_->update();
  applyLook();
}

void ImagePaint::resizeEvent(QResizeEvent*) {
  if (layout_ == Layout::direct && surface_) surface_->setGeometry(rect());
  if (layout_ == Layout::scroll && scroll_) scroll_->setGeometry(rect());
}

// Collects the ids whose frames repaint the surface: those of the shown displays' controls, then
// those of the pixel buffer and GPU textures that have one. Clearing textureSubs_ keeps repeated
// calls from piling up listeners.
void ImagePaint::watchTextures() {
  std::vector<int64_t> ids;
  std::vector<int> displays;
  const PeerInfo& pi = ffi_.pi();
  const int shown = int(pi.getCurDisplays().size());
  for (int i = 0; i < shown; ++i) displays.push_back(pi.currentDisplay == kAllDisplayValue ? i : pi.currentDisplay);
  TextureModel& textures = *ffi_.textureModel;
  textureSubs_.clear();
  for (int d : displays) {
    TextureControl& c = textures.ensureControl(d);
    ids.push_back(c.textureID());
    textureSubs_.push_back(c.textureID.listen([this](const int64_t&) { watchTexturesLater(); }));
  }
  for (auto& [d, t] : textures.pixelbufferTextures().entries())
    if (t->id) ids.push_back(*t->id);
  for (auto& [d, t] : textures.gpuTextures().entries())
    if (t->id) ids.push_back(*t->id);
  watchedTextureIds_ = std::move(ids);
}

// Queued rather than run at once, because watchTextures clears textureSubs_, and with it the
// listener that is just being called.
void ImagePaint::watchTexturesLater() {
  // A texture id changed: the next paint shows the new texture.
  // Queued to this object: it goes with the call.
  QMetaObject::invokeMethod(
      this,
      [this] {
        watchTextures();
        if (surface_) surface_->update();
      },
      Qt::QueuedConnection);
}

// Both ways of painting must cover the whole of bounds, since the surface is marked as painting
// every pixel itself; the texture way fills it with black first.
void ImagePaint::paintContent(QPainter& p, const QRect& bounds, QSizeF area, QPointF offset,
                              bool scrollLayout) const {
  const CanvasModel& canvas = *ffi_.canvasModel;
  const PeerInfo& pi = ffi_.pi();
  const double s = canvas.scale();
  const auto shown = pi.getCurDisplays();
  ImageModel& image = *ffi_.imageModel;
  if (!usesTextures()) {
    const double ss = paint::sizeScale(s, pi.platform, shown);
    // The offset is divided by ss because the painter scales it again: offset 100 at 0.5 is passed
    // as 200 and lands on 100. In the scroll layout the widget itself is moved, so the offset is
    // zero.
    const ImagePainter place = scrollLayout ? ImagePainter{nullptr, 0, 0, ss}
                                            : ImagePainter{nullptr, offset.x() / ss, offset.y() / ss, ss};
    // The page's black around the image; the image's own pixels are written once.
    image.fillMargins(p, bounds, place, Qt::black);
    image.paint(p, place, area);
    return;
  }
  p.fillRect(bounds, Qt::black);
  image.settlePending();
  const auto rect = ffi_.ffiModel->rect;
  if (!rect) return;
  const bool smooth = canvas.viewStyle().style != "original";
  TextureModel& textures = *ffi_.textureModel;
  for (const auto& place : paint::placeTextures(shown, *rect, pi.currentDisplay, s, pi.platform, offset)) {
    TextureControl* c = textures.control(place.textureDisplay);
    // A display without a control, a valid id or a texture stays black; the others are still
    // drawn.
    if (!c || c->textureID() < 0) continue;
    auto texture = cvx::TextureHost::instance().texture(c->textureID());
    if (!texture) continue;
    texture->withFrame([&](const QImage& frame) {
      if (frame.isNull()) return;
      p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
      p.drawImage(place.rect, frame);
    });
  }
}

// Notes the scale of the display under the pointer, which desktopCursorScale needs for a Linux
// peer showing all displays. A new scale runs applyLook through the listener made in the
// constructor. Between displays the last scale is kept.
void ImagePaint::trackCursorDisplay(QPointF at) {
  const PeerInfo& pi = ffi_.pi();
  if (pi.platform != "Linux" || pi.currentDisplay != kAllDisplayValue || !ffi_.ffiModel->rect) return;
  const CanvasModel& canvas = *ffi_.canvasModel;
  const QPointF offset = layout_ == Layout::scroll ? QPointF() : QPointF(canvas.x(), canvas.y());
  const auto shown = pi.getCurDisplays();
  for (const auto& place :
       paint::placeTextures(shown, *ffi_.ffiModel->rect, pi.currentDisplay, canvas.scale(), pi.platform, offset))
    if (place.rect.contains(at)) return cursorDisplayScale_.set(shown[size_t(place.display)].scale());
}

double ImagePaint::desktopCursorScale() const {
  const PeerInfo& pi = ffi_.pi();
  const auto shown = pi.getCurDisplays();
  paint::CursorScaleInputs in;
  in.zoomCursor = zoomCursor_();
  in.platform = pi.platform;
  in.viewStyle = ffi_.canvasModel->viewStyle().style;
  in.allDisplays = pi.currentDisplay == kAllDisplayValue;
  in.canvasScale = ffi_.canvasModel->scale();
  in.devicePixelRatio = devicePixelRatioF();
  in.cursorDisplayScale = cursorDisplayScale_();
  if (!shown.empty()) in.firstShownDisplayScale = shown.front().scale();
  return paint::desktopCursorScale(in);
}

// Chooses the cursor over the surface: the widget's default when the pointer is off the image or
// camera_ is set, blank when hidden, otherwise the forbidden or the peer's cursor as a native one.
// The generation rises even on calls that return early, so a selection still in progress notices
// that the look may have changed.
void ImagePaint::applyLook() {
  ++lookGeneration_;
  if (!surface_) return;
  if (!cursorOverImage_() || camera_) {
    look_ = Look::deferred;
    cursorKey_.reset();
    surface_->unsetCursor();
    return;
  }
  // Tested before the keyboard permission, so an embedded cursor or relative mouse mode hides the
  // forbidden cursor too.
  const bool hidden = ffi_.canvasModel->cursorEmbedded() || ffi_.inputModel->relativeMouseMode();
  std::shared_ptr<CursorData> record;
  WindowScope& scope = ffi_.scope();
  if (hidden) {
    look_ = Look::hidden;
  } else if (!keyboardEnabled_()) {
    look_ = Look::forbidden;
    record = PredefinedCursors::of(scope).preForbiddenCursor.cache;
  } else if (remoteCursorMoved_()) {
    look_ = Look::hidden;
  } else {
    look_ = Look::native;
    record = ffi_.cursorModel->cache();
    if (!record) record = PredefinedCursors::of(scope).preDefaultCursor.cache;
  }
  if (look_ == Look::hidden) {
    cursorKey_.reset();
    surface_->setCursor(Qt::BlankCursor);
    return;
  }
  const auto cursor = buildCursorOfCache(*ffi_.cursorModel, desktopCursorScale(), record);
  if (!cursor.key) {
    cursorKey_.reset();
    surface_->unsetCursor();
    return;
  }
  // This key was already selected or its selection has started, so model changes that leave it
  // alone start no new flow.
  if (cursor.key == cursorKey_) return;
  cursorKey_ = cursor.key;
  cvx::TextureHost::instance().setCursorTarget(scope.windowId(), surface_);
  flows_->spawn(showNativeCursor(*flows_, scope, *cursor.key, lookGeneration_, [this] { applyLook(); }), "set cursor");
}

ImageSurface::ImageSurface(ImagePaint& owner, bool scrollLayout, QWidget* parent)
    : QWidget(parent), owner_(owner), scrollLayout_(scrollLayout) {
  setObjectName("imageSurface");
  setMouseTracking(true);
  // The surface paints every pixel of itself, so nothing under it is painted first.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

ImageSurface::~ImageSurface() {
  // showEvent and hideEvent gave the image model this pointer, so it is taken back before the
  // surface is gone.
  if (owner_.ffi_.imageModel) owner_.ffi_.imageModel->forgetView(this);
}

void ImageSurface::showEvent(QShowEvent*) {
  if (owner_.ffi_.imageModel) owner_.ffi_.imageModel->setViewShown(this, true);
}

void ImageSurface::hideEvent(QHideEvent*) {
  if (owner_.ffi_.imageModel) owner_.ffi_.imageModel->setViewShown(this, false);
}

void ImageSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const CanvasModel& canvas = *owner_.ffi_.canvasModel;
  // In the scroll layout the surface is as large as the scaled image and CrossScrollView moves it,
  // so it paints from its own origin. In the direct one it fills the view and the canvas gives the
  // offset.
  if (scrollLayout_)
    owner_.paintContent(p, rect(), size(), QPointF(), true);
  else
    owner_.paintContent(p, rect(), canvas.size(), QPointF(canvas.x(), canvas.y()), false);
}

void ImageSurface::mouseMoveEvent(QMouseEvent* e) {
  owner_.trackCursorDisplay(e->position());
  e->ignore();
}

namespace {
// The look of a bar while it scrolls, and while it rests (nothing drawn, input still taken).
void setBarShown(QScrollBar* bar, bool shown) {
  // An unset property reads as false, so a first call with shown false would pass for no change;
  // the empty style sheet tells it apart. Later calls with the same state return here, which
  // spares restyling at each scroll step.
  if (bar->property("scrolling").toBool() == shown && !bar->styleSheet().isEmpty()) return;
  bar->setProperty("scrolling", shown);
  const char* handle = shown ? "rgba(128,128,128,180)" : "transparent";
  const char* track = shown ? "rgba(128,128,128,40)" : "transparent";
  bar->setStyleSheet(QString("QScrollBar{background:%2;border:none;}"
                             "QScrollBar::handle{background:%1;border-radius:4px;min-width:24px;min-height:24px;}"
                             "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
                             "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
                         .arg(handle, track));
}

QScrollBar* makeBar(Qt::Orientation o, QWidget* parent) {
  auto* bar = new QScrollBar(o, parent);
  bar->setObjectName(o == Qt::Horizontal ? "horizontalScrollBar" : "verticalScrollBar");
  setBarShown(bar, false);
  bar->hide();
  return bar;
}
constexpr int kScrollBarThickness = 12;
// How long a bar stays drawn after the last scroll step.
constexpr std::chrono::milliseconds kScrollBarLinger{1000};
}  // namespace

CrossScrollView::CrossScrollView(QWidget* content, CanvasModel& canvas, Observable<bool>& cursorOverImage,
                                 QWidget* parent)
    : QWidget(parent), content_(content), canvas_(canvas), cursorOverImage_(cursorOverImage) {
  setObjectName("crossScroll");
  content_->setParent(this);
  content_->show();
  h_ = makeBar(Qt::Horizontal, this);
  v_ = makeBar(Qt::Vertical, this);
  for (QScrollBar* bar : {h_, v_}) {
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
      // The canvas gets the new bar positions from publish before it updates its scroll percent.
      showWhileScrolling(bar);
      place();
      publish();
      canvas_.updateScrollPercent();
    });
    connect(bar, &QScrollBar::sliderPressed, this, [this, bar] { showWhileScrolling(bar); });
    connect(bar, &QScrollBar::sliderReleased, this, [this, bar] { showWhileScrolling(bar); });
  }
}

void CrossScrollView::showWhileScrolling(QScrollBar* bar) {
  setBarShown(bar, true);
  // The handle is the view's and the bar its child: both go with the view.
  (bar == h_ ? hLinger_ : vLinger_) = canvas_.clock().singleShot(kScrollBarLinger, [bar] {
    // A held thumb is still scrolling; its release starts the wait again.
    if (!bar->isSliderDown()) setBarShown(bar, false);
  });
}

// A layout 800 wide with content 1000.5 wide gives a content widget of 1001 and a bar range of 0
// to 201, both rounded up so that the last partial pixel can be reached. A side that fits gets the
// range 0 to 0 and no bar.
void CrossScrollView::setSizes(QSizeF layout, QSizeF content) {
  layout_ = layout;
  contentSize_ = content;
  content_->resize(int(std::ceil(content.width())), int(std::ceil(content.height())));
  hOverflow_ = layout.width() < content.width();
  vOverflow_ = layout.height() < content.height();
  // setRange can move a bar's value. Blocking the signal keeps valueChanged from placing and
  // publishing with half the new sizes, and from showing the bars as if the user scrolled; place
  // and publish run once at the end.
  const QSignalBlocker bh(h_), bv(v_);
  h_->setRange(0, hOverflow_ ? int(std::ceil(content.width() - layout.width())) : 0);
  h_->setPageStep(std::max(1, int(layout.width())));
  v_->setRange(0, vOverflow_ ? int(std::ceil(content.height() - layout.height())) : 0);
  v_->setPageStep(std::max(1, int(layout.height())));
  h_->setVisible(hOverflow_);
  v_->setVisible(vOverflow_);
  place();
  publish();
}

// An overflowing side is shifted back by its bar's value, a fitting one is centred: content 800 in
// a layout of 1000 lies at 100. The sizes are those of the last setSizes, not the widget's own.
void CrossScrollView::place() {
  const int x = hOverflow_ ? -h_->value() : paint::centringGap(layout_.width(), contentSize_.width());
  const int y = vOverflow_ ? -v_->value() : paint::centringGap(layout_.height(), contentSize_.height());
  content_->move(x, y);
  const int w = int(layout_.width()), hgt = int(layout_.height());
  h_->setGeometry(0, hgt - kScrollBarThickness, w - (vOverflow_ ? kScrollBarThickness : 0), kScrollBarThickness);
  v_->setGeometry(w - kScrollBarThickness, 0, kScrollBarThickness, hgt);
  h_->raise();
  v_->raise();
}

// Hands the canvas model a snapshot of both bars, so it must run after a change of value, range or
// layout. A jump goes through setValue, whose signal leads back here with the new position. A side
// without overflow gets no jumpTo.
void CrossScrollView::publish() {
  // The bars are the view's children, and the view takes these jumps out of the canvas model when it goes.
  auto controller = [](bool has, QScrollBar* bar, double viewport) {
    ScrollController c;
    c.hasPosition = has;
    c.pixels = bar->value();
    c.maxScrollExtent = bar->maximum();
    c.viewportDimension = viewport;
    if (has)
      c.jumpTo = [bar](double to) { bar->setValue(int(std::lround(to))); };
    return c;
  };
  canvas_.scrollHorizontal = controller(hOverflow_, h_, layout_.width());
  canvas_.scrollVertical = controller(vOverflow_, v_, layout_.height());
}

CrossScrollView::~CrossScrollView() {
  // The published jumps hold plain pointers to the bars, so they are taken back before the bars go
  // with this widget.
  canvas_.scrollHorizontal = {};
  canvas_.scrollVertical = {};
}

void CrossScrollView::resizeEvent(QResizeEvent*) { place(); }

void CrossScrollView::wheelEvent(QWheelEvent* e) {
  // Over the image the wheel goes on to the peer.
  if (cursorOverImage_()) return e->ignore();
  // The bar moves by half the angle delta: a usual notch of 120 scrolls 60 pixels, and a negative
  // delta raises the value. When the height fits, a vertical wheel scrolls sideways instead.
  const QPoint d = e->angleDelta();
  if (vOverflow_ && d.y() != 0)
    v_->setValue(v_->value() - d.y() / 2);
  else if (hOverflow_)
    h_->setValue(h_->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
  e->accept();
}

CursorPaint::CursorPaint(FFI& ffi, std::string id, Observable<bool>& zoomCursor, QWidget* parent)
    : QWidget(parent), ffi_(ffi), id_(std::move(id)), zoomCursor_(zoomCursor) {
  setObjectName("cursorPaint");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(ffi_.cursorModel.get(), &CursorModel::changed, this, qOverload<>(&QWidget::update));
  connect(ffi_.canvasModel.get(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
  zoomSub_ = zoomCursor_.listen([this](const bool&) { update(); });
}

// Gathers the models' present state for placeCursor. That gives nothing when the original style
// uses scrollbars and the displays' rect is missing; paintEvent then draws no cursor.
std::optional<paint::CursorPlacement> CursorPaint::placement() const {
  CursorModel& cursor = *ffi_.cursorModel;
  const CanvasModel& canvas = *ffi_.canvasModel;
  paint::CursorPlacementInputs in;
  in.cursorX = cursor.x();
  in.cursorY = cursor.y();
  in.hotx = cursor.hotx();
  in.hoty = cursor.hoty();
  in.hasImage = !cursor.image().isNull();
  const QImage& fallback = PredefinedCursors::of(ffi_.scope()).preDefaultCursor.image;
  if (!fallback.isNull()) in.defaultImageSize = QSizeF(fallback.size());
  in.canvasX = canvas.x();
  in.canvasY = canvas.y();
  in.scale = canvas.scale();
  in.viewStyle = canvas.viewStyle().style;
  in.scrollbar = canvas.scrollStyle() == ScrollStyle::scrollbar;
  in.displaysRect = ffi_.ffiModel->rect;
  in.scrollX = canvas.scrollX();
  in.scrollY = canvas.scrollY();
  in.zoomCursor = zoomCursor_();
  return paint::placeCursor(in);
}

void CursorPaint::paintEvent(QPaintEvent*) {
  const auto at = placement();
  if (!at) return;
  CursorModel& cursor = *ffi_.cursorModel;
  const QImage* image = &cursor.image();
  // The same fallback whose size placement used for the hotspot, so image and position agree.
  if (image->isNull()) image = &PredefinedCursors::of(ffi_.scope()).preDefaultCursor.image;
  QPainter p(this);
  ImagePainter{image, at->x, at->y, at->scale}.paint(p, size());
}

ViewStyleUpdater::ViewStyleUpdater(QWidget* watched, FFI& ffi) : QObject(watched), watched_(watched), ffi_(&ffi) {
  watched->installEventFilter(this);
}

bool ViewStyleUpdater::eventFilter(QObject* o, QEvent* e) {
  if (o == watched_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) layoutPassed();
  return false;
}

// Schedules one canvas update for a run of size changes. If the width goes 800, 810, 820 before
// the timer fires, lastSize_ follows and the callback runs once, with 820. An unchanged size and
// pixel ratio schedules nothing, as when the widget is merely shown again.
void ViewStyleUpdater::layoutPassed() {
  const QSizeF size = watched_->size();
  const double ratio = watched_->devicePixelRatioF();
  if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || !std::isfinite(ratio)) return;
  if (lastSize_ == size && lastRatio_ == ratio) return;
  lastSize_ = size;
  lastRatio_ = ratio;
  if (callbackScheduled_) return;
  callbackScheduled_ = true;
  // The handle is the updater's: the call goes with it.
  pending_ = ffi_->scope().clock().singleShot(std::chrono::milliseconds(0), [this] {
    // Lowered before the work, so that a size change caused by the update can schedule another
    // one.
    callbackScheduled_ = false;
    if (!lastSize_) return;
    ++updates_;
    FFI& ffi = *ffi_;
    ffi.scope().spawn(ffi.canvasModel->updateViewStyle(), "updateViewStyle");
    ffi.inputModel->updateImageWidgetSize(*lastSize_);
  });
}

}  // namespace zr
