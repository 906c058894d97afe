// A remote page over the real core stand-in and the runner's textures: what it
// paints in each view and scroll style, who holds the keyboard, and its teardown.
#include "render/canvas_model.h"
#include "render/cursor_model.h"
#include "render/image_model.h"
#include "remote/image_paint.h"
#include "input/input_model.h"
#include "input/kb_layout_chooser.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "testing/pump.h"
#include "remote/remote_page.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"
#include "foundation/state/state_global.h"
#include "render/texture_model.h"
#include "remote/toolbar_state.h"

#include <corvidex/texture_host.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

namespace zr::testing {
namespace {

// The helpers build on each other: open() makes the page, showImage() waits for its first picture
// and sizes it, setViewStyle() changes how it is laid out, and grab() with compare() checks the
// painted pixels against the frame. The page and its session are shared by them all, so open() or
// a direct assignment to `page` has to come first.
class RemotePageTest : public RemotePageWindow {
protected:
  // The new page is constructed before the assignment destroys an old one, so a test that opens
  // several pages in turn resets `page` in between to keep two from living side by side.
  RemotePage& open(const std::string& peer, std::shared_ptr<DesktopTabController> tabs = nullptr) {
    RemotePageParams p = pageParams(peer);
    p.tabController = std::move(tabs);
    page = std::make_unique<RemotePage>(*scope, std::move(p));
    return *page;
  }
  // Reaches the session through the page, so it must not be called after page.reset(). A test that
  // looks at the session afterwards takes its own shared_ptr first.
  FFI& ffi() { return *page->ffi(); }
  // Shows the page in the image area the canvas computes from the window.
  void showImage() {
    // All three conditions are needed: the page's ready flag, a decoded picture in the model, and
    // the paint widget that the other helpers dereference. A failed ASSERT returns from this
    // helper alone, so fit() is skipped while the calling test carries on.
    ASSERT_TRUE(run([&] { return page->isImageReady() && ffi().imageModel->hasImage() && page->imagePaint(); }));
    fit();
  }
  // The predicate given to run() never holds, so it goes on until its limit is spent, which lets
  // pending layout and painting settle. The same idiom is used throughout these tests wherever
  // there is no condition to wait for.
  void fit() {
    const QSize area = ffi().canvasModel->getSize().toSize();
    page->resize(area);
    page->show();
    run([] { return false; }, 60);
  }
  // Stores the options in the core first and then has the canvas read them, so the order matters:
  // the percentage goes in before the style that uses it, and updateViewStyle() comes last. A
  // percent of 25 is expected to give a canvas scale of 0.25.
  void setViewStyle(const std::string& style, std::optional<int> percent = std::nullopt) {
    Corvidex& bind = ffi().bind();
    const Uuid sid = ffi().sessionId;
    if (percent) await(bind.sessionSetFrondOption(sid, "custom_scale_percent", std::to_string(*percent)));
    await(bind.sessionSetViewStyle(sid, style));
    runFlow(*scope, ffi().canvasModel->updateViewStyle());
    run([] { return false; }, 60);
  }

