/*
 * Boots the host with a chosen settings.json and gives tests a running settings page.
 * writeSettings() puts the result of build() on disk and signals the core; services() adds the
 * session, account and settings parts to the base fixture's; SetUp() then steps the front clock
 * past the start-up. A test overrides build() to choose its settings.
 */
#pragma once
// The main window on the settings pages, started from a settings file written before start,
// with the start-up's flows settled on a manual clock.

#include "bridge/corvidex.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/default_services.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "home/settings/settings_page.h"
#include "peers/peer_models.h"
#include "session/remote_session.h"
#include "testing/server_model_fixture.h"
#include "testing/core_control.h"
#include "testing/host_fixture.h"
#include "testing/pump.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace zr::testing {

class SettingsWindows : public HostWindows {
protected:
  ManualClock* clock = nullptr;

  WindowServices services() override {
    WindowServices s = HostWindows::services();
    installSessionServices(s);
    withServerModel(s);
    withAudioInput(s);
    s.registerWindows = [](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      registerLeastSessionCalls(registry, kSessionWindowKinds);
    };
    s.makeAccountModels = makePeerModels;
    s.mainPage = [](WindowScope& scope) {
      auto pages = std::make_shared<HomePages>();
      installSettingsPages(*pages);
      scope.locator().put(pages);
      return buildMainPage(scope);
    };
    return s;
  }
  // The build the main window starts with.
  virtual nlohmann::json build() { return nlohmann::json::object(); }

  void writeSettings(const nlohmann::json& settings) {
    const QString path = QDir(configDir()).filePath("settings.json");
    // An empty object means no settings file at all, not a file holding "{}".
    if (settings.empty()) {
      QFile::remove(path);
    } else {
      // The file closes at the end of this block, so the text is written out before
      // "config_changed" is sent. A failed open returns at the assert and skips that message.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(settings.dump()));
    }
    coreControl(core, "config_changed");
  }
  QString configDir() { return QString::fromStdString(coreControl(core, "config_dir")); }
  void beforeStart() override { writeSettings(build()); }
  void SetUp() override {
    HostWindows::SetUp();
    // A fatal assert in the base SetUp() returns only from that function, so its failure has to be
    // checked here.
    if (HasFatalFailure()) return;
    clock = clocks->front();
    ASSERT_TRUE(pumpUntil([&] {
      return main->rootWidget()->findChild<DesktopHomePage*>() != nullptr &&
             QGuiApplication::applicationState() == Qt::ApplicationActive;
    }));
    // The start-up's last flow waits for a timer of its own.
    const int64_t activated = clock->nowMs();
    // Settled means no live flow, or a single one whose timer is 120 ms away: activated at 1000,
    // it is due at 1120, which the advance below reaches.
    ASSERT_TRUE(pumpUntil([&] {
      return main->guard()->liveFlows() == 0 ||
             (main->guard()->liveFlows() == 1 && clock->hasTimerDueAt(activated + 120));
    }));
    clock->advance(std::chrono::milliseconds(120));
    ASSERT_TRUE(idle());
  }
  void TearDown() override {
    // Removes the file before the base tears down, so this test's settings do not reach the next
    // one.
    writeSettings(nlohmann::json::object());
    HostWindows::TearDown();
  }
  Corvidex& bind() { return main->get<PlatformFFI>().bind(); }
};

}  // namespace zr::testing
