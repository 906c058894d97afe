// The session toolbar's frame over a simulated peer: where it opens from the
// stored options, how a drag re-docks it, and when it folds by itself.
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/refresh_wrapper.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "remote/monitor_menu.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_state.h"
#include "testing/core_control.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::pumpTicking;
using testing::pumpUntil;

// Gives each test a live session and a 1000 by 600 page to lay the toolbar out in. `bar` is what
// drag() and the checks work on. TearDown deletes whatever it still points to, so a test that
// deletes its toolbar itself has to set `bar` to null or replace it.
class ToolbarFrame : public testing::RemoteSessionWindow {
protected:
  void SetUp() override {
    RemoteSessionWindow::SetUp();
    // Earlier tests may have left the peer's toolbar folded or hidden.
    for (const char* key : {"collapse_toolbar", "hide-toolbar"})
      await(bind().mainSetPeerOption(testing::kWindowsPeer, key, ""));
    page = new QWidget(root);
    page->resize(1000, 600);
    page->show();
  }
  void TearDown() override {
    // Goes before the page, which is an ancestor of the bar: deleting the page first would destroy
    // the bar with it and leave `bar` dangling for this delete. Null is fine here, since deleting
    // a null pointer does nothing.
    delete bar;
    for (const char* key : {"remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x", "collapse_toolbar",
                            "hide-toolbar"})
      await(bind().mainSetPeerOption(testing::kWindowsPeer, key, ""));
    for (const char* key : {"allow-multi-edge-toolbar-dock", "remote-menubar-drag-left", "remote-menubar-drag-right",
                            "remoteMenubarState"})
      await(bind().mainSetLocalOption(key, ""));
    delete page;
    RemoteSessionWindow::TearDown();
  }
  // Registers the session under its id in the window's locator once it is connected, as the
  // toolbar looks its session up there. The caller shares ownership with `sessions`.
  std::shared_ptr<FFI> connect() {
    FFI& ffi = startSession(testing::kWindowsPeer);
    waitConnected(ffi);
    scope->locator().put(sessions.back(), ffi.id);
    return sessions.back();
  }
  // An advance of zero moves the manual clock by nothing, so waiting with it does not eat into a
  // delay that a test measures to the millisecond.
  void tick() { clock->advance(std::chrono::milliseconds(0)); }
  // The toolbar shows once its dock and its state are known.
  RemoteToolbar* open(FFI& ffi, ToolbarState& state) {
    // The bar hands its pointer callback to the first function and withdraws it through the
    // second. Keeping it in `enterOrLeave` lets a test play the image view: calling it with true
    // stands for the pointer entering the image, with false for leaving it.
    bar = new RemoteToolbar(
        ffi.id, ffi, state, [this](int, RemoteToolbar::EnterOrLeaveImage cb) { enterOrLeave = std::move(cb); },
        [this](int) { enterOrLeave = nullptr; }, {}, page);
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a
    // function that returns the bar.
    EXPECT_TRUE(pumpTicking([this] { tick(); }, [&] { return bar->dockKnown() && state.initialized() && bar->isVisible(); }));
    return bar;
  }
  std::string peerOption(const char* key) { return await(bind().mainGetPeerOption(testing::kWindowsPeer, key)); }
  void setPeerOption(const char* key, const std::string& v) {
    await(bind().mainSetPeerOption(testing::kWindowsPeer, key, v));
  }
  void setLocal(const char* key, const std::string& v) { await(bind().mainSetLocalOption(key, v)); }
  // A drag of the grip from its centre to `to` (page coordinates), in small steps.
  void drag(QPointF to) {
    QWidget* grip = bar->handle()->grip();
    const QPoint from = grip->rect().center();
    QTest::mousePress(grip, Qt::LeftButton, {}, from);
    const QPointF start = QPointF(grip->mapTo(page, from));
    for (int i = 1; i <= 10; ++i) {
      // Ten equal steps on a straight line: from x = 500 to x = 5 the first lands on 450.5 and the
      // tenth on the target itself.
      const QPointF at = start + (to - start) * (i / 10.0);
      // Mapped anew for each step, so the position is right wherever the grip is now. A move names
      // no button as its cause but the left one as held, which is how Qt reports a move during a
      // drag.
      QMouseEvent move(QEvent::MouseMove, QPointF(grip->mapFrom(page, at.toPoint())), grip->mapToGlobal(at.toPoint()),
                       Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(grip, &move);
    }
    EXPECT_TRUE(bar->dragging());
    EXPECT_TRUE(bar->dragPreview() && bar->dragPreview()->isVisible());
    EXPECT_TRUE(bar->handle()->ghosted()) << "the real handle stays, unpainted, while the drag runs";
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(grip->mapFrom(page, to.toPoint())),
                        grip->mapToGlobal(to.toPoint()), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(grip, &release);
  }

  QWidget* page = nullptr;
  RemoteToolbar* bar = nullptr;
  RemoteToolbar::EnterOrLeaveImage enterOrLeave;
};

// One row of stored options and the place they must lead to. The options are raw text as the core
// stores them; an empty text stands for an option that is not set.
struct OpenCase {
  const char* name;
  const char* multi;
  const char* edge;
  const char* frac;
  const char* dragX;
  const char* left;
  const char* right;
  ToolbarEdge expectedEdge;
  double expectedFraction;
};

TEST_F(ToolbarFrame, OpensWhereTheStoredOptionsSay) {
  // Some rows traced: top only with a drag position of 0.9 and bounds 0.2 to 0.8 opens at 0.8, the
  // nearer bound. Docking on any edge with the edge `top` and no saved fraction takes the drag
  // position 0.3, while `bottom` gives the centre, 0.5, as the drag position counts for the top
  // edge.
  const OpenCase cases[] = {
      {"top only ignores the saved fraction without a drag position", "", "left", "0.9", "", "", "", ToolbarEdge::top, 0.5},
      {"top only takes the drag position", "", "left", "0.9", "0.3", "", "", ToolbarEdge::top, 0.3},
      {"any edge takes the saved edge and fraction", "Y", "left", "0.9", "0.3", "", "", ToolbarEdge::left, 0.9},
      {"any edge on top falls back to the drag position", "Y", "top", "", "0.3", "", "", ToolbarEdge::top, 0.3},
      {"any edge elsewhere opens centred", "Y", "bottom", "", "0.3", "", "", ToolbarEdge::bottom, 0.5},
      {"bounds hold on the top edge", "", "", "", "0.9", "0.2", "0.8", ToolbarEdge::top, 0.8},
      {"bounds do not hold on the sides", "Y", "right", "0.95", "", "0.2", "0.8", ToolbarEdge::right, 0.95},
      {"an unreadable fraction is the centre", "Y", "bottom", "abc", "", "", "", ToolbarEdge::bottom, 0.5},
      {"an unknown edge is the top", "Y", "middle", "0.1", "", "", "", ToolbarEdge::top, 0.1},
  };
  auto ffi = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLocal("allow-multi-edge-toolbar-dock", c.multi);
    setLocal("remote-menubar-drag-left", c.left);
    setLocal("remote-menubar-drag-right", c.right);
    setPeerOption("remote-menubar-edge", c.edge);
    setPeerOption("remote-menubar-frac", c.frac);
    setPeerOption("remote-menubar-drag-x", c.dragX);
    // A new window's cache knows nothing yet: each case starts from the options.
    scope->locator().remove<ToolbarDockingCache>();
    ToolbarState state(*scope);
    open(*ffi, state);
    EXPECT_EQ(bar->edge(), c.expectedEdge);
    EXPECT_DOUBLE_EQ(bar->fraction(), c.expectedFraction);
    const QPointF corner = toolbarOffsetForEdge(c.expectedEdge, c.expectedFraction, QSizeF(page->size()),
                                                QSizeF(bar->size()));
    EXPECT_EQ(bar->pos(), corner.toPoint()) << "placed by its edge and fraction";
    if (!*c.multi) {
      // Top only writes its place back, so that the peer's options say where it is.
      EXPECT_TRUE(pumpUntil([&] { return peerOption("remote-menubar-edge") == "top"; }));
      // Compares an optional with a number, so a text that does not parse gives an empty optional
      // and fails instead of passing as some default.
      EXPECT_EQ(parseToolbarFraction(peerOption("remote-menubar-frac")), c.expectedFraction);
    }
    delete bar;
    bar = nullptr;
  }
  // An unreadable bound is written back as the full range.
  EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-left"), "0.0");
  EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-right"), "1.0");
}