  // `compared` counts the picture points judged, `letterbox` the points judged beside the picture,
  // and `wrong` the failures of both kinds. `first` is filled by picture mismatches alone, so a
  // nonzero `wrong` with an empty `first` means that the black surround was not black.
  struct Readback {
    int compared = 0;
    int wrong = 0;
    int letterbox = 0;
    std::string first;
  };
  // Samples the painted page where the frame around the mapped point is one colour.
  Readback compare(const QImage& painted, const QImage& frame, QPointF origin, double scale) {
    Readback r;
    // One painted pixel covers 1 / scale frame pixels, and one more is added for rounding and
    // smoothing. At scale 0.25 the reach is 5, a block of 11 by 11 frame pixels; at scale 1 it is
    // 2, a block of 5 by 5.
    const int reach = int(std::ceil(1 / scale)) + 1;
    // The centre must lie inside the frame, which the caller checks first. A block that crosses
    // the frame's edge counts as not uniform, so points close to the border are left unjudged. The
    // mask ignores the alpha byte.
    auto uniform = [&](int fx, int fy) {
      const QRgb c = frame.pixel(fx, fy);
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const QPoint q(fx + dx, fy + dy);
          if (!frame.rect().contains(q) || (frame.pixel(q) & 0xFFFFFF) != (c & 0xFFFFFF)) return false;
        }
      return true;
    };
    // The tolerance is per channel, not a sum: a red of 100 matches 124 but not 125, whatever the
    // other two channels do.
    auto near = [](QRgb a, QRgb b) {
      return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
             std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    // Samples a sparse grid instead of each pixel. An 800 by 500 picture gives 35 columns and 30
    // rows, so 1050 points before any are skipped.
    for (int py = 3; py < painted.height(); py += 17)
      for (int px = 5; px < painted.width(); px += 23) {
        // Maps the pixel's centre back into the frame. With the origin at 100 and scale 0.25,
        // column 110 gives (110.5 - 100) / 0.25 = 42. The floor matters left of the origin: at
        // scale 1, column 99 gives -0.5, which a plain cast would turn into frame column 0 and so
        // count as inside.
        const int fx = int(std::floor((px + 0.5 - origin.x()) / scale));
        const int fy = int(std::floor((py + 0.5 - origin.y()) / scale));
        if (!frame.rect().contains(fx, fy)) {
          // Leaves a margin of one pixel around the picture where nothing is judged, because
          // rounding and blending may colour it either way. With the origin at 100, column 98 must
          // be black and column 99 is passed over.
          const bool outside = px < origin.x() - 1 || py < origin.y() - 1 ||
                               px > origin.x() + frame.width() * scale + 1 ||
                               py > origin.y() + frame.height() * scale + 1;
          if (outside) {
            ++r.letterbox;
            // The surround has to be exactly black, without the tolerance given to picture points.
            if ((painted.pixel(px, py) & 0xFFFFFF) != 0) ++r.wrong;
          }
          continue;
        }
        // The colour 1, 2, 3 is the mark paintedImage() puts where the scroll bars lie. Points
        // skipped here do not raise `compared`, which is why callers also demand a minimum count.
        if (!uniform(fx, fy) || painted.pixel(px, py) == QColor(1, 2, 3).rgb()) continue;
        ++r.compared;
        if (!near(painted.pixel(px, py), frame.pixel(fx, fy))) {
          if (r.first.empty())
            r.first = std::to_string(px) + "," + std::to_string(py) + " vs frame " + std::to_string(fx) + "," +
                      std::to_string(fy);
          ++r.wrong;
        }
      }
    return r;
  }
  // The image area as painted over the page's black, without the layers above it
  // and without the scroll bars, which cover the image's right and bottom edges.
  QImage paintedImage() {
    ImagePaint* paint = page->imagePaint();
    QImage out(paint->size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    // DrawChildren without DrawWindowBackground leaves out the widget's own background, so places
    // it does not paint keep the black fill that compare() expects around the picture.
    paint->render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    if (auto* view = paint->scrollView()) {
      QPainter p(&out);
      // Must stay equal to the colour compare() skips; if one changes without the other, the
      // covered strips are judged as picture and fail.
      const QColor unknown(1, 2, 3);
      // Horizontal overflow puts a bar along the bottom and vertical overflow one along the right,
      // so each test marks the strip of the other dimension. The direct layout has no scroll view
      // and gets no marks.
      if (view->overflowsHorizontally()) p.fillRect(QRect(0, out.height() - 12, out.width(), 12), unknown);
      if (view->overflowsVertically()) p.fillRect(QRect(out.width() - 12, 0, 12, out.height()), unknown);
    }
    return out;
  }
  // The page as painted and the frame it painted, read at the same moment.
  std::pair<QImage, QImage> grab() {
    // Nothing may pump events between these two reads, or a newer frame could arrive and the
    // painted picture would be compared with the wrong one. Both end up as RGB32, so their pixels
    // compare directly.
    QImage painted = paintedImage();
    QImage frame = ffi().imageModel->image().convertToFormat(QImage::Format_RGB32);
    return {painted, frame};
  }
};

// Checks the scale and the pixels separately: first the canvas reports the scale the style calls
// for, then the painted page is compared using the canvas's own position and scale.
TEST_F(RemotePageTest, EachViewStylePaintsTheSimulatedDisplayAtTheCanvasPlaceAndScale) {
  open(kWindowsPeer);
  showImage();
  ASSERT_EQ(page->imagePaint()->layout(), ImagePaint::Layout::direct);
  EXPECT_FALSE(page->imagePaint()->usesTextures());
  struct Case {
    const char* style;
    std::optional<int> percent;
    double expectedScale;  // 0: fit the area
  };
  for (const Case& c : {Case{"original", std::nullopt, 1.0}, Case{"adaptive", std::nullopt, 0},
                        Case{"custom", 25, 0.25}}) {
    setViewStyle(c.style, c.percent);
    const CanvasModel& canvas = *ffi().canvasModel;
    const double s = canvas.scale();
    if (c.expectedScale > 0) {
      EXPECT_DOUBLE_EQ(s, c.expectedScale) << c.style;
    } else {
      const QSizeF area = canvas.size();
      // The smaller ratio wins, so the whole display fits. An area of 800 by 500 would give
      // min(0.417, 0.463), so about 0.417, with black above and below.
      EXPECT_DOUBLE_EQ(s, std::min(area.width() / 1920, area.height() / 1080)) << c.style;
    }
    auto [painted, frame] = grab();
    ASSERT_EQ(frame.size(), QSize(1920, 1080));
    const Readback r = compare(painted, frame, QPointF(canvas.x(), canvas.y()), s);
    // Guards against an empty pass: if every sample were skipped, `wrong` would be zero as well.
    EXPECT_GT(r.compared, 40) << c.style;
    EXPECT_EQ(r.wrong, 0) << c.style << " first wrong at " << r.first;
    if (std::string(c.style) == "custom") {
      EXPECT_GT(r.letterbox, 40) << "a quarter-size image leaves black around it";
    }
  }
}

TEST_F(RemotePageTest, ScrollBarsShowTheImageFromItsCornerAndScrollIt) {
  open(kWindowsPeer);
  showImage();
  Corvidex& bind = ffi().bind();
  // The core stores the style and the canvas then reads it, as with the view style. "original"
  // follows because at scale 1 the 1920 by 1080 display is larger than the area, which the two
  // overflow checks below rely on.
  await(bind.sessionSetScrollStyle(ffi().sessionId, "scrollbar"));
  runFlow(*scope, ffi().canvasModel->updateScrollStyle());
  setViewStyle("original");
  ImagePaint* paint = page->imagePaint();
  ASSERT_EQ(paint->layout(), ImagePaint::Layout::scroll);
  CrossScrollView* view = paint->scrollView();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->overflowsHorizontally());
  EXPECT_TRUE(view->overflowsVertically());
  auto [painted, frame] = grab();
  Readback r = compare(painted, frame, QPointF(0, 0), 1.0);
  EXPECT_GT(r.compared, 40);
  EXPECT_EQ(r.wrong, 0) << r.first;
  // The bars take input from the start but draw only while they scroll, and a second after.
  EXPECT_TRUE(view->vertical()->isVisible());
  EXPECT_FALSE(view->vertical()->property("scrolling").toBool());
  view->horizontal()->setValue(300);
  view->vertical()->setValue(100);
  EXPECT_TRUE(view->vertical()->property("scrolling").toBool());
  EXPECT_TRUE(view->horizontal()->property("scrolling").toBool());
  // The two steps add up to exactly 1000 ms after the last scroll, so they pin the limit from both
  // sides: still drawing at 999, stopped at 1000.
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(view->vertical()->property("scrolling").toBool());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(view->vertical()->property("scrolling").toBool());
  EXPECT_FALSE(view->horizontal()->property("scrolling").toBool());
  EXPECT_TRUE(view->vertical()->isVisible());
  EXPECT_GT(ffi().canvasModel->scrollX(), 0.1);
  EXPECT_GT(ffi().canvasModel->scrollY(), 0.05);
  EXPECT_TRUE(ffi().canvasModel->scrollHorizontal.hasPosition);
  auto [after, frame2] = grab();
  // Scrolling moves the picture's origin up and left of the view, hence the negative offsets:
  // painted pixel (5, 3) should now show frame pixel (305, 103).
  r = compare(after, frame2, QPointF(-300, -100), 1.0);
  EXPECT_GT(r.compared, 40);
  EXPECT_EQ(r.wrong, 0) << r.first;
  // Over the image the wheel belongs to the peer: the views do not move.
  page->cursorOverImage().set(true);
  // An angle delta of -120 is one notch downwards, which would normally scroll a view. The
  // vertical bar must still read the 100 set above.
  QWheelEvent wheel(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_EQ(view->vertical()->value(), 100);
}

TEST_F(RemotePageTest, AllDisplaysArePaintedFromTheirTexturesSideBySide) {
  open(kWindowsPeer);
  showImage();
  openMonitorInTheSameTab(kAllDisplayValue, ffi(), ffi().pi());
  // Waits for the rectangle as well as the display switch, since it is dereferenced below to work
  // out the places.
  ASSERT_TRUE(run([&] { return ffi().pi().currentDisplay == kAllDisplayValue && ffi().ffiModel->rect; }));
  setViewStyle("adaptive");
  ASSERT_TRUE(page->imagePaint()->usesTextures());
  const auto shown = ffi().pi().getCurDisplays();
  ASSERT_EQ(shown.size(), 2u);
  // Gives a null image while the display has no control, no texture id yet (negative) or no
  // registered texture, so the wait below can poll it until both displays have a frame.
  auto frameOf = [&](int display) {
    QImage out;
    TextureControl* c = ffi().textureModel->control(display);
    if (!c || c->textureID() < 0) return out;
    if (auto t = cvx::TextureHost::instance().texture(c->textureID()))
      t->withFrame([&](const QImage& f) { out = f.convertToFormat(QImage::Format_RGB32); });
    return out;
  };
  ASSERT_TRUE(run([&] { return !frameOf(0).isNull() && !frameOf(1).isNull(); }));
  const CanvasModel& canvas = *ffi().canvasModel;
  QImage painted = paintedImage();
  const auto places = paint::placeTextures(shown, *ffi().ffiModel->rect, kAllDisplayValue, canvas.scale(),
                                           ffi().pi().platform, QPointF(canvas.x(), canvas.y()));
  int compared = 0;
  for (const auto& place : places) {
    const QImage frame = frameOf(place.textureDisplay);
    // Each display's part of the page, compared with its own texture.
    const QImage part = painted.copy(place.rect.toAlignedRect());
    // toAlignedRect() rounds outwards, so the cut-out may begin a fraction of a pixel before the
    // display does. A place starting at 10.4 is cut from 10 and compared with its origin at 0.4.
    const Readback r = compare(part, frame, place.rect.topLeft() - place.rect.toAlignedRect().topLeft(),
                               place.rect.width() / frame.width());
    EXPECT_EQ(r.wrong, 0) << "display " << place.display << " first wrong at " << r.first;
    compared += r.compared;
  }
  // The minimum applies to both displays together, as each covers just part of the page.
  EXPECT_GT(compared, 40);
}

TEST_F(RemotePageTest, TheImageTakesTheKeyboardOnlyWhenItsTabIsSelectedAndNothingBlocksIt) {
  auto tabs = std::make_shared<DesktopTabController>(*scope, DesktopTabType::remoteScreen);
  TabInfo other;
  other.key = "other";
  tabs->add(std::move(other));
  open(kWindowsPeer, tabs);
  showImage();
  page->activateWindow();
  // A widget has keyboard focus in Qt only while its window is the active one, so without this the
  // focus checks below could not succeed.
  QApplication::setActiveWindow(page.get());
  run([] { return false; }, 30);
  // What the core last heard of the pointer's and keyboard's presence.
  // Whether the input model was told the image holds the keyboard and pointer.
  auto entered = [&] { return ffi().inputModel->pointerInsideImage(); };
  // Drops any focus gained while the page was being shown, so that the next check measures
  // enterView() alone.
  page->focusNode()->clearFocus();
  run([] { return false; }, 20);
  EXPECT_FALSE(page->isSelectedTab());
  page->enterView();
  run([] { return false; }, 20);
  EXPECT_FALSE(page->focusNode()->hasFocus()) << "another tab is selected";
  // A pointer-down on the image takes the keyboard anyway.
  page->onPointerDownImage();
  run([] { return false; }, 20);
  EXPECT_TRUE(page->focusNode()->hasFocus());
  EXPECT_TRUE(entered());

  TabInfo mine;
  mine.key = kWindowsPeer;
  // Adding the tab under the peer's id also selects it, as the next check confirms, and this lifts
  // the condition that held enterView() back above.
  tabs->add(std::move(mine));
  EXPECT_TRUE(page->isSelectedTab());
  // A blur gives the keys back to the system; leaving the image alone does not.
  page->onWindowBlur();
  run([] { return false; }, 20);
  EXPECT_FALSE(page->focusNode()->hasFocus());
  EXPECT_FALSE(entered());
  // Focus back by keyboard while the pointer rests on the image: no pointer move needed.
  page->cursorOverImage().set(true);
  page->onWindowFocus();
  run([] { return false; }, 20);
  EXPECT_TRUE(page->focusNode()->hasFocus());
  page->leaveView(QPointF(0, 0));
  run([] { return false; }, 20);
  EXPECT_TRUE(page->focusNode()->hasFocus()) << "leaving the image keeps key capture";
  EXPECT_FALSE(page->cursorOverImage()());
  // A blocking dialog keeps a new entry from taking the keyboard.
  page->focusNode()->clearFocus();
  page->overlayState().setMiddleBlocked(true);
  // The tab is selected and the window focused by now, so the blocked overlay is the one thing
  // left that can refuse the keyboard.
  page->enterView();
  run([] { return false; }, 20);
  EXPECT_FALSE(page->focusNode()->hasFocus());
  // A pointer-down while the page believes the window blurred corrects that belief.
  page->onWindowBlur();
  // No run() follows before the check: the blur flag has to be corrected within the call itself,
  // not by a later event.
  page->onPointerDownImage();
  EXPECT_FALSE(page->isWindowBlur());
}

TEST_F(RemotePageTest, KeysAndPointerOfTheFocusedImageReachThePeerTabIncluded) {
  // The toolkit's own keys are sent by the module only with this input source.
  auto state = scope->locator().put(std::make_shared<StateGlobal>(scope->get<PlatformFFI>().bind()));
  open(kWindowsPeer);
  std::string frond = "Input source 2";
  // Needs the session's id, so it can run only after open(); it is done before any key is sent.
  runFlow(*scope, state->setInputSource(ffi().sessionId, frond));
  showImage();
  QApplication::setActiveWindow(page.get());
  page->onPointerDownImage();
  run([] { return false; }, 20);
  ASSERT_TRUE(page->focusNode()->hasFocus());
  // A key may reach the core through either call, so the two counters are added up and the test
  // does not depend on which one is used.
  auto keys = [&] { return core.calls("session_input_key") + core.calls("session_handle_frond_key_event"); };
  const int64_t before = keys();
  QTest::keyClick(page->focusNode(), Qt::Key_Tab);
  QTest::keyClick(page->focusNode(), Qt::Key_A);
  EXPECT_TRUE(run([&] { return keys() - before >= 4; })) << "a press and a release each: " << keys() - before;
  EXPECT_TRUE(page->focusNode()->hasFocus()) << "Tab does not move the focus away";
  // A click on the image reaches the peer as its mouse, once the peer's own pointer moves no longer hold it back.
  ASSERT_TRUE(run([&] { return !ffi().cursorModel->isPeerControlProtected(); }));
  const int64_t mouse = core.calls("session_send_mouse");
  QWidget* surface = page->imagePaint()->surface();
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_TRUE(run([&] { return core.calls("session_send_mouse") - mouse >= 2; }))
      << "down and up: " << core.calls("session_send_mouse") - mouse;
}

// Moves without a button go, as the toolkit delivers them, to the deepest widget under the
// pointer and up from there: every layer of the picture passes them on to the page's input,
// in both layouts (the picture itself, and the picture inside scroll bars).
TEST_F(RemotePageTest, HoverOverEveryPartOfThePictureReachesThePeer) {
  open(kWindowsPeer);
  showImage();
  for (const char* scrollStyle : {"scrollauto", "scrollbar"}) {
    await(ffi().bind().sessionSetScrollStyle(ffi().sessionId, scrollStyle));
    runFlow(*scope, ffi().canvasModel->updateScrollStyle());
    setViewStyle("original");
    QWidget* window = page->window();
    QWidget* surface = page->imagePaint()->surface();
    int moves = 0;
    // The peer's own pointer moves hold the local pointer back for a moment.
    ASSERT_TRUE(run([&] { return !ffi().cursorModel->isPeerControlProtected(); }));
    const int64_t before = core.calls("session_send_mouse");
    // Keeps 20 pixels from the left and top and at least 40 from the right and bottom. In the
    // scroll layout the surface can be larger than the window, so many of these points fall
    // outside what is visible.
    for (int y = 20; y < surface->height() - 40; y += 97)
      for (int x = 20; x < surface->width() - 40; x += 113) {
        const QPoint at = surface->mapTo(window, QPoint(x, y));
        // childAt() returns null where the window has no child. isAncestorOf() is false for null,
        // so such points are skipped by the test below along with the scroll bars and any layer
        // above the picture.
        QWidget* target = window->childAt(at);
        // Points of the picture only (not its scroll bars).
        if (target != surface && !surface->isAncestorOf(target)) continue;
        QMouseEvent move(QEvent::MouseMove, QPointF(target->mapFrom(window, at)), QPointF(window->mapToGlobal(at)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // Qt hands a move without buttons only to widgets that have mouse tracking on, so a layer
        // of the picture that lacks it would show up here as missing moves.
        QApplication::sendEvent(target, &move);
        ++moves;
      }
    // Without enough points actually sent, the comparison below would hold trivially.
    ASSERT_GT(moves, 4) << scrollStyle;
    EXPECT_TRUE(run([&] { return core.calls("session_send_mouse") - before >= moves; }, 2000))
        << scrollStyle << ": " << core.calls("session_send_mouse") - before << " of " << moves << " moves sent";
  }
}

TEST_F(RemotePageTest, ClosingTheTabEndsTheSessionAndLetsGoOfWhatThePageRegistered) {
  open(kWindowsPeer);
  showImage();
  // This copy keeps the session object alive after the page is gone, so its closed flag and models
  // can still be read.
  std::shared_ptr<FFI> session = page->ffi();
  ASSERT_TRUE(coreHas(*session));
  EXPECT_EQ(scope->locator().tryFind<FFI>(kWindowsPeer), session);
  page.reset();
  // The core session ends asynchronously after the page is destroyed, so its end is waited for and
  // not checked at once.
  ASSERT_TRUE(run([&] { return !coreHas(*session); }));
  EXPECT_TRUE(session->closed);
  EXPECT_FALSE(session->inputModel->pointerInsideImage()) << "the pointer left with the page";
  ASSERT_TRUE(run([&] { return !scope->locator().tryFind<FFI>(kWindowsPeer); }));
  EXPECT_FALSE(scope->locator().isRegistered<RemoteCursorMovedState::Holder>(RemoteCursorMovedState::tag(kWindowsPeer)));
  EXPECT_FALSE(session->imageModel->hasImage());
}

TEST_F(RemotePageTest, ATabMovedToAnotherWindowKeepsItsCoreSession) {
  open(kWindowsPeer);
  showImage();
  std::shared_ptr<FFI> session = page->ffi();
  // Has to be set before the page goes, since its teardown looks the peer up here. False lets the
  // local session object close while the core session goes on.
  CloseSessionOnDispose::of(*scope).byPeer[kWindowsPeer] = false;
  const int64_t presence = core.calls("session_enter_or_leave");
  page.reset();
  ASSERT_TRUE(run([&] { return session->closed && !scope->locator().tryFind<FFI>(kWindowsPeer); }));
  // Gives a late close time to happen before the core session is checked; looking at once could
  // pass too early.
  run([] { return false; }, 200);
  EXPECT_TRUE(coreHas(*session));
  EXPECT_EQ(core.calls("session_enter_or_leave"), presence) << "the taking window has the pointer now";
  // An entry left behind would also keep the core session of a later page for the same peer.
  EXPECT_TRUE(CloseSessionOnDispose::of(*scope).byPeer.empty()) << "the entry goes with the page";
}

TEST_F(RemotePageTest, WhileConnectingDialogsDrawOverTheToolbarAndOnceShowingOverEverything) {
  open(kWindowsPeer);
  page->resize(800, 500);
  page->show();
  EXPECT_FALSE(page->isImageReady());
  QWidget* connecting = page->dialogHost();
  ASSERT_TRUE(connecting);
  EXPECT_EQ(connecting->objectName(), "emptyOverlay");
  showImage();
  QWidget* showing = page->dialogHost();
  EXPECT_NE(showing, connecting);
  // The connecting overlay is hidden, not deleted, so the earlier pointer may still be used here.
  EXPECT_TRUE(connecting->isHidden());
  // The dialog manager has to follow the switch too, or new dialogs would be placed in the hidden
  // overlay.
  EXPECT_EQ(ffi().dialogManager().overlayState()->mounted(), showing);
}

TEST_F(RemotePageTest, TheFirstImageOfAMacPeerAsksForTheLocalKeyboardType) {
  // Searches each open dialog for the chooser and also requires it to lie inside this page, so one
  // shown elsewhere does not count.
  auto chooser = [&] {
    for (const auto& tag : ffi().dialogManager().tags())
      if (QWidget* layer = ffi().dialogManager().layerOf(tag))
        if (layer->findChild<KBLayoutTypeChooser*>()) return page->isAncestorOf(layer);
    return false;
  };
  for (const auto& [peer, asks] : {std::pair{kMacPeer, true}, std::pair{kWindowsPeer, false}}) {
    open(peer);
    showImage();
    // For the Windows peer the test is that nothing appears, which means little unless a late
    // dialog has had time to open.
    run([] { return false; }, 100);
    EXPECT_EQ(chooser(), asks) << peer;
    page.reset();
    // Carries out pending deletions so that no widget of the first peer's page is left when the
    // second one opens.
    flushDeletes();
  }
}

TEST_F(RemotePageTest, ASessionNoticeIsAToastAndTheSessionStaysOpen) {
  open(kWindowsPeer);
  showImage();
  ffi().ffiModel->showNotice({"toast", "", "rel-mouse-permission-lost-tip"});
  // Looks through all of the application's widgets, not just the page's children, so it finds a
  // toast wherever it is parented. Hidden ones are not counted.
  auto toasts = [&] {
    int n = 0;
    for (QWidget* t : QApplication::allWidgets()) n += t->objectName() == "toast" && !t->isHidden();
    return n;
  };
  EXPECT_EQ(toasts(), 1);
  EXPECT_TRUE(ffi().dialogManager().tags().empty()) << "no box with an OK that would end the session";
  clock->advance(std::chrono::milliseconds(3100));
  EXPECT_TRUE(run([&] { return toasts() == 0; }));
  EXPECT_FALSE(ffi().closed);
  EXPECT_TRUE(coreHas(ffi()));
}

TEST_F(RemotePageTest, ADisplayThatCannotBeTakenOverIsSaidInAMessageBoxOverThePage) {
  RemotePageParams p;
  p.id = kWindowsPeer;
  p.toolbarState = std::make_shared<ToolbarState>(*scope);
  // Filled in by hand, with the window a tab would come from and a display but no list of
  // displays, so that the page has to refuse the start.
  p.start.tabWindowId = 5;
  p.start.display = 1;  // a display without the displays to take over
  page = std::make_unique<RemotePage>(*scope, std::move(p));
  page->resize(800, 500);
  page->show();
  // Looks for the wording in the labels of each open dialog and then requires that dialog to lie
  // inside the page. It is polled by run(), as the box need not exist right after construction.
  auto said = [&] {
    for (const auto& tag : ffi().dialogManager().tags())
      if (QWidget* layer = ffi().dialogManager().layerOf(tag))
        for (auto* l : layer->findChildren<QLabel*>())
          if (l->text().contains("could not be opened")) return page->isAncestorOf(layer);
    return false;
  };
  EXPECT_TRUE(run(said));
  // The refusal has to come before the core is asked to start anything, not as an answer from it.
  EXPECT_EQ(core.calls("session_start_with_displays"), 0);
}

}  // namespace
}  // namespace zr::testing
