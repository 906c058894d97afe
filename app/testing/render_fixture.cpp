/*
 * Provides a session whose answers a test sets by hand, with image, cursor, canvas and texture
 * models built on it, and a fixture that can run a core session under the same id. The models ask
 * FakeSession for displays and window frames, and it notes the mouse calls made on it.
 * startCoreSession() hands the same displays to the simulated peer, then collects the session's
 * events in items and, if asked, tells the image model about frames.
 */
#include "foundation/async/async.h"
#include "testing/render_fixture.h"
#include "testing/pump.h"
#include "foundation/state/shared_states.h"

#include <corvidex/texture_host.h>

namespace zr::testing {

FakeSession::FakeSession(WindowScope& window, Uuid id) : sessionId(id), scope(window, id) {
  image = std::make_unique<ImageModel>(scope, *this);
  cursor = std::make_unique<CursorModel>(scope, *this);
  canvas = std::make_unique<CanvasModel>(scope, *this);
  texture = std::make_unique<TextureModel>(scope, *this);
  cursor->peerId = peer;
  canvas->setId(peer);
}

FakeSession::~FakeSession() { scope.close(); }

std::string FakeSession::peerId() const { return peer; }

std::optional<QRectF> FakeSession::displayRect(int display) const {
  if (display < 0 || size_t(display) >= displays.size()) return std::nullopt;
  return displays[display];
}

std::optional<QRectF> FakeSession::shownRect() const {
  if (displays.empty()) return std::nullopt;
  // A current of -1 stands for all displays together: two of 1920x1080 side by side give one
  // rectangle of 3840x1080.
  if (current != -1) return displayRect(current);
  QRectF all = displays.front();
  for (const auto& d : displays) all = all.united(d);
  return all;
}

QCoro::Task<std::optional<QRectF>> FakeSession::fillRemoteCoordsAndGetCurFrame(
    std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  // Counted before the frame is checked, so a call that finds no frame counts too.
  ++fills;
  if (!frame) co_return std::nullopt;
  for (RemoteWindowCoords r : otherWindows) {
    // The loop works on copies, so otherWindows stays as the test set it. A window at (300, 200)
    // and a frame at (100, 50) give an offset of (200, 150).
    r.relativeOffset = r.windowRect.topLeft() - frame->topLeft();
    list->push_back(r);
  }
  co_return frame;
}

QCoro::Task<> FakeSession::moveMouse(double x, double y) {
  moves.emplace_back(x, y);
  co_return;
}

QCoro::Task<nlohmann::ordered_json> FakeSession::bumpMouse(int dx, int dy) {
  bumps.emplace_back(dx, dy);
  co_return bumpAnswer;
}

RenderTest::RenderTest() {
  adoptFrameExport();
  ffi = &platform();
  session = std::make_unique<FakeSession>(*scope, sessionId);
  initSharedStates(scope->locator(), session->peer);
}

RenderTest::~RenderTest() {
  // The stream goes first, because its listener uses the session and items, which must not be
  // reached once they are torn down.
  stream.cancel();
  try {
    auto f = bind().sessionClose(sessionId);
    // The wait for the core's close is limited to two seconds, and a failure is swallowed because
    // a destructor must not throw.
    pumpUntil([&] { return f.isReady(); }, 2000);
  } catch (...) {}
  session.reset();
  closeScope();
  cvx::TextureHost::instance().reset();
  core.reset();
}

void RenderTest::startCoreSession(bool framesToImage, const std::string& viewStyle) {
  // The simulated peer has the displays this session believes in.
  nlohmann::json displays = nlohmann::json::array();
  for (const auto& d : session->displays)
    displays.push_back({{"x", int(d.x())}, {"y", int(d.y())}, {"width", int(d.width())}, {"height", int(d.height())}});
  // Without displays in the session, the peer keeps those it already has.
  if (!displays.empty()) control("sim_peer_displays", {{"peerId", session->peer}, {"displays", displays}});
  bind().sessionAddSync(sessionId, session->peer, false, false, false, false, false, "", false, "", false,
                        std::nullopt);
  // Futures run in order on the core's thread: this is stored before any frame asks for it.
  bind().sessionSetViewStyle(sessionId, viewStyle);
  bind().sessionSetScrollStyle(sessionId, "scrollauto");
  auto s = bind().sessionStart(sessionId, session->peer);
  stream = s.listen([this, framesToImage](EventToUI item) {
    if (framesToImage)
      if (auto* rgba = item.as<EventToUI_Rgba>()) session->image->onFrameReady(int(rgba->field0));
    // The move comes last, since the frame event read above points into item.
    items.push_back(std::move(item));
  });
}

nlohmann::json RenderTest::control(const std::string& command, const nlohmann::json& args) {
  return coreControl(core, command, args);
}

bool RenderTest::runUntil(const std::function<bool()>& done, int limitMs) {
  // Each turn of the loop moves the manual clock by 10 ms, so a 500 ms timer takes 50 turns, while
  // limitMs counts real time.
  return pumpTicking([this] { clock->advance(std::chrono::milliseconds(10)); }, done, limitMs);
}

}  // namespace zr::testing