TEST_F(ToolbarFrame, ADragToTheLeftEdgeDocksThereAndAReopenedToolbarReturnsThere) {
  setLocal("allow-multi-edge-toolbar-dock", "Y");
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  ASSERT_EQ(bar->edge(), ToolbarEdge::top);
  // 5 px from the left side and half way down the 600 px page, so the left edge is the nearest by
  // far.
  drag(QPointF(5, 300));
  EXPECT_FALSE(bar->dragging());
  EXPECT_EQ(bar->edge(), ToolbarEdge::left);
  EXPECT_FALSE(bar->handle()->ghosted());
  EXPECT_FALSE(bar->dragPreview()->isVisible());
  EXPECT_EQ(bar->pos().x(), 0);
  EXPECT_GT(bar->height(), bar->width()) << "upright on a side " << state.collapse() << " block "
                                         << bar->block()->width() << "x" << bar->block()->height() << " handle "
                                         << bar->handle()->width() << "x" << bar->handle()->height() << " hint "
                                         << bar->sizeHint().width() << "x" << bar->sizeHint().height();
  ASSERT_TRUE(pumpUntil([&] { return peerOption("remote-menubar-edge") == "left"; }));
  // -1 lies outside the range of a fraction, so a text that does not parse cannot match the bar's.
  const double stored = parseToolbarFraction(peerOption("remote-menubar-frac")).value_or(-1);
  EXPECT_DOUBLE_EQ(stored, bar->fraction());
  EXPECT_EQ(peerOption("remote-menubar-drag-x"), "") << "the top-only position is not touched";

  // A re-created toolbar shows in place at once, from the window's cache.
  delete bar;
  // Built without callbacks and checked without pumping: the dock must be known when the
  // constructor returns, with no wait for the peer's options.
  bar = new RemoteToolbar(ffi->id, *ffi, state, {}, {}, {}, page);
  EXPECT_TRUE(bar->dockKnown());
  EXPECT_EQ(bar->edge(), ToolbarEdge::left);
  // A new window (a restart) reads it from the peer's options.
  delete bar;
  bar = nullptr;
  // The cache lives in the window's locator; without it the next bar has to read the stored
  // options, which is what a restart comes down to.
  scope->locator().remove<ToolbarDockingCache>();
  ToolbarState fresh(*scope);
  open(*ffi, fresh);
  EXPECT_EQ(bar->edge(), ToolbarEdge::left);
  EXPECT_DOUBLE_EQ(bar->fraction(), stored);
}

