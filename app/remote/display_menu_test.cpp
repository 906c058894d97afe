// The Display menu over the real core stand-in: its sections in order and their
// conditions (view style, connection type, privacy state), the scroll style with
// its band slider following the image overflow, and the reveal of the custom zoom.
#include "foundation/options/options.h"
#include "remote/custom_scale.h"
#include "remote/display_menu.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_state.h"
#include "session/adapters/session_shortcut_actions.h"
#include "session/render/canvas_model.h"
#include "testing/core_control.h"
#include "testing/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::coreControl;
using testing::pumpUntil;
using J = nlohmann::json;
using Labels = std::vector<std::string>;

void click(QWidget* w) {
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QCoreApplication::processEvents();
}

std::string joined(const Labels& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "] ";
  return out;
}

class DisplayMenuTest : public testing::SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    if (!scope->locator().isRegistered<Options>()) {
      auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
      scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
    }
  }
  void TearDown() override {
    delete button;
    for (const auto& peer : registered) scope->locator().remove<FFI>(peer);
    for (const auto& [peer, key] : written) await(bind().mainSetPeerOption(peer, key, ""));
    SessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect(const std::string& peer, StartArgs args = {}) {
    FFI& ffi = startSession(peer, args);
    waitConnected(ffi);
    // The menu finds its session as the page registers it.
    scope->locator().put(sessions.back(), peer);
    registered.push_back(peer);
    return sessions.back();
  }
  std::string putPeer(const std::string& like, const std::string& id, const std::function<void(J&)>& edit) {
    J peer;
    for (const auto& p : coreControl(core, "sim_peers"))
      if (p.value("id", "") == like) peer = p;
    peer["id"] = id;
    edit(peer);
    coreControl(core, "sim_peer_put", peer);
    return id;
  }
  // The Display Settings button of `ffi`, its menu open.
  toolbar::ToolbarMenu* open(FFI& ffi) {
    if (!button) {
      state = std::make_unique<ToolbarState>(*scope);
      button = DisplayMenu::build(std::make_shared<DisplayMenu>(ffi.id, ffi, *state, std::function<void(bool)>()), root);
      button->show();
    }
    if (!button->menu()) click(button);
    return button->menu();
  }
  // What the menu shows: "-" a divider, "name" an embedded control, a label with "*" when
  // checked and "(off)" when it does not act.
  static Labels labels(toolbar::ToolbarMenu* menu) {
    Labels out;
    if (!menu) return out;
    for (QWidget* w : menu->items()) {
      if (!w->isVisibleTo(menu)) continue;
      if (w->objectName() == "toolbarMenuDivider") {
        out.push_back("-");
      } else if (w->objectName() == "toolbarMenuWidget") {
        auto kids = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        out.push_back(kids.empty() ? "?" : kids.front()->objectName().toStdString());
      } else {
        out.push_back(w->property("text").toString().toStdString() + (w->property("checked").toBool() ? "*" : "") +
                      (w->property("itemEnabled").toBool() ? "" : "(off)"));
      }
    }
    return out;
  }
  static QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) {
    if (!menu) return nullptr;
    for (QWidget* w : menu->items())
      if (w->isVisibleTo(menu) && w->property("text").toString().toStdString() == text) return w;
    return nullptr;
  }
  // Until the menu shows `expected` exactly.
  ::testing::AssertionResult shows(toolbar::ToolbarMenu* menu, const Labels& expected) {
    Labels got;
    if (pumpUntil([&] { return (got = labels(menu)) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shown: " << joined(got) << "\nwanted: " << joined(expected);
  }
  void setViewStyle(FFI& ffi, const std::string& style) {
    written.emplace_back(ffi.id, "view_style");
    await(bind().sessionSetViewStyle(ffi.sessionId, style));
  }

  toolbar::IconSubmenuButton* button = nullptr;
  std::unique_ptr<ToolbarState> state;
  std::vector<std::string> registered;
  std::vector<std::pair<std::string, std::string>> written;
};

const Labels kToggles{"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"};

Labels concat(std::initializer_list<Labels> parts) {
  Labels out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(DisplayMenuTest, TheSectionsComeInOrderAndTheScrollStyleOnlyWithoutAdaptiveScaling) {
  auto ffi = connect(testing::kWindowsPeer);
  // The peer's virtual display driver is known once its platform additions arrived.
  ASSERT_TRUE(pumpUntil([&] { return showVirtualDisplayMenu(*ffi); }));
  setViewStyle(*ffi, "adaptive");
  EXPECT_TRUE(shows(open(*ffi), concat({{"Scale original", "Scale adaptive*", "Scale custom", "-", "Image Quality",
                                         "Codec", "Resolution", "Virtual display", "-", "Show remote cursor",
                                         "Follow remote cursor", "Follow remote window focus", "Zoom cursor", "-"},
                                        kToggles, {"Privacy mode"}})));
  // Original brings the scroll styles at the next build; while the image fits they show the choice and do not act.
  ffi->canvasModel->imageOverflow.set(false);
  setViewStyle(*ffi, "original");
  open(*ffi)->rebuild();
  const Labels head{"Scale original*", "Scale adaptive", "Scale custom", "-"};
  const Labels tail = concat({{"-", "Image Quality", "Codec", "Resolution", "Virtual display", "-",
                               "Show remote cursor", "Follow remote cursor", "Follow remote window focus", "-"},
                              kToggles, {"Privacy mode"}});
  EXPECT_TRUE(shows(open(*ffi), concat({head, {"ScrollAuto*(off)", "Scrollbar(off)", "ScrollEdge(off)"}, tail})));
  // An image that grows past the view makes them act in the open menu.
  ffi->canvasModel->imageOverflow.set(true);
  EXPECT_TRUE(shows(open(*ffi), concat({head, {"ScrollAuto*", "Scrollbar", "ScrollEdge"}, tail})));
}

}  // namespace
}  // namespace zr
