// Remote window geometry: its exact JSON text and decoding, the lookup of the
// window under a point, and a drag that leaves one remote window of a peer and
// continues in another, two windows of one process through the window host.
#include "render/canvas_model.h"
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "render/cursor_model.h"
#include "session/ffi_model.h"
#include "session/adapters/ffi_touch_session.h"
#include "testing/flows.h"
#include "input/input_model.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "testing/pump.h"
#include "session/remote_session.h"
#include "render/remote_window_coords.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "testing/session_windows_fixture.h"

#include <corvidex/window_host.h>

#include <QApplication>

#include <gtest/gtest.h>

namespace zr {
namespace {

using OJson = nlohmann::ordered_json;
using testing::pumpUntil;

RemoteWindowCoords sample() {
  CanvasCoords canvas;
  canvas.x = 12.5;
  canvas.y = -4;
  canvas.scale = 1;
  canvas.scrollX = 0.25;
  canvas.scrollStyle = ScrollStyle::scrolledge;
  canvas.size = QSizeF(1280, 720);
  return RemoteWindowCoords(QRectF(1920, 0, 1920, 1080), canvas, CursorCoords{QPointF(3, 4.5)},
                            QRectF(1920, 0, 1280, 1024));
}

TEST(RemoteWindowCoords, TheTextKeepsItsKeyOrderAndWritesEveryNumberAsAReal) {
  EXPECT_EQ(sample().toJson().dump(),
            R"({"canvas":{"x":12.5,"y":-4.0,"scale":1.0,"scrollX":0.25,"scrollY":0.0,"scrollStyle":"scrolledge",)"
            R"("size":{"w":1280.0,"h":720.0}},"cursor":{"offset_x":3.0,"offset_y":4.5},)"
            R"("windowRect":{"l":1920.0,"t":0.0,"w":1920.0,"h":1080.0},)"
            R"("remoteRect":{"l":1920.0,"t":0.0,"w":1280.0,"h":1024.0}})");
  const auto back = RemoteWindowCoords::fromJson(OJson::parse(sample().toJson().dump()));
  EXPECT_EQ(back.toJson(), sample().toJson());
  EXPECT_EQ(back.relativeOffset, QPointF(0, 0));
  EXPECT_EQ(back.windowRect.right(), 3840);
}

TEST(RemoteWindowCoords, DecodingRefusesIntegersMissingKeysAndNonObjects) {
  const std::string text = sample().toJson().dump();
  auto decodes = [](const std::string& t) {
    try {
      RemoteWindowCoords::fromJson(OJson::parse(t));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  EXPECT_TRUE(decodes(text));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  EXPECT_FALSE(decodes(replaced(R"("scale":1.0)", R"("scale":1)")));
  EXPECT_FALSE(decodes(replaced(R"("offset_y":4.5)", R"("offset_z":4.5)")));
  EXPECT_FALSE(decodes(replaced(R"("cursor":{"offset_x":3.0,"offset_y":4.5})", R"("cursor":[3.0,4.5])")));
  EXPECT_FALSE(decodes(replaced(R"("w":1280.0,"h":1024.0)", R"("w":"1280","h":1024.0)")));
  // An unknown scroll style is the offset style.
  const auto other = RemoteWindowCoords::fromJson(OJson::parse(replaced("scrolledge", "sideways")));
  EXPECT_EQ(other.canvas.scrollStyle, ScrollStyle::scrollauto);
}

TEST(RemoteWindowCoords, TheLookupWorksInPhysicalPixelsWithItsEdgesIncluded) {
  auto right = sample();
  right.relativeOffset = QPointF(1920, 0);
  const std::vector<RemoteWindowCoords> list{right};
  // Ratio 1.5: logical 1400 is physical 2100, inside the right window.
  auto found = InputModel::findRemoteCoords(1400, 100, list, 1.5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->relativeOffset, QPointF(1920, 0));
  // 1400 - 1920 / 1.5 = 120 in that window.
  EXPECT_DOUBLE_EQ(1400 - found->relativeOffset.x() / 1.5, 120);
  EXPECT_TRUE(InputModel::findRemoteCoords(3840 / 1.5, 0, list, 1.5));
  EXPECT_FALSE(InputModel::findRemoteCoords(3841 / 1.5, 0, list, 1.5));
  EXPECT_FALSE(InputModel::findRemoteCoords(100, 100, list, 1.5));
}

constexpr const char* kPeer = "111111111";

// Two screens side by side.
class TwoWindows : public testing::SessionWindowsTest {
protected:
  std::vector<cvx::ScreenInfo> screens() override {
    return {{QRectF(0, 0, 3840, 1080), QRectF(0, 0, 3840, 1040), 1}};
  }
  RemoteSessionPage* pageOf(int64_t id) {
    WindowScope* s = scopeOf(id);
    return s && s->rootWidget() ? s->rootWidget()->findChild<RemoteSessionPage*>() : nullptr;
  }
  bool ready(int64_t id) {
    auto* p = pageOf(id);
    return p && p->ffi() && p->ffi()->pi().isSet() && p->ffi()->ffiModel->rect;
  }
  void setFrame(int64_t id, QRectF frame) {
    testing::runFlow(*main, main->get<DesktopMultiWindow>().controller(id).setFrame(frame));
  }
  // The peer's first display in window 1, its second in window 2 to the right.
  void openSideBySide() {
    auto& manager = main->get<CorvidexMultiWindowManager>();
    std::string peer = kPeer;
    testing::runFlow(*main, manager.newRemoteDesktop(peer));
    ASSERT_TRUE(pumpUntil([&] { return ready(1); }));
    testing::runFlow(*main, manager.openMonitorSession(1, peer, 1, 2, std::nullopt, 1));
    ASSERT_TRUE(pumpUntil([&] { return ready(2); }));
    setFrame(1, QRectF(0, 0, 1600, 1000));
    setFrame(2, QRectF(1600, 0, 1600, 1000));
    ASSERT_TRUE(pumpUntil([&] { return manager.getActiveWindows().count(2) != 0; }));
    // Each canvas places its image for the new size a core call later; the expected points are
    // worked out from those places.
    ASSERT_TRUE(pumpUntil([&] { return settled(1) && settled(2); }));
  }
  bool settled(int64_t id) {
    RemoteSessionPage* p = pageOf(id);
    if (!p || p->window()->width() != 1600) return false;
    const CanvasModel& c = *p->ffi()->canvasModel;
    return !c.size().isEmpty() && c.size() == c.getSize();
  }
};

TEST_F(TwoWindows, ADragLeavesOneWindowAndContinuesInTheOther) {
  ASSERT_NO_FATAL_FAILURE(openSideBySide());

  FFI& left = *pageOf(1)->ffi();
  FFI& right = *pageOf(2)->ffi();
  ASSERT_EQ(right.ffiModel->rect->left, 1920);
  InputModel& input = *left.inputModel;
  const CanvasModel& lc = *left.canvasModel;
  auto at = [&](QPointF window, int buttons) {
    PointerEvent e;
    e.buttons = buttons;
    e.position = window;
    e.localPosition = window - QPointF(lc.leftToEdge(), lc.topToEdge());
    return e;
  };
  const QPointF start(lc.leftToEdge() + 200, lc.topToEdge() + 200);
  input.onPointHoverImage(at(start, 0));
  input.onPointDownImage(at(start, 1));
  input.onPointMoveImage(at(start + QPointF(5, 0), 1));
  // On the loop's next turn the other window's geometry is asked for, through the main window.
  clockOf(1).advance(std::chrono::milliseconds(0));
  ASSERT_TRUE(pumpUntil([&] { return !input.remoteWindowCoords().empty() && input.windowFrame(); }));
  ASSERT_EQ(input.remoteWindowCoords().size(), 1u);
  const RemoteWindowCoords& other = input.remoteWindowCoords()[0];
  EXPECT_EQ(other.relativeOffset, QPointF(1600, 0));
  EXPECT_EQ(other.remoteRect.left(), 1920);

  // 300 pixels into the right window's image area, in that window's canvas as the drag found it
  // when it began (the window may lay itself out again later; the drag goes by what it found).
  const CanvasModel& rc = *right.canvasModel;
  const CanvasCoords found = other.canvas;
  const QPointF there(1600 + rc.leftToEdge() + 300, rc.topToEdge() + 100);
  input.onPointMoveImage(at(there, 1));
  const double s = found.scale;
  const int expectX = int(1920 + (300 - found.x) / s), expectY = int((100 - found.y) / s);
  ASSERT_TRUE(pumpUntil([&] {
    const auto in = testing::coreControl(core, "sim_input", {{"sessionId", left.sessionId.toString()}});
    for (const auto& r : in["received"])
      if (r["msg"] == OJson{{"buttons", "left"}, {"type", ""}, {"x", std::to_string(expectX)},
                            {"y", std::to_string(expectY)}}
                           .dump())
        return true;
    return false;
  })) << testing::coreControl(core, "sim_input", {{"sessionId", left.sessionId.toString()}}).dump();
  input.onPointUpImage(at(there, 0));
}

TEST_F(TwoWindows, ATouchPanLeavesOneWindowAndContinuesInTheOther) {
  ASSERT_NO_FATAL_FAILURE(openSideBySide());

  FfiTouchSession touch(pageOf(1)->ffi());
  FFI& left = *pageOf(1)->ffi();
  CursorModel& cursor = *left.cursorModel;
  // A pan begins: the other windows' geometry is asked for on the loop's next turn.
  touch.trySetRemoteWindowCoords();
  clockOf(1).advance(std::chrono::milliseconds(0));
  ASSERT_TRUE(pumpUntil([&] { return !cursor.remoteWindowCoords().empty() && cursor.windowFrame(); }));
  EXPECT_EQ(cursor.remoteWindowCoords()[0].relativeOffset, QPointF(1600, 0));

  const QPointF before = cursor.offset();
  // In the right window's canvas as the pan found it when it began.
  const CanvasCoords found = cursor.remoteWindowCoords()[0].canvas;
  testing::runFlow(*scopeOf(1), cursor.updatePan(QPointF(4, 0), QPointF(1600 + 300, 100), true));
  const double s = found.scale;
  const int expectX = int(1920 + (300 - found.x) / s), expectY = int((100 - found.y) / s);
  auto sent = [&] {
    const auto in = testing::coreControl(core, "sim_input", {{"sessionId", left.sessionId.toString()}});
    for (const auto& r : in["received"]) {
      const auto msg = OJson::parse(r["msg"].get<std::string>());
      if (msg.value("x", "") == std::to_string(expectX) && msg.value("y", "") == std::to_string(expectY)) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(sent)) << testing::coreControl(core, "sim_input", {{"sessionId", left.sessionId.toString()}});
  EXPECT_EQ(cursor.offset(), before);
  // The pan's end forgets the other windows.
  touch.clearRemoteWindowCoords();
  EXPECT_TRUE(cursor.remoteWindowCoords().empty());
  EXPECT_FALSE(cursor.windowFrame());
}

TEST_F(TwoWindows, RelativeModeLocksThePointerInARealWindow) {
  auto& manager = main->get<CorvidexMultiWindowManager>();
  std::string peer = kPeer;
  testing::runFlow(*main, manager.newRemoteDesktop(peer));
  ASSERT_TRUE(pumpUntil([&] { return ready(1); }));
  setFrame(1, QRectF(100, 50, 1600, 1000));
  FFI& session = *pageOf(1)->ffi();
  InputModel& input = *session.inputModel;
  input.updateImageWidgetSize({1200, 800});
  auto log = [&] { return testing::coreControl(core, "sim_input", {{"sessionId", session.sessionId.toString()}}); };
  auto texts = [&] {
    std::vector<std::string> out;
    const auto in = log();
    for (const auto& r : in["received"]) out.push_back(r["msg"]);
    return out;
  };

  // Switched off while the window's frame is still being read: the late completion does not switch it on.
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  input.setRelativeMouseMode(false);
  windowCallsLand(1);  // the frame read has come back
  EXPECT_FALSE(input.relativeMouseMode());
  for (const auto& t : texts()) EXPECT_EQ(t.find(R"("relative_mouse_mode":"1")"), std::string::npos) << t;

  // On, the first move over the image engages the lock: the centre is known and the pointer confined.
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(pumpUntil([&] { return input.relativeMouseMode(); }));
  input.enterOrLeave(true);
  PointerEvent e;
  e.position = QPointF(300, 300);
  e.localPosition = QPointF(290, 260);
  input.onPointHoverImage(e);
  ASSERT_TRUE(pumpUntil([&] { return input.relativeMouse().clipApplied(); }));
  ASSERT_TRUE(input.relativeMouse().screenCenter());
  EXPECT_GT(core.calls("main_clip_cursor"), 0);
  EXPECT_GT(core.calls("main_set_cursor_position"), 0);
  // The recentre's echo is skipped; motion from there goes out as deltas.
  e.localPosition += QPointF(1, 1);
  input.onPointHoverImage(e);
  e.localPosition += QPointF(6, -2);
  e.position += QPointF(6, -2);
  input.onPointHoverImage(e);
  clockOf(1).advance(std::chrono::milliseconds(16));
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& t : texts())
      if (t == R"({"type":"move_relative","x":"6","y":"-2"})") return true;
    return false;
  })) << log().dump();
  // Leaving the image frees the pointer; the mode stays on.
  input.enterOrLeave(false);
  EXPECT_FALSE(input.relativeMouse().clipApplied());
  EXPECT_TRUE(input.relativeMouseMode());
}

}  // namespace
}  // namespace zr
