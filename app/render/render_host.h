#pragma once
// What the rendering models of a session ask of their session object. The session
// object owns the models and this host, and closes its scope before either goes, so
// the models hold the host by reference.

#include "foundation/core/window_scope.h"
#include "foundation/ffi/session_scope.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class CanvasModel;
class CursorModel;
class ImageModel;
class TextureModel;
struct RemoteWindowCoords;

// Its tasks resume through the session's scope.
class SessionRenderHost {
public:
  virtual ~SessionRenderHost() = default;

  virtual std::string peerId() const = 0;
  // The rectangle of one of the peer's displays; none without such a display.
  virtual std::optional<QRectF> displayRect(int display) const = 0;
  // The peer's display list and the displays this session shows.
  virtual int displayCount() const = 0;
  virtual int curDisplayCount() const = 0;
  virtual bool isSupportMultiDisplay() const = 0;
  // The rectangle of the shown display(s); none before the peer's displays are known.
  virtual std::optional<QRectF> shownRect() const = 0;
  virtual bool cursorEmbedded() const = 0;
  virtual bool viewOnly() const = 0;
  virtual bool keyboardPermission() const = 0;
  // A frame of the peer has been read: the session's wait for its first image ends.
  virtual void frameArrived() = 0;

  // The input model.
  virtual QCoro::Task<> moveMouse(double x, double y) = 0;
  virtual void refreshMousePos() = 0;

  // The session window: its logical size and device pixel ratio.
  virtual QSizeF windowSize() const = 0;
  virtual double devicePixelRatio() const = 0;

  // The other remote windows of the peer, asked through the main window: fills
  // `list` and answers this window's frame; throws when they cannot be asked.
  virtual QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      std::shared_ptr<std::vector<RemoteWindowCoords>> list) = 0;

  // The main window's pointer bump ("bump_mouse"): the answer as received.
  virtual QCoro::Task<nlohmann::ordered_json> bumpMouse(int dx, int dy) = 0;

  // The sibling models.
  virtual CanvasModel* canvasModel() = 0;
  virtual CursorModel* cursorModel() = 0;
  virtual ImageModel* imageModel() = 0;
  virtual TextureModel* textureModel() = 0;
};

}  // namespace zr
