#include "remote/mobile_actions.h"

#include "render/canvas_model.h"
#include "session/ffi.h"
#include "input/input_model.h"
#include "dialogs/overlays/draggable.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>

namespace zr {

namespace {

constexpr double kBarWidth = 200;
constexpr double kBarHeight = 45;

class MobileActionsLayer : public QWidget {
public:
  MobileActionsLayer(std::function<void()> onHide, std::shared_ptr<FFI> ffi, QWidget* parent)
      : QWidget(parent), onHide_(std::move(onHide)), ffi_(std::move(ffi)) {
    setObjectName("mobileActionsOverlay");
    // Only the bar takes the pointer; the picture below gets the rest.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    connect(ffi_->canvasModel.get(), &CanvasModel::changed, this, [this] { build(); });
    build();
  }
  // The bar is a sibling of the layer, so it goes with it by hand.
  ~MobileActionsLayer() override { delete bar_; }

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parentWidget() && e->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      build();
    }
    return false;
  }

private:
  void build() {
    const double s = mobileActionsScale(ffi_->canvasModel->scale());
    if (bar_ && s == shownScale_ && size() == shownSize_) return;
    DraggableKeyPosition& position = draggablePositions(ffi_->scope()).mobile;
    if (position.isInvalid())
      position.update(mobileActionsDefaultPosition(QSizeF(size()), s));
    else
      position.tryAdjust(QSizeF(size()), kBarWidth, kBarHeight, s);
    delete bar_;
    std::weak_ptr<FFI> weak = ffi_;
    auto input = [weak](void (InputModel::*call)()) {
      return [weak, call] {
        if (auto f = weak.lock()) (f->inputModel.get()->*call)();
      };
    };
    MobileActions actions{input(&InputModel::onMobileBack), input(&InputModel::onMobileHome),
                          input(&InputModel::onMobileApps), [hide = onHide_] {
                            if (hide) hide();
                          }};
    // The bar is a child of the layer's parent, so that it takes the pointer the layer lets through.
    bar_ = makeDraggableMobileActions(position, s, std::move(actions), kBarWidth, kBarHeight, parentWidget());
    bar_->show();
    bar_->raise();
    shownScale_ = s;
    shownSize_ = size();
  }

protected:
  void hideEvent(QHideEvent*) override {
    if (bar_) bar_->hide();
  }
  void showEvent(QShowEvent*) override {
    if (bar_) {
      bar_->show();
      bar_->raise();
    }
  }

private:
  std::function<void()> onHide_;
  std::shared_ptr<FFI> ffi_;
  // A sibling: the parent they share may delete it first.
  QPointer<QWidget> bar_;
  double shownScale_ = 0;
  QSize shownSize_;
};

}  // namespace

double mobileActionsScale(double canvasScale) { return std::max(canvasScale * 2, 0.85); }

QPointF mobileActionsDefaultPosition(QSizeF window, double scale) {
  return {(window.width() - kBarWidth * scale) / 2, window.height() - (kBarHeight + 80) * scale};
}

QWidget* makeMobileActionsOverlayEntry(std::function<void()> onHide, const std::shared_ptr<FFI>& ffi,
                                       QWidget* parent) {
  return new MobileActionsLayer(std::move(onHide), ffi, parent);
}

}  // namespace zr
