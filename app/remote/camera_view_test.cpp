// Camera windows and pages over the real window host and core: the peer's camera
// picture, what the camera page leaves out, and where the window differs from a
// remote-desktop window.
#include "remote/connection_tab_page.h"
#include "remote/clipboard_status.h"
#include "remote/image_paint.h"
#include "remote/remote_page.h"
#include "remote/toolbar_state.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/shared_states.h"
#include "session/ffi_model.h"
#include "render/image_model.h"
#include "input/input_model.h"
#include "session/remote_session.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/session_fixture.h"
#include "remote/remote_fixture.h"
#include "testing/session_windows_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::kWindowsPeer;

// The colour of the desk at the bottom of every simulated camera picture.
bool isCameraDesk(QRgb c) { return qRed(c) == 90 && qGreen(c) == 62 && qBlue(c) == 40; }

// Opens one page at a time in the fixture's window, as a camera page or a desktop page of the same
// peer, so that the two can be compared.
class CameraPage : public testing::RemotePageWindow {
protected:
  RemotePage& open(bool camera) {
    RemotePageParams p = pageParams(kWindowsPeer);
    // The choice goes into the start parameters as well as the page's own, so the session and the
    // page agree on what is shown.
    p.start.isViewCamera = camera;
    p.camera = camera;
    page = std::make_unique<RemotePage>(*scope, std::move(p));
    page->resize(1200, 800);
    page->show();
    return *page;
  }
  // Returns the image model's current picture. It may be null until a first frame arrives, so
  // tests wait for hasImage before they sample it.
  QImage frame() { return page->ffi()->imageModel->image(); }
};

// Tells the two pictures apart by one pixel near the bottom left corner, which has the desk colour
// only in the simulated camera picture.
TEST_F(CameraPage, ShowsThePeersCameraPictureNotItsDesktop) {
  open(true);
  ASSERT_TRUE(run([&] { return page->isImageReady() && page->ffi()->imageModel->hasImage(); }));
  EXPECT_TRUE(page->isCameraPage());
  const QImage camera = frame();
  ASSERT_FALSE(camera.isNull());
  // Column 2 of the second row from the bottom lies inside the desk area. The colour has to match
  // exactly in all three channels.
  EXPECT_TRUE(isCameraDesk(camera.pixel(2, camera.height() - 2)));
  // The picture moves: later frames differ.
  const int64_t first = page->ffi()->imageModel->image().cacheKey();
  // A QImage's cache key changes when its contents are replaced, so a new key shows that another
  // frame came in without comparing pixels.
  ASSERT_TRUE(run([&] { return page->ffi()->imageModel->image().cacheKey() != first; }));
  EXPECT_TRUE(page->toolbar());
  EXPECT_FALSE(page->cursorPaint()) << "a camera has no remote cursor";
  EXPECT_FALSE(page->focusNode()) << "nor a keyboard";

  // The same peer's desktop is another picture.
  page.reset();
  // Deletions that the closed page left pending are carried out before the desktop page opens, so
  // the two do not overlap.
  testing::flushDeletes();
  open(false);
  ASSERT_TRUE(run([&] { return page->isImageReady() && page->ffi()->imageModel->hasImage(); }));
  const QImage desktop = frame();
  EXPECT_FALSE(isCameraDesk(desktop.pixel(2, desktop.height() - 2)));
}