TEST_F(ToolbarFrame, AnOpenToolbarFollowsTheDockingOptionWhenTheWindowRebuilds) {
  // The page sits in the window's rebuildable root, as a session window's does.
  auto* wrapper = new RefreshWrapper([] { return nullptr; }, "test", root);
  wrapper->resize(page->size());
  page->setParent(wrapper);
  wrapper->show();
  // setParent hides a widget, so the page has to be shown again after it moved into the wrapper.
  page->show();
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  // Settings allow docking on any edge; the window is told to rebuild.
  setLocal("allow-multi-edge-toolbar-dock", "Y");
  wrapper->rebuild();
  // Tells by this session's cache entry when the open toolbar has taken in the new option; no
  // entry counts as not yet. A drag started sooner could still follow the top-only rule.
  auto anyEdge = [&] {
    const auto entry = ToolbarDockingCache::of(*scope).find(ffi->sessionId.toString());
    return entry && entry->multiEdgeEnabled;
  };
  ASSERT_TRUE(pumpTicking([this] { tick(); }, anyEdge));
  EXPECT_EQ(bar->edge(), ToolbarEdge::top) << "the top-only toolbar stays where it is";
  drag(QPointF(5, 300));
  EXPECT_EQ(bar->edge(), ToolbarEdge::left) << "it docks on a side now";
  // And back: without the option it returns to the top.
  setLocal("allow-multi-edge-toolbar-dock", "");
  wrapper->rebuild();
  ASSERT_TRUE(pumpTicking([this] { tick(); }, [&] { return bar->edge() == ToolbarEdge::top; }));
  delete bar;
  bar = nullptr;
  // The page leaves the wrapper before the wrapper is deleted, because a widget deletes its
  // children and TearDown still has to delete the page itself.
  page->setParent(root);
  delete wrapper;
}

