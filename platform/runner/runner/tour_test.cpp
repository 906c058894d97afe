// The README's five-minute tour, as a new user takes it on a fresh configuration: the product
// started without arguments, a peer's ID typed into the main window, the toolbar's Control menu,
// a peer behind a password, a file sent through the file-transfer window and the session ended.
// Everything goes through the X display by clicks and keys at the places the tour names, on the
// layout a fresh configuration has.
#include "test_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cvx::testing::TestProcess;
using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Tour : public cvx::testing::ProductOnDisplay {
protected:
  Tour() : ProductOnDisplay("zr-tour-") {}

  std::filesystem::path config() const { return home / "config"; }

  void start() {
    runner = std::make_unique<TestProcess>(
        std::vector<std::string>{ZR_TEST_RUNNER},
        std::vector<std::string>{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb",
                                 "QT_LOGGING_RULES=zr.session.debug=true;zr.transfer.debug=true", "QT_MESSAGE_PATTERN=%{category}|%{message}",
                                 "HOME=" + home.string(), "ZANTORREMOTE_CONFIG_DIR=" + config().string(),
                                 "ZANTORREMOTE_RENDEZVOUS_DIR=" + (home / "rendezvous").string(),
                                 "XDG_RUNTIME_DIR=" + home.string()});
  }
  bool saw(const std::string& line, int times = 1) { return runner->waitFor(line, kLimit, times); }
  std::string output() { return runner->output().substr(0, 20000); }

  // The newest visible window whose title matches, once it is there. A search that meets a window
  // going away (a menu closing) fails as a whole, so it is asked again.
  std::string window(const std::string& title) {
    std::string last;
    eventually([&] {
      std::istringstream ids(display.xdotool({"search", "--onlyvisible", "--name", title}));
      for (std::string id; ids >> id;) last = id;
      return !last.empty();
    });
    return last;
  }
  Geometry geometry(const std::string& id) {
    Geometry g;
    std::istringstream lines(display.xdotool({"getwindowgeometry", "--shell", id}));
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }
  // A click at x, y of the window's inside, with the window brought to the front first, as a user
  // who clicks into a window behind another does.
  void click(const std::string& id, int x, int y, const std::string& repeat = "1") {
    display.xdotool({"windowraise", id});
    const Geometry g = geometry(id);
    display.xdotool({"mousemove", std::to_string(g.x + x), std::to_string(g.y + y)});
    display.xdotool({"click", "--repeat", repeat, "--delay", "80", "1"});
  }
  void type(const std::string& text) { display.xdotool({"type", "--delay", "20", text}); }
  void key(const std::string& name) { display.xdotool({"key", name}); }
  int visibleWindows() {
    // Menus are windows without a title: every mapped window counts.
    std::istringstream ids(display.xdotool({"search", "--onlyvisible", "--class", ""}));
    int n = 0;
    for (std::string id; ids >> id;) ++n;
    return n;
  }
  // Whether `pred` holds within `limit`, asked every 50 ms: the windows are another process's.
  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = kLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }

};

