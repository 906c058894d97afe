/*
 * Lets the rendering models be tested against a session whose answers a test sets by hand.
 * FakeSession holds the models and answers their host queries from plain public fields, while
 * counters and lists keep a trace of what they asked of it. RenderTest combines such a session
 * with a CoreScope, an event stream from the core and a wait that moves the manual clock, so one
 * test can cover the path from a core event to a model.
 */
#pragma once
// A session object of the smallest kind around the rendering models, over the
// real core stand-in and the runner's channels, on a manual clock.

#include "render/canvas_model.h"
#include "testing/core_control.h"
#include "foundation/ffi/platform_ffi.h"
#include "render/cursor_model.h"
#include "render/image_model.h"
#include "render/remote_window_coords.h"
#include "render/render_host.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "render/texture_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace zr::testing {

// A test writes the fields directly and the next query returns the new value. The writes
// themselves notify no model.
class FakeSession : public SessionRenderHost {
public:
  FakeSession(WindowScope& scope, Uuid sessionId);
  ~FakeSession() override;

  std::string peerId() const override;
  std::optional<QRectF> displayRect(int display) const override;
  int displayCount() const override { return int(displays.size()); }
  // A current of -1 means that the displays are shown together: with three entries it yields 3,
  // while any other value yields 1.
  int curDisplayCount() const override { return current == -1 ? int(displays.size()) : 1; }
  bool isSupportMultiDisplay() const override { return multiDisplay; }
  std::optional<QRectF> shownRect() const override;
  bool cursorEmbedded() const override { return embedded; }
  bool viewOnly() const override { return viewOnlyMode; }
  bool keyboardPermission() const override { return keyboard; }
  void frameArrived() override { ++framesArrived; }
  QCoro::Task<> moveMouse(double x, double y) override;
  void refreshMousePos() override { ++refreshes; }
  QSizeF windowSize() const override { return window; }
  double devicePixelRatio() const override { return dpr; }
  QCoro::Task<nlohmann::ordered_json> bumpMouse(int dx, int dy) override;
  // Answers `otherWindows` and `frame` as the main window would.
  QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      std::shared_ptr<std::vector<RemoteWindowCoords>> list) override;
  // The four model getters lend raw pointers; the unique_ptr members below keep the ownership.
  CanvasModel* canvasModel() override { return canvas.get(); }
  CursorModel* cursorModel() override { return cursor.get(); }
  ImageModel* imageModel() override { return image.get(); }
  TextureModel* textureModel() override { return texture.get(); }

  Uuid sessionId;
  std::string peer = "123456789";
  std::vector<QRectF> displays{QRectF(0, 0, 1920, 1080)};
  int current = 0;
  bool multiDisplay = true, embedded = false, viewOnlyMode = false, keyboard = true;
  QSizeF window{1280, 748};
  double dpr = 1;
  std::vector<QPointF> moves;
  int refreshes = 0;
  std::vector<std::pair<int, int>> bumps;
  nlohmann::ordered_json bumpAnswer = true;
  std::vector<RemoteWindowCoords> otherWindows;
  std::optional<QRectF> frame;
  int fills = 0;
  int framesArrived = 0;

  // Declared ahead of the models because members are destroyed in reverse order, so this scope
  // outlasts the four of them.
  SessionScope scope;
  std::unique_ptr<ImageModel> image;
  std::unique_ptr<CursorModel> cursor;
  std::unique_ptr<CanvasModel> canvas;
  std::unique_ptr<TextureModel> texture;
};

class RenderTest : public ::testing::Test, public CoreScope {
protected:
  RenderTest();
  ~RenderTest() override;

  PlatformFFI* ffi = nullptr;
  Uuid sessionId = Uuid::v4();
  // Goes before the CoreScope base is destroyed, and it is that base whose destructor closes the
  // window's scope.
  std::unique_ptr<FakeSession> session;

  // Adds the session to the core and opens its stream; frames go to the image model.
  void startCoreSession(bool framesToImage = true, const std::string& viewStyle = "original");
  std::vector<EventToUI> items;
  // Declared after items and session, so it is destroyed before them.
  StreamSubscription stream;
  nlohmann::json control(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Runs the loop and the manual clock until `done`.
  bool runUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs);
};

}  // namespace zr::testing
