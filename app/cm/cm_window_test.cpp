// The connection manager's window as the product starts it (its own role, over the real
// stand-in core): a theme switch made in the main window reaches it and repaints it.
#include "cm/connection_card.h"
#include "cm/connection_list.h"
#include "cm/server_page.h"
#include "bridge/corvidex.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/theme/my_theme.h"
#include "session/remote_session.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "testing/top_level.h"

#include <QImage>

#include <gtest/gtest.h>

namespace zr {
namespace {

class CmWindow : public ::testing::Test, public testing::CoreScope {
protected:
  void SetUp() override {
    core.reset();
    // Connections an earlier test left in the core: the page waits for the next one.
    for (const auto& c : nlohmann::json::parse(testing::await(bind().cmGetClientsState())))
      testing::await(bind().cmCloseConnection(c.value("id", 0)));
    closeScope();
  }
  void TearDown() override { testing::deleteTopLevelWidgets(); }
  WindowScope* start() {
    WindowServices services = defaultWindowServices();
    installSessionServices(services);
    // As the product does: the connection manager's global session keeps the connections.
    services.makeGlobalSession = [make = services.makeGlobalSession](WindowScope& w) {
      if (w.desktopType == DesktopType::cm) installConnectionList(w);
      return make(w);
    };
    services.serverPage = [](WindowScope& w) { return buildServerPage(w); };
    services.makeClock = []() -> std::unique_ptr<Clock> { return std::make_unique<ManualClock>(); };
    WindowScope* window = appMain({"--cm"}, std::move(services));
    EXPECT_NE(window, nullptr);
    return window;
  }
};

// What a switch draws, read from the pixels of the page the window shows.
TEST_F(CmWindow, ASwitchOfTheThemeInTheMainWindowRepaintsIt) {
  WindowScope* cm = start();
  ASSERT_TRUE(cm);
  QWidget* page = nullptr;
  ASSERT_TRUE(testing::pumpUntil([&] {
    QWidget* root = cm->rootWidget();
    page = root ? root->findChild<QWidget*>("desktopServerPage") : nullptr;
    return page && root->isVisible() && page->isVisible();
  }));
  QWidget* root = cm->rootWidget();
  Corvidex& bind = cm->get<PlatformFFI>().bind();
  ASSERT_FALSE(page->findChild<ConnectionCard*>());
  const auto drawn = [&] {
    const QImage image = root->grab().toImage();
    return image.pixelColor(page->mapTo(root, QPoint(2, page->height() - 3))).rgb();
  };
  for (const char* mode : {"dark", "light", "dark"}) {
    const ThemeData& theme = std::string(mode) == "dark" ? MyTheme::darkTheme() : MyTheme::lightTheme();
    const QRgb expected = theme.palette.color(QPalette::Window).rgb();
    // What the main window tells the core on a switch; the core tells the other windows.
    testing::await(bind.mainChangeTheme(mode));
    EXPECT_TRUE(testing::pumpUntil([&] { return drawn() == expected; }))
        << mode << ": drawn " << QColor(drawn()).name().toStdString() << ", not "
        << QColor(expected).name().toStdString();
  }
}

}  // namespace
}  // namespace zr
