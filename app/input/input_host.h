#pragma once
// What the input model asks of its session object. The session object owns the
// model and this host, and closes its scope before either goes, so the model holds
// the host by reference.

#include "foundation/ffi/session_scope.h"
#include "bridge/uuid.h"

#include <QRectF>

#include <memory>
#include <optional>
#include <string>

namespace zr {

class CanvasModel;
class CursorModel;

class SessionInputHost {
public:
  virtual ~SessionInputHost() = default;

  virtual std::string peerId() const = 0;
  virtual bool closed() const = 0;
  virtual bool viewOnly() const = 0;
  virtual bool showMyCursor() const = 0;
  // True unless the peer withdrew its "keyboard" permission.
  virtual bool keyboardPermission() const = 0;
  virtual bool isCameraSession() const = 0;
  virtual std::string peerPlatform() const = 0;
  virtual std::string peerVersion() const = 0;
  // The bounding rectangle of the shown displays in peer pixels; none before it is known.
  virtual std::optional<QRectF> displaysRect() const = 0;
  virtual CanvasModel* canvasModel() = 0;
  virtual CursorModel* cursorModel() = 0;
  // A short message to the user (translated by the receiver).
  virtual void showToast(const std::string& key, bool centred = false) = 0;
};

}  // namespace zr
