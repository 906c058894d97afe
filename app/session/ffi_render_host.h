/*
 * Lets the rendering models and the input model reach a session through two interfaces, without
 * knowing its class. A single adapter implements both and holds no state beyond a reference to the
 * session, so the two sides cannot see different answers.
 */
#pragma once
// What the rendering models ask of their session object, answered by `FFI`.

#include "input/input_host.h"
#include "render/render_host.h"

namespace zr {

// A declaration is enough for the reference held here and keeps the session's header out of this
// one.
class FFI;

// One object answers both the rendering models and the input model.
class FfiRenderHost : public SessionRenderHost, public SessionInputHost {
public:
  // Stores the reference only, so the session must outlive this object.
  explicit FfiRenderHost(FFI& ffi) : ffi_(ffi) {}

  std::string peerId() const override;
  std::optional<QRectF> displayRect(int display) const override;
  int displayCount() const override;
  int curDisplayCount() const override;
  bool isSupportMultiDisplay() const override;
  std::optional<QRectF> shownRect() const override;
  bool cursorEmbedded() const override;
  bool viewOnly() const override;
  bool keyboardPermission() const override;
  void frameArrived() override;
  QCoro::Task<> moveMouse(double x, double y) override;
  void refreshMousePos() override;
  bool closed() const override;
  bool showMyCursor() const override;
  bool isCameraSession() const override;
  std::string peerPlatform() const override;
  std::string peerVersion() const override;
  // The same rectangle under a second name; forwarding keeps the two from drifting apart.
  std::optional<QRectF> displaysRect() const override { return shownRect(); }
  void showToast(const std::string& key, bool centred) override;
  QSizeF windowSize() const override;
  double devicePixelRatio() const override;
  QCoro::Task<nlohmann::ordered_json> bumpMouse(int dx, int dy) override;
  QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      std::shared_ptr<std::vector<RemoteWindowCoords>> list) override;
  CanvasModel* canvasModel() override;
  CursorModel* cursorModel() override;
  ImageModel* imageModel() override;
  TextureModel* textureModel() override;

private:
  FFI& ffi_;
};

}  // namespace zr
