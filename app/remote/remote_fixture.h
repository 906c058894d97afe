#pragma once
// What the remote window's tests share: a click as a user makes it, the labels of a
// menu, the shown dialog, a session window with the options the toolbar reads, a
// remote page on the window's manual clock, and the running remote-desktop windows.

#include "remote/connection_tab_page.h"
#include "remote/remote_page.h"
#include "remote/toolbar_buttons.h"
#include "testing/session_fixture.h"
#include "testing/session_windows_fixture.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr::testing {

using Labels = std::vector<std::string>;

// A left click in the middle of `w`, then the events it caused.
void click(QWidget* w);
// "[a] [b] ", for a failure message.
std::string joined(const Labels& v);
bool has(const Labels& v, const std::string& wanted);
// The top dialog layer shown in `root`, and the shown button of `key` in it.
QWidget* topDialog(QWidget* root);
QAbstractButton* keyed(QWidget* layer, const std::string& key);
// What `menu` shows: "-" a divider, "name" an embedded control, a label with "*" when
// checked and "(off)" when it does not act.
Labels menuLabels(toolbar::ToolbarMenu* menu);
// The item of `menu` labelled `text`; with `shownOnly` a shown one.
QWidget* menuItem(toolbar::ToolbarMenu* menu, const std::string& text, bool shownOnly = false);
// The menu of `button`, opened with a click unless it is open (one closed a moment ago goes first).
toolbar::ToolbarMenu* openMenuOf(toolbar::IconSubmenuButton* button);
// Pumps the loop until `done`, deleting what was let go and advancing every window's manual clock.
bool runWindows(const std::function<bool()>& done, int limitMs = 8000);

// A session window with the options in place; what a test stored for a peer and the
// sessions it registered are taken back after it.
class RemoteSessionWindow : public SessionWindow {
protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<FFI> connect(const std::string& peer, StartArgs args = {});
  // Connected and registered where the window's menus find the session.
  std::shared_ptr<FFI> connectRegistered(const std::string& peer, StartArgs args = {});
  // A simulated peer like `like`, changed by `edit`.
  std::string putPeer(const std::string& like, const std::string& id, const std::function<void(nlohmann::json&)>& edit);
  // What the simulated peer of the session received.
  nlohmann::json peerControl(FFI& ffi);

  std::vector<std::string> registered;
  std::vector<std::pair<std::string, std::string>> written;
};

// A window with one remote page over the core, its frames exported, on the window's clock.
class RemotePageWindow : public SessionWindow {
protected:
  void SetUp() override;
  void TearDown() override;
  // Pumps the loop and the window's clock together.
  bool run(const std::function<bool()>& done, int limitMs = 8000);
  RemotePageParams pageParams(const std::string& peer);

  std::unique_ptr<RemotePage> page;
};

// The running product's windows with the remote-desktop window registered.
class RemoteWindowsTest : public SessionWindowsTest {
protected:
  void registerWindows(WindowRegistry& registry) override;
  ConnectionTabPageState* tabsOf(int64_t id);
  RemotePage* pageOf(int64_t id, const std::string& peer);
  bool connected(int64_t id, const std::string& peer);
  bool run(const std::function<bool()>& done, int limitMs = 8000) { return runWindows(done, limitMs); }
  // The answer of window `window` to a call from the main window.
  nlohmann::ordered_json call(int64_t window, std::string method, std::optional<nlohmann::ordered_json> arg);
};

}  // namespace zr::testing