TEST_F(ToolbarFrame, TopOnlyDragSlidesAlongTheTopAndStoresTheDragPosition) {
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  drag(QPointF(5, 500));
  EXPECT_EQ(bar->edge(), ToolbarEdge::top) << "without docking on any edge only the top";
  EXPECT_LT(bar->fraction(), 0.5);
  ASSERT_TRUE(pumpUntil([&] { return !peerOption("remote-menubar-drag-x").empty(); }));
  EXPECT_EQ(peerOption("remote-menubar-edge"), "top");
  EXPECT_EQ(peerOption("remote-menubar-frac"), peerOption("remote-menubar-drag-x"));
  EXPECT_DOUBLE_EQ(parseToolbarFraction(peerOption("remote-menubar-drag-x")).value_or(-1), bar->fraction());
}

TEST_F(ToolbarFrame, FoldsFiveSecondsAfterThePointerEnteredTheImageUnlessPinnedOrGone) {
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  ASSERT_TRUE(enterOrLeave);
  enterOrLeave(true);
  // 4999 ms and then 1 ms more pin the delay to exactly 5000 ms: still open just before it, folded
  // at it.
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(state.collapse());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(state.collapse()) << "folded 5 s after the last trigger";
  EXPECT_FALSE(bar->block()->isVisible());
  EXPECT_TRUE(bar->handle()->isVisible());
  EXPECT_FALSE(await(bind().sessionGetToggleOption(ffi->sessionId, "collapse_toolbar")).value_or(false))
      << "folding by itself stores nothing";

  // The fold button unfolds it and stores that; leaving the image keeps it open.
  QTest::mouseClick(bar->handle()->foldButton(), Qt::LeftButton);
  EXPECT_FALSE(state.collapse());
  enterOrLeave(true);
  // Leaves 3 s into the delay and waits 5 s more. At 8 s after entering, a timer that had kept
  // running would have folded the bar.
  clock->advance(std::chrono::milliseconds(3000));
  enterOrLeave(false);
  clock->advance(std::chrono::milliseconds(5000));
  EXPECT_FALSE(state.collapse()) << "the pointer left the image";

  // Pinned, resting on the image never folds it.
  QTest::mouseClick(bar->pinButton(), Qt::LeftButton);
  ASSERT_TRUE(state.pin());
  EXPECT_EQ(bar->pinButton()->toolTip(), "Unpin Toolbar");
  enterOrLeave(true);
  clock->advance(std::chrono::milliseconds(10000));
  EXPECT_FALSE(state.collapse());
  // The pin is stored by a task that runs on its own, and a new ToolbarState reads the option in
  // its constructor, so the write has to arrive before the next line.
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("remoteMenubarState") == R"({"pin":true})"; }));
  EXPECT_TRUE(ToolbarState(*scope).pin()) << "a toolbar opened later starts pinned";
}

