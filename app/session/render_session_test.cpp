// A session page over a simulated peer shows the peer's moving desktop.
#include "testing/pump.h"
#include "render/remote_image_view.h"
#include "session/remote_session.h"
#include "testing/session_fixture.h"

#include <QImage>

namespace zr::testing {
namespace {

class SessionPicture : public SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    adoptFrameExport();
  }
  // Waiting runs on the fixture's clock, moved 10 ms a tick, and not on real time.
  bool run(const std::function<bool()>& done) {
    return pumpTicking([this] { clock->advance(std::chrono::milliseconds(10)); }, done);
  }
};

TEST_F(SessionPicture, ThePageShowsTheSimulatedDesktopAndItMoves) {
  auto page = std::make_unique<RemoteSessionPage>(*scope, WindowType::RemoteDesktop,
                                                  nlohmann::ordered_json{{"id", kWindowsPeer}});
  page->resize(1280, 800);
  FFI& ffi = *page->ffi();
  // On the frame path the first image is shown only after the canvas updates in
  // ImageModel::update, so the scale and offsets read below are already set.
  ASSERT_TRUE(run([&] { return ffi.imageModel->hasImage(); }));
  EXPECT_EQ(ffi.imageModel->image().size(), QSize(1920, 1080));  // display 0 of the peer
  auto* view = page->findChild<RemoteImageView*>("remoteImage");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->isHidden());
  EXPECT_FALSE(view->usesTextures());

  // This copy shares the model's pixels; while it is held, decodeImageFromPixels finds that image
  // not detached and won't write a later frame into its memory.
  const QImage frame = ffi.imageModel->image();
  const QImage painted = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const double s = ffi.canvasModel->scale();
  ASSERT_EQ(s, 1.0);  // "original" on a ratio of 1
  int compared = 0;
  for (QPoint p : {QPoint(painted.width() / 2, painted.height() / 2), QPoint(40, 40), QPoint(300, 200)}) {
    // Subtracting the canvas offset is enough only at scale 1: with x at -320, widget column 40
    // shows frame column 360.
    const QPoint at(int(p.x() - ffi.canvasModel->x()), int(p.y() - ffi.canvasModel->y()));
    if (!frame.rect().contains(at)) continue;
    EXPECT_EQ(painted.pixel(p) & 0xFFFFFF, frame.pixel(at) & 0xFFFFFF) << p.x() << "," << p.y();
    ++compared;
  }
  // Points beside the frame are skipped, so this keeps the test from passing with nothing
  // compared.
  EXPECT_GT(compared, 0);
  // The clock changes every frame: newer frames keep replacing the picture.
  const qint64 first = frame.cacheKey();
  // A changed cache key tells that the image was replaced, without comparing pixels.
  const bool moved = run([&] { return ffi.imageModel->image().cacheKey() != first; });
  EXPECT_TRUE(moved) << coreControl(core, "sim_display_stats", {{"sessionId", ffi.sessionId.toString()}}).dump()
                     << " refused " << ffi.imageModel->refusedFrames() << " calls " << core.calls("session_next_rgba");
  // The page goes while the scope it was built on still exists.
  page.reset();
  flushDeletes();
}

}  // namespace
}  // namespace zr::testing
