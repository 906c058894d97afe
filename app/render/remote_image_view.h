#pragma once
// The image area of a session: the newest frame (frame path) or the display
// textures the core draws into (texture path), placed by the canvas, with the
// peer's cursor as a native cursor over it.

#include "foundation/core/observable.h"
#include "render/render_host.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace zr {

class ImageModel;

class RemoteImageView : public QWidget {
  Q_OBJECT
public:
  // The view may outlive the session object (its page lets it go first): it draws
  // nothing once the session's image model is gone.
  RemoteImageView(WindowScope& scope, ImageModel& image, QWidget* parent = nullptr);
  ~RemoteImageView() override;

  // The shown display, -1 for all; the texture path is taken for -1, or when asked.
  void setDisplay(int display);
  void setForceTextureRender(bool v);
  bool usesTextures() const;
  // The key of the native cursor last selected, none while deferring.
  const std::optional<std::string>& cursorKey() const { return cursorKey_; }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  void watchTextures();
  void chooseCursor();
  // The session while its objects exist, else none.
  SessionRenderHost* session() const;

  WindowScope& scope_;
  QPointer<ImageModel> image_;
  int display_ = 0;
  bool forceTexture_ = false;
  std::vector<Subscription> textureWatch_;
  std::optional<std::string> cursorKey_;
};

}  // namespace zr