TEST_F(ToolbarFrame, HideShowsNothingNotEvenTheHandleUntilSwitchedBack) {
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  // The flag flips before the core answers, so the bar must be gone without any pumping; the
  // stored option follows later and is waited for.
  state.switchHide(ffi->sessionId);
  EXPECT_FALSE(bar->isVisible()) << "not even the handle";
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetToggleOption(ffi->sessionId, "hide-toolbar")) == true; }));
  state.switchHide(ffi->sessionId);
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(ToolbarFrame, AFoldOrHideTheCoreRefusesLeavesTheToolbarAsItWas) {
  // Copies the simulated Windows peer under a new id and makes the copy refuse both toggles, which
  // leaves the peer that other tests use as it is.
  nlohmann::json peer;
  for (const auto& p : testing::coreControl(core, "sim_peers"))
    if (p.value("id", "") == testing::kWindowsPeer) peer = p;
  peer["id"] = "444444038";
  peer["refuse_toggles"] = {"collapse_toolbar", "hide-toolbar"};
  testing::coreControl(core, "sim_peer_put", peer);
  FFI& ffi = startSession("444444038");
  waitConnected(ffi);
  ToolbarState state(*scope);
  state.switchCollapse(ffi.sessionId);
  EXPECT_TRUE(state.collapse()) << "shown at once";
  EXPECT_TRUE(pumpUntil([&] { return !state.collapse(); })) << "and back when the write failed";
  state.switchHide(ffi.sessionId);
  EXPECT_TRUE(pumpUntil([&] { return !state.hide(); }));
  EXPECT_FALSE(await(bind().sessionGetToggleOption(ffi.sessionId, "collapse_toolbar")).value_or(false));
}

TEST_F(ToolbarFrame, APhonesToolbarGainsMobileActionsWhenItsInformationArrives) {
  struct Case {
    const char* peer;
    bool phone;
  };
  for (const Case& c : {Case{"131313131", true}, Case{testing::kWindowsPeer, false}}) {
    SCOPED_TRACE(c.peer);
    // Built before anything is known of the peer, as the page builds it.
    FFI& ffi = startSession(c.peer);
    ToolbarState state(*scope);
    auto* early = new RemoteToolbar(ffi.id, ffi, state, {}, {}, {}, page);
    ASSERT_FALSE(ffi.pi().isSet());
    EXPECT_EQ(early->mobileActions()->button(), nullptr);
    waitConnected(ffi);
    // The peer's model tells of its information once the whole of it is applied.
    if (c.phone) {
      EXPECT_TRUE(pumpUntil([&] { return early->mobileActions()->button() != nullptr; }));
    }
    // For the Windows peer there is no button to wait for. Its absence means something only once
    // the pending work is done, as until then the button might just be late.
    ASSERT_TRUE(idle());
    EXPECT_EQ(early->mobileActions()->button() != nullptr, c.phone);
    if (c.phone) {
      auto* button = early->mobileActions()->button();
      EXPECT_EQ(button->property("tooltipKey").toString(), "Mobile Actions");
      const bool before = ffi.dialogManager().mobileActionsOverlayVisible();
      QTest::mouseClick(button, Qt::LeftButton);
      EXPECT_EQ(ffi.dialogManager().mobileActionsOverlayVisible(), !before);
    }
    delete early;
  }
}

TEST_F(ToolbarFrame, TheHandleFollowsFullScreenAndTheEdge) {
  auto ffi = connect();
  ToolbarState state(*scope);
  open(*ffi, state);
  auto* h = bar->handle();
  EXPECT_EQ(h->fullscreenButton()->toolTip(), "Fullscreen");
  EXPECT_FALSE(h->minimizeButton()->isVisible());
  EXPECT_EQ(h->foldButton()->toolTip(), "Hide Toolbar");
  // These checks run if the window has a StateGlobal and are skipped otherwise. Setting the
  // observable updates the handle at once, so no pumping is needed.
  if (auto g = scope->locator().tryFind<StateGlobal>()) {
    g->fullscreen.set(true);
    EXPECT_EQ(h->fullscreenButton()->toolTip(), "Exit Fullscreen");
    EXPECT_TRUE(h->minimizeButton()->isVisible());
    g->fullscreen.set(false);
    EXPECT_FALSE(h->minimizeButton()->isVisible());
  }
  // The handle sits below the block on the top edge.
  EXPECT_GT(h->y(), bar->block()->y());
}

}  // namespace
}  // namespace zr
