#pragma once
// What the rendering models of a session ask of their session object. The
// models hold a `SessionLink`: it reads as empty once the session object is
// gone, and every use checks it.

#include "foundation/core/window_scope.h"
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

// A non-owning reference to the session object.
class SessionLink {
public:
  SessionLink() = default;
  explicit SessionLink(std::shared_ptr<SessionRenderHost*> cell) : cell_(std::move(cell)) {}
  SessionRenderHost* get() const { return cell_ ? *cell_ : nullptr; }
  SessionRenderHost* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

private:
  std::shared_ptr<SessionRenderHost*> cell_;
};

// Held by the session object: its links read empty once it goes.
class SessionLinkOwner {
public:
  explicit SessionLinkOwner(SessionRenderHost* self) : cell_(std::make_shared<SessionRenderHost*>(self)) {}
  ~SessionLinkOwner() { *cell_ = nullptr; }
  SessionLinkOwner(const SessionLinkOwner&) = delete;
  SessionLinkOwner& operator=(const SessionLinkOwner&) = delete;
  SessionLink link() const { return SessionLink(cell_); }
  void reset() { *cell_ = nullptr; }

private:
  std::shared_ptr<SessionRenderHost*> cell_;
};

}  // namespace zr