// Clicks and types at every widget that could plausibly take keys, then asks the simulated peer
// what it received.
TEST_F(CameraPage, KeysOverTheCameraNeverReachThePeerAndNoCopyStripShows) {
  open(true);
  ASSERT_TRUE(run([&] { return page->isImageReady() && page->imagePaint(); }));
  QWidget* canvas = page->findChild<QWidget*>("cameraCanvas");
  ASSERT_TRUE(canvas);
  // The click comes first because a click is what would normally give a remote image the keyboard
  // focus.
  QTest::mouseClick(page->imagePaint(), Qt::LeftButton, {}, QPoint(50, 50));
  for (QWidget* w : {static_cast<QWidget*>(page.get()), canvas, static_cast<QWidget*>(page->imagePaint())})
    QTest::keyClick(w, Qt::Key_A);
  EXPECT_FALSE(canvas->hasFocus());
  // The pointer over the camera keeps its ordinary look.
  page->enterView();
  EXPECT_TRUE(page->cursorOverImage()());
  // Even with the pointer counted as over the image, the look stays deferred and no remote cursor
  // takes its place.
  EXPECT_EQ(page->imagePaint()->look(), ImagePaint::Look::deferred);
  postEvent(*page->ffi(), {{"name", "zantorremote_file_clipboard"}, {"state", "receiving"}, {"percent", "10"}});
  handled(*page->ffi());
  // Shows that the event did reach the model. Without this check, the missing strip below could
  // simply mean that the event was lost.
  EXPECT_EQ(page->ffi()->ffiModel->zantorRemoteFileClipboard(), "receiving");
  EXPECT_FALSE(page->findChild<ZantorRemoteClipboardStatus*>());
  // The core's record of the session's input is read last, after all the key clicks. Other kinds
  // of input may be in it; only entries whose op is "key" fail the test.
  const auto input = testing::coreControl(core, "sim_input", {{"sessionId", page->sessionId().toString()}});
  for (const auto& r : input["received"]) EXPECT_NE(r.value("op", ""), "key") << r.dump();
}

// Sets the mode directly on the input model, with no help from the peer, and checks that the
// camera page does not drop its toolbar in response.
TEST_F(CameraPage, TheToolbarStaysInRelativeMouseMode) {
  open(true);
  ASSERT_TRUE(run([&] { return page->isImageReady() && page->toolbar(); }));
  page->ffi()->inputModel->relativeMouseMode.set(true);
  // The condition is never true, so this pumps events for the full 60 ms and gives a delayed
  // removal of the toolbar time to happen.
  run([] { return false; }, 60);
  EXPECT_TRUE(page->toolbar());
}

// Works with whole windows instead of a bare page: window 1 is the first camera window, and a
// moved tab lands in window 2.
class CameraWindows : public testing::RemoteWindowsTest {
protected:
  // Desktop and camera windows are both registered in full, so a call meant for the wrong kind of
  // window would have real code to run. The other three session types get only the least set of
  // calls.
  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerLeastSessionCalls(registry, {WindowType::FileTransfer, WindowType::PortForward, WindowType::Terminal});
    registerRemoteDesktopWindow(registry);
    registerViewCameraWindow(registry);
  }
  // Reads the labels inside a menu in child order, so the expected lists check the order of the
  // entries too. A null menu gives an empty list, which fails the comparison instead of crashing.
  static std::vector<std::string> menuTexts(QWidget* menu) {
    std::vector<std::string> out;
    if (!menu) return out;
    for (auto* l : menu->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }
};