TEST_F(Tour, TheReadmesFiveMinuteTourWorksOnAFreshConfiguration) {
  // 1. Start.
  start();
  const std::string main = window("^ZantorRemote$");
  ASSERT_FALSE(main.empty()) << output();
  // 2. The ID typed into "Enter Remote ID" and Enter open the session; its first image comes. The
  // page is built after the window's first paint: until it is there, what is typed goes nowhere,
  // and the user types again.
  ASSERT_TRUE(eventually([&] {
    click(main, 400, 115);
    key("ctrl+a");
    type("111111111");
    key("Return");
    return runner->waitFor("zr.session|msgbox connecting", 5s);
  })) << output();
  ASSERT_TRUE(saw("zr.session|msgbox success")) << output();
  const std::string session = window("^111111111 - Remote Desktop - ZantorRemote$");
  ASSERT_FALSE(session.empty()) << output();

  // 3. The toolbar's lightning button opens the Control menu, a window of its own.
  const Geometry s = geometry(session);
  // The toolbar comes a moment after the first image: a click before it is there opens nothing,
  // and the user clicks again.
  const int before = visibleWindows();
  EXPECT_TRUE(eventually([&] {
    click(session, s.width / 2 - 31, 52);
    return eventually([&] { return visibleWindows() > before; }, 2s);
  })) << "no Control menu";
  // Escape closes it; the next clicks and keys go to the windows again.
  EXPECT_TRUE(eventually([&] {
    key("Escape");
    return eventually([&] { return visibleWindows() <= before; }, 1s);
  })) << "the Control menu stays open";

  // 4. A peer with a password, typed into the same field: asked, answered, connected.
  const int connected = runner->count("zr.session|msgbox success");
  click(main, 400, 115);
  key("ctrl+a");
  type("444444444");
  key("Return");
  ASSERT_TRUE(saw("zr.session|msgbox input-password")) << output();
  // The prompt stands in the middle of the session window, its field under its text.
  const std::string prompt = window("^444444444 - Remote Desktop - ZantorRemote$");
  ASSERT_FALSE(prompt.empty()) << output();
  // Typed before the prompt is on screen, the password goes nowhere and the prompt comes back
  // (after the wrong-password box, whose Enter is Retry): the user types it again.
  ASSERT_TRUE(eventually([&] {
    const int wrong = runner->count("zr.session|msgbox re-input-password");
    click(prompt, s.width / 2, s.height / 2 + 32);
    key("ctrl+a");
    type("open-sesame");
    key("Return");
    if (runner->waitFor("zr.session|msgbox success", 5s, connected + 1)) return true;
    if (runner->count("zr.session|msgbox re-input-password") > wrong) key("Return");
    return false;
  })) << output();

  // 5. A file on this computer's side, sent from the file-transfer window into the peer's folder.
  const auto documents = config() / "sandbox" / "local" / "C" / "Users" / "user" / "Documents";
  std::filesystem::create_directories(documents);
  std::ofstream(documents / "hello.txt") << "hello\n";
  // The tour's other way in: the link handed to the running product from a second terminal.
  TestProcess link({ZR_TEST_RUNNER, "zantorremote://file-transfer/111111111"},
                   {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "HOME=" + home.string(),
                    "ZANTORREMOTE_CONFIG_DIR=" + config().string(),
                    "ZANTORREMOTE_RENDEZVOUS_DIR=" + (home / "rendezvous").string(), "XDG_RUNTIME_DIR=" + home.string()});
  EXPECT_EQ(link.waitExit(), 0);
  const std::string transfer = window("^111111111 - File Transfer - ZantorRemote$");
  ASSERT_FALSE(transfer.empty()) << output();
  // Documents is the second row of "Local Computer"; hello.txt then is its only row.
  ASSERT_TRUE(saw("zr.transfer|")) << output();
  click(transfer, 70, 230, "2");
  click(transfer, 70, 200);
  click(transfer, 447, 138);  // Send
  const auto sent = config() / "sandbox" / "peers" / "111111111" / "C" / "Users" / "alice" / "hello.txt";
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(sent) && std::filesystem::file_size(sent) == 6; }))
      << sent;

  // 6. The toolbar's red cross, the last of the seven buttons of a one-display peer's toolbar, ends
  // the session of the tab it stands on: the window goes back to the other tab.
  ASSERT_EQ(display.xdotool({"getwindowname", prompt}), "444444444 - Remote Desktop - ZantorRemote\n");
  click(prompt, s.width / 2 + 107, 52);
  EXPECT_TRUE(eventually([&] {
    return display.xdotool({"getwindowname", prompt}) == "111111111 - Remote Desktop - ZantorRemote\n";
  })) << display.xdotool({"getwindowname", prompt});
}

}  // namespace
