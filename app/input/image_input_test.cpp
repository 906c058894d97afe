// The running product's session page: typing into the remote image and moving
// the mouse over it changes the simulated peer's display, read back through
// the frame path.
#include "input/image_input.h"
#include "testing/input_fixture.h"
#include "testing/pump.h"
#include "render/remote_image_view.h"
#include "session/remote_session.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QTest>

namespace zr::testing {
namespace {

class TypingIntoTheImage : public InputSession {
protected:
  void SetUp() override {
    InputSession::SetUp();
    state = scope->locator().put(std::make_shared<StateGlobal>(scope->get<PlatformFFI>().bind()));
    adoptFrameExport();
  }
  bool run(const std::function<bool()>& done) {
    return pumpTicking([this] { clock->advance(std::chrono::milliseconds(10)); }, done);
  }
};

// Inside the simulated peer's typed-text box on a 1920 x 1080 display.
constexpr QPoint kTextBox(170, 148);
constexpr QRgb kTextBoxColour = 0xFFFFE0;

TEST_F(TypingIntoTheImage, KeysAndPointerReachTheSimulatedPeer) {
  auto* page = new RemoteSessionPage(*scope, WindowType::RemoteDesktop, nlohmann::ordered_json{{"id", kWindowsPeer}},
                                     root);
  root->layout()->addWidget(page);
  FFI& session = *page->ffi();
  ffi = &session;
  ASSERT_TRUE(run([&] { return session.imageModel->hasImage(); }));
  runFlow(*scope, state->setInputSource(session.sessionId, "Input source 2"));
  auto* image = page->findChild<RemoteImageView*>("remoteImage");
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->findChild<ImageInputHook*>());
  EXPECT_NE(session.imageModel->image().pixel(kTextBox) & 0xFFFFFF, kTextBoxColour);

  QApplication::setActiveWindow(root);
  image->setFocus();
  ASSERT_TRUE(run([&] { return image->hasFocus(); }));
  QTest::keyClicks(image, "Hi there");
  QTest::keyClick(image, Qt::Key_Backspace);
  ASSERT_TRUE(run([&] { return peerInput()["text"] == "Hi ther"; })) << peerInput().dump();
  // The next frames show the text box.
  EXPECT_TRUE(run([&] { return (session.imageModel->image().pixel(kTextBox) & 0xFFFFFF) == kTextBoxColour; }));

  // The peer's pointer goes where the mouse is over the image.
  const QPointF local(image->width() / 2.0, image->height() / 2.0);
  QTest::mouseMove(image, local.toPoint());
  const double s = session.canvasModel->scale();
  const int wantX = int((local.x() - session.canvasModel->x()) / s), wantY = int((local.y() - session.canvasModel->y()) / s);
  EXPECT_TRUE(run([&] { return peerInput()["pointer"] == nlohmann::json::array({wantX, wantY}); }))
      << peerInput().dump() << " want " << wantX << "," << wantY;
  // Tab stays in the image: it goes to the peer.
  QTest::keyClick(image, Qt::Key_Tab);
  EXPECT_TRUE(run([&] { return peerInput()["text"] == "Hi ther "; }));
  EXPECT_TRUE(image->hasFocus());
  delete page;
  flushDeletes();
}

}  // namespace
}  // namespace zr::testing
