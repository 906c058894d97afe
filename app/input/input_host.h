#pragma once
// What the input model asks of its session object. The model holds an
// `InputLink`: it reads as empty once the session object is gone, and every
// use checks it (peer id, platform and version then read as empty texts).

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

class InputLink {
public:
  InputLink() = default;
  explicit InputLink(std::shared_ptr<SessionInputHost*> cell) : cell_(std::move(cell)) {}
  SessionInputHost* get() const { return cell_ ? *cell_ : nullptr; }
  SessionInputHost* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

private:
  std::shared_ptr<SessionInputHost*> cell_;
};

class InputLinkOwner {
public:
  explicit InputLinkOwner(SessionInputHost* self) : cell_(std::make_shared<SessionInputHost*>(self)) {}
  ~InputLinkOwner() { *cell_ = nullptr; }
  InputLinkOwner(const InputLinkOwner&) = delete;
  InputLinkOwner& operator=(const InputLinkOwner&) = delete;
  InputLink link() const { return InputLink(cell_); }
  void reset() { *cell_ = nullptr; }

private:
  std::shared_ptr<SessionInputHost*> cell_;
};

}  // namespace zr
