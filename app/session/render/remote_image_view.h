#pragma once
// The image area of a session: the newest frame (frame path) or the display
// textures the core draws into (texture path), placed by the canvas, with the
// peer's cursor as a native cursor over it.

#include "foundation/core/observable.h"
#include "session/render/render_host.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace zr {

class RemoteImageView : public QWidget {
  Q_OBJECT
public:
  RemoteImageView(WindowScope& scope, SessionLink session, QWidget* parent = nullptr);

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

private:
  void watchTextures();
  void chooseCursor();

  WindowScope& scope_;
  SessionLink session_;
  int display_ = 0;
  bool forceTexture_ = false;
  std::vector<Subscription> textureWatch_;
  std::optional<std::string> cursorKey_;
};

}  // namespace zr
