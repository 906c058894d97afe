/*
 * Stacks a page, a middle layer that can block the pointer, and the dialogs above it in one
 * widget. Setting the state's blocked flag reaches the overlay through its subscription, which
 * shows or hides the middle layer and restores the stacking. Layers are deleted by others, so the
 * overlay follows their destroyed signals.
 */
#include "dialogs/overlays/blockable_overlay.h"

#include <QMouseEvent>

#include <algorithm>

namespace zr {

namespace {
// Filled with a transparent colour while blocked, so it takes every pointer event.
class MiddleLayer : public QWidget {
public:
  MiddleLayer(BlockableOverlayState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName("middleLayer");
  }

protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (state_.middleLayerClick) state_.middleLayerClick();
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }

private:
  BlockableOverlayState& state_;
};
}  // namespace

void BlockableOverlayState::applyFfi(OverlaySession& session) {
  session.setDialogOverlay(*this);
  session.setChatOverlayState(*this);
  // From here on a press on the middle layer lifts the block.
  middleLayerClick = [this] { setMiddleBlocked(false); };
}

BlockableOverlay::BlockableOverlay(QWidget* underlying, std::shared_ptr<BlockableOverlayState> state, QWidget* parent)
    : QWidget(parent), underlying_(underlying), state_(std::move(state)) {
  setObjectName(QString::fromStdString(state_->key()));
  state_->overlay_ = this;
  if (underlying_) underlying_->setParent(this);
  middle_ = new MiddleLayer(*state_, this);
  auto apply = [this](bool blocked) {
    middle_->setVisible(blocked);
    if (blocked) middle_->raise();
    // Raising the layers again in insertion order keeps them above the middle layer and in the
    // same order among themselves.
    for (QWidget* l : layers_) l->raise();
  };
  apply(state_->middleBlocked());
  sub_ = state_->addMiddleBlockedListener(apply);
}

void BlockableOverlay::insertLayer(QWidget* layer) {
  layer->setParent(this);
  layer->setGeometry(rect());
  layer->show();
  layer->raise();
  track(layer, true);
}

void BlockableOverlay::insertFloating(QWidget* view) {
  view->setParent(this);
  view->show();
  view->raise();
  track(view, false);
}

void BlockableOverlay::track(QWidget* layer, bool fullSize) {
  layers_.push_back(layer);
  if (fullSize) fullSize_.push_back(layer);
  // The widget part is already gone when this runs, so the pointer is compared but not used.
  connect(layer, &QObject::destroyed, this, [this, layer] {
    std::erase(layers_, layer);
    std::erase(fullSize_, layer);
  });
}

BlockableOverlay::~BlockableOverlay() {
  // The layers still here go with the overlay's children, after its lists.
  for (QWidget* l : layers_) disconnect(l, &QObject::destroyed, this, nullptr);
  // Another overlay may have taken over the state since, and its pointer must stay.
  if (state_->overlay_ == this) state_->overlay_ = nullptr;
}

void BlockableOverlay::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (underlying_) underlying_->setGeometry(rect());
  middle_->setGeometry(rect());
  for (QWidget* l : fullSize_) l->setGeometry(rect());
}

}  // namespace zr