// Follows one camera window from its first tab through a second one to the handover of that second
// tab. The steps build on each other: the menu grows and the peer list lengthens only because the
// second tab was added.
TEST_F(CameraWindows, ViewCameraOpensACameraTabWithItsOwnMenuAndCalls) {
  std::string peer = kWindowsPeer;
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newViewCamera(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindowsPeer); }));
  auto* tabs = tabsOf(1);
  ASSERT_TRUE(tabs);
  EXPECT_TRUE(tabs->traits().camera);
  EXPECT_EQ(tabs->tabController()->tabType, DesktopTabType::viewCamera);
  RemotePage* page = pageOf(1, kWindowsPeer);
  EXPECT_TRUE(page->isCameraPage());
  EXPECT_EQ(tabs->tabController()->state().tabs.front().label, QString(kWindowsPeer));
  // The hint for relative mouse mode has no place in a camera window, so the widget must not exist
  // at all, not merely be hidden.
  EXPECT_FALSE(scopeOf(1)->rootWidget()->findChild<QWidget*>("relativeMouseModeHint"));
  ASSERT_TRUE(run([&] { return page->ffi()->imageModel->hasImage(); }));
  const QImage picture = page->ffi()->imageModel->image();
  EXPECT_TRUE(isCameraDesk(picture.pixel(2, picture.height() - 2)));

  // The menu has no entry that acts on the peer's desktop.
  auto& type = ConnectionTypeState::find(scopeOf(1)->locator(), kWindowsPeer);
  // The connection type arrives some time after the tab does, so the menu is built only once it is
  // valid.
  ASSERT_TRUE(run([&] { return type.isValid(); }));
  // Declared before both menus and therefore destroyed after them, so it outlives the menus that
  // were built with it.
  QWidget context;
  std::unique_ptr<QWidget> menu(tabs->tabMenuBuilder(kWindowsPeer, &context));
  // With one tab there is nothing to split off, so the entry that moves a tab to a new window is
  // missing. It appears below once a second tab is open.
  EXPECT_EQ(menuTexts(menu.get()), (std::vector<std::string>{"Hide Toolbar", "Copy Fingerprint", "Close"}));

  // A remote-desktop call is no camera window's business; its own call adds a tab.
  EXPECT_TRUE(call(1, "new_remote_desktop", Json(Json{{"id", testing::kLinuxPeer}}.dump())).is_null());
  // Waits 100 ms before counting, since a tab opened by mistake might not show up at once.
  run([] { return false; }, 100);
  EXPECT_EQ(tabs->tabController()->length(), 1);
  call(1, "new_view_camera", Json(Json{{"id", testing::kLinuxPeer}}.dump()));
  ASSERT_TRUE(run([&] { return connected(1, testing::kLinuxPeer); }));
  EXPECT_TRUE(pageOf(1, testing::kLinuxPeer)->isCameraPage());
  auto& linuxType = ConnectionTypeState::find(scopeOf(1)->locator(), testing::kLinuxPeer);
  ASSERT_TRUE(run([&] { return linuxType.isValid(); }));
  std::unique_ptr<QWidget> second(tabs->tabMenuBuilder(testing::kLinuxPeer, &context));
  EXPECT_EQ(menuTexts(second.get()),
            (std::vector<std::string>{"Hide Toolbar", "Move tab to new window", "Copy Fingerprint", "Close"}));
  // The ids come back as one string joined by a comma, in the order in which the tabs were opened.
  EXPECT_EQ(call(1, "get_remote_list", Json("")), Json(std::string(kWindowsPeer) + "," + testing::kLinuxPeer));

  // A camera tab handed to another window keeps its session in the camera's own map.
  const Json cached = call(1, "get_cached_session_data", Json(Json{{"id", testing::kLinuxPeer}, {"close", true}}.dump()));
  // The request had close set to true, so besides returning the session data as a string it takes
  // the tab away, leaving one of two.
  EXPECT_TRUE(cached.is_string());
  EXPECT_EQ(tabs->tabController()->length(), 1);
  EXPECT_FALSE(CloseSessionOnDispose::of(*scopeOf(1)).byPeer.count(testing::kLinuxPeer));
}

// Checks that a move hands the running session over. The same session id must turn up in window 2,
// and the core must see no close on the way.
TEST_F(CameraWindows, AMovedCameraTabKeepsItsSessionAndItsPicture) {
  auto& manager = main->get<CorvidexMultiWindowManager>();
  std::string peer = kWindowsPeer;
  testing::runFlow(*main, manager.newViewCamera(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindowsPeer); }));
  // Kept as a string before the move, because the page in window 1 goes away with its tab.
  const std::string sessionId = pageOf(1, kWindowsPeer)->sessionId().toString();
  testing::runFlow(*main, manager.moveTabToNewWindow(1, peer, sessionId, WindowType::ViewCamera));
  ASSERT_TRUE(run([&] { return connected(2, kWindowsPeer); }));
  RemotePage* moved = pageOf(2, kWindowsPeer);
  EXPECT_TRUE(moved->isCameraPage());
  EXPECT_EQ(moved->sessionId().toString(), sessionId);
  ASSERT_TRUE(run([&] { return tabsOf(1)->tabController()->length() == 0; }));
  // A close sent late by the emptied window would come after the tab count reaches zero, so events
  // are pumped for another 100 ms before the calls are counted.
  run([] { return false; }, 100);
  EXPECT_EQ(core.calls("session_close"), 0);
  // The new page needs a frame of its own before its picture can be sampled.
  ASSERT_TRUE(run([&] { return moved->ffi()->imageModel->hasImage(); }));
  const QImage picture = moved->ffi()->imageModel->image();
  EXPECT_TRUE(isCameraDesk(picture.pixel(2, picture.height() - 2)));
}

}  // namespace
}  // namespace zr
