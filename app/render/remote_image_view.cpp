/*
 * Paints a session's picture into a widget by one of two paths: the image model's newest frame, or
 * one host texture per shown display. Signals from the image, canvas and textures do no drawing
 * themselves; they ask for an update, and paintEvent reads the models' state anew. The session is
 * reached through a guarded pointer to the image model, so handlers that need it test for its
 * absence first. Pointer entry and cursor changes meet in chooseCursor, which remembers the last
 * key to avoid setting the same cursor twice.
 */
#include "render/remote_image_view.h"

#include "render/canvas_model.h"
#include "render/cursor_model.h"
#include "render/image_model.h"
#include "render/texture_model.h"

#include <corvidex/texture_host.h>

#include <QPainter>

namespace zr {

RemoteImageView::RemoteImageView(WindowScope& scope, ImageModel& image, QWidget* parent)
    : QWidget(parent), scope_(scope), image_(&image) {
  // Qt does not erase the background for such a widget, so paintEvent has to cover the whole area
  // on both paths.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  SessionRenderHost& s = image.session();
  connect(&image, &ImageModel::changed, this, qOverload<>(&QWidget::update));
  connect(s.canvasModel(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
  connect(s.cursorModel(), &CursorModel::changed, this, &RemoteImageView::chooseCursor);
  // The signal brings just a texture id, so an id found in neither of the session's lists causes
  // no repaint.
  connect(&cvx::TextureHost::instance(), &cvx::TextureHost::frameAvailable, this, [this](qint64 id) {
    SessionRenderHost* s = session();
    if (!s || !usesTextures()) return;
    for (auto& [d, c] : s->textureModel()->pixelbufferTextures().entries())
      if (c->id == id) return update();
    for (auto& [d, c] : s->textureModel()->gpuTextures().entries())
      if (c->id == id) return update();
  });
  watchTextures();
}

RemoteImageView::~RemoteImageView() {
  if (image_) image_->forgetView(this);
}

void RemoteImageView::showEvent(QShowEvent*) {
  if (image_) image_->setViewShown(this, true);
}

void RemoteImageView::hideEvent(QHideEvent*) {
  if (image_) image_->setViewShown(this, false);
}

void RemoteImageView::setDisplay(int display) {
  display_ = display;
  watchTextures();
  update();
}

void RemoteImageView::setForceTextureRender(bool v) {
  forceTexture_ = v;
  update();
}

SessionRenderHost* RemoteImageView::session() const { return image_ ? &image_->session() : nullptr; }

bool RemoteImageView::usesTextures() const {
  return display_ == -1 || forceTexture_ || (image_ && image_->useTextureRender());
}

// Has to run again whenever display_ changes, as the subscriptions belong to the displays shown.
// ensureControl makes a missing control, so a texture id that arrives later still triggers a
// repaint. Display 2 gives the range 2 to 3; -1 with three displays gives 0 to 3.
void RemoteImageView::watchTextures() {
  textureWatch_.clear();
  SessionRenderHost* s = session();
  if (!s) return;
  const int from = display_ == -1 ? 0 : display_;
  const int to = display_ == -1 ? s->curDisplayCount() : display_ + 1;
  for (int d = from; d < to; ++d)
    textureWatch_.push_back(s->textureModel()->ensureControl(d).textureID.listen([this](const int64_t&) { update(); }));
}

void RemoteImageView::resizeEvent(QResizeEvent*) {
  if (image_) image_->scope().spawn(image_->session().canvasModel()->updateViewStyle(false), "updateViewStyle");
}

void RemoteImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor background(0x20, 0x20, 0x24);
  SessionRenderHost* s = session();
  if (!s) return p.fillRect(rect(), background);
  CanvasModel* canvas = s->canvasModel();
  const double scale = canvas->scale();
  if (!usesTextures()) {
    ImageModel& model = *s->imageModel();
    // The offset is divided by the scale here: a canvas x of 30 at scale 0.5 is passed on as 60.
    const ImagePainter place{nullptr, canvas->x() / scale, canvas->y() / scale, scale};
    model.fillMargins(p, rect(), place, background);
    model.paint(p, place, size());
    return;
  }
  p.fillRect(rect(), background);
  s->imageModel()->settlePending();
  const auto shown = s->shownRect().value_or(QRectF());
  const int from = display_ == -1 ? 0 : display_;
  const int to = display_ == -1 ? s->curDisplayCount() : display_ + 1;
  for (int d = from; d < to; ++d) {
    TextureControl* c = s->textureModel()->control(d);
    if (!c || c->textureID() < 0) continue;
    auto texture = cvx::TextureHost::instance().texture(c->textureID());
    if (!texture) continue;
    const auto r = s->displayRect(d).value_or(QRectF(0, 0, 0, 0));
    // With all displays shown, each is placed relative to the corner of their common rectangle. If
    // that starts at x -1920, a display at x 0 and scale 0.5 lands 960 to the right of the canvas
    // x.
    const QPointF at(canvas->x() + (display_ == -1 ? (r.x() - shown.x()) * scale : 0),
                     canvas->y() + (display_ == -1 ? (r.y() - shown.y()) * scale : 0));
    texture->withFrame([&](const QImage& frame) {
      if (frame.isNull()) return;
      p.save();
      // Translating before scaling keeps the offset in widget units; the surrounding save and
      // restore stop it from adding up over the displays.
      p.translate(at);
      p.scale(scale, scale);
      p.setRenderHint(QPainter::SmoothPixmapTransform, smoothFor(ImagePainter::filterFor(scale)));
      p.drawImage(QPointF(0, 0), frame);
      p.restore();
    });
  }
}

void RemoteImageView::enterEvent(QEnterEvent*) {
  cvx::TextureHost::instance().setCursorTarget(scope_.windowId(), this);
  // Without this, a key equal to the last one would make chooseCursor return before setting the
  // cursor again.
  cursorKey_.reset();
  chooseCursor();
}

void RemoteImageView::chooseCursor() {
  SessionRenderHost* s = session();
  if (!s || !underMouse()) return;
  CursorModel* model = s->cursorModel();
  auto record = model->cache() ? model->cache() : PredefinedCursors::of(scope_).preDefaultCursor.cache;
  // The cursor is built for physical pixels: scale 0.5 at a device pixel ratio of 2 gives a factor
  // of 1.
  const auto cursor = buildCursorOfCache(*model, s->canvasModel()->scale() * devicePixelRatioF(), record);
  if (cursor.key == cursorKey_) return;
  cursorKey_ = cursor.key;
  if (cursor.key)
    scope_.spawn(CursorManager::instance(scope_).setSystemCursor(*cursor.key), "set cursor");
  else
    unsetCursor();
}

}  // namespace zr
