/*
 * Answers the rendering and input models by reading the session's parts at the moment of each
 * call. Nothing is cached, so an answer follows the latest peer information, permissions and shown
 * rectangle. Display and platform questions go to the peer information, view-only and keyboard
 * questions to the state model, and pointer actions to the input model. Window measures come from
 * the root widget, with fixed values while there is none.
 */
#include "session/ffi_render_host.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "input/input_model.h"
#include "session/peer_info.h"
#include "foundation/window/desktop_multi_window.h"

#include <QWidget>

namespace zr {

namespace {
// QRectF takes a position and a size, not two corners, hence width() and height() in place of the
// right and bottom edges.
QRectF rectOf(const DisplaysRect& r) { return QRectF(r.left, r.top, r.width(), r.height()); }
}  // namespace

std::string FfiRenderHost::peerId() const { return ffi_.id; }

std::optional<QRectF> FfiRenderHost::displayRect(int display) const {
  auto r = ffi_.pi().getDisplayRect(display);
  if (!r) return std::nullopt;
  return rectOf(*r);
}

int FfiRenderHost::displayCount() const { return ffi_.pi().displayCount(); }
int FfiRenderHost::curDisplayCount() const { return int(ffi_.pi().getCurDisplays().size()); }
bool FfiRenderHost::isSupportMultiDisplay() const { return ffi_.pi().isSupportMultiDisplay(); }

// Empty until the state model has a rectangle, so callers must handle a session without a shown
// display.
std::optional<QRectF> FfiRenderHost::shownRect() const {
  if (!ffi_.ffiModel->rect) return std::nullopt;
  return rectOf(*ffi_.ffiModel->rect);
}

bool FfiRenderHost::cursorEmbedded() const { return ffi_.pi().cursorEmbedded(); }
bool FfiRenderHost::viewOnly() const { return ffi_.ffiModel->viewOnly(); }
bool FfiRenderHost::keyboardPermission() const { return ffi_.ffiModel->keyboard(); }

QCoro::Task<> FfiRenderHost::moveMouse(double x, double y) { return ffi_.inputModel->moveMouse(x, y); }
void FfiRenderHost::refreshMousePos() { ffi_.inputModel->refreshMousePos(); }
bool FfiRenderHost::closed() const { return ffi_.closed; }
bool FfiRenderHost::showMyCursor() const { return ffi_.ffiModel->showMyCursor(); }
bool FfiRenderHost::isCameraSession() const { return ffi_.connType == ConnType::viewCamera; }
std::string FfiRenderHost::peerPlatform() const { return ffi_.pi().platform; }
std::string FfiRenderHost::peerVersion() const { return ffi_.pi().version; }
// The key itself becomes the notice's text, under the type "toast" and with an empty title.
void FfiRenderHost::showToast(const std::string& key, bool) { ffi_.ffiModel->showNotice({"toast", "", key}); }

QSizeF FfiRenderHost::windowSize() const {
  QWidget* root = ffi_.scope().rootWidget();
  // Without a root widget a plausible size is returned in place of an empty one, so sums that
  // divide by it still work.
  return root ? QSizeF(root->size()) : QSizeF(1280, 748);
}

double FfiRenderHost::devicePixelRatio() const {
  QWidget* root = ffi_.scope().rootWidget();
  return root ? root->devicePixelRatioF() : 1.0;
}

// With no multi-window service in the locator the answer is JSON false, the same type a real reply
// has. Otherwise window 0 is asked, and its reply is passed on unchanged.
QCoro::Task<nlohmann::ordered_json> FfiRenderHost::bumpMouse(int dx, int dy) {
  auto* windows = ffi_.scope().locator().tryFind<DesktopMultiWindow>().get();
  if (!windows) co_return nlohmann::ordered_json(false);
  Json args = {{"dx", dx}, {"dy", dy}};
  co_return co_await windows->invokeMethod(0, std::string("bump_mouse"), std::move(args));
}

QCoro::Task<std::optional<QRectF>> FfiRenderHost::fillRemoteCoordsAndGetCurFrame(
    std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  // Returns the callee's task directly, without being a coroutine itself.
  return InputModel::fillRemoteCoordsAndGetCurFrame(ffi_.scope(), std::move(list));
}

// This and the next three lend pointers that the session keeps owning; callers must not delete
// them.
CanvasModel* FfiRenderHost::canvasModel() { return ffi_.canvasModel.get(); }
CursorModel* FfiRenderHost::cursorModel() { return ffi_.cursorModel.get(); }
ImageModel* FfiRenderHost::imageModel() { return ffi_.imageModel.get(); }
TextureModel* FfiRenderHost::textureModel() { return ffi_.textureModel.get(); }

}  // namespace zr
