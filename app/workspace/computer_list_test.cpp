// The computer table: its order and tie-breaks, the heading cycle and its reset, both layouts,
// the Windows badge, the status cell and the double-click that acts only when the caller allows.
#include "workspace/computer_list.h"

#include "testing/pump.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;

// Extra fields are assigned after the defaults, so a test can also override id or names. pcName is
// built from the id, which makes PC name order follow id order.
Json computer(const char* id, const char* name, Json extra = Json::object()) {
  Json d = {{"id", id}, {"siteName", name}, {"pcName", std::string("PC-") + id}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

// The sort returns indexes into the device array, not records; turning them into ids keeps the
// expected lists readable.
std::vector<std::string> ids(const Json& devices, const std::vector<std::size_t>& order) {
  std::vector<std::string> out;
  for (std::size_t i : order) out.push_back(devices[i]["id"].get<std::string>());
  return out;
}

TEST(ComputerOrder, DefaultIsNewestFirstThenNameThenId) {
  // Record b counts as 300, its larger time, and leads. Records a, c and d tie at 100: both betas
  // come before zeta, and c precedes d by id although d stands first in the array. For e, -5 and a
  // string both count as 0, so e, f and g tie and fall back to never, none, zero.
  const Json devices = Json::array({
      computer("a", "zeta", {{"enrolledAt", 100}}),
      computer("b", "Alpha", {{"enrolledAt", 50}, {"lastConnectedAt", 300}}),
      computer("d", "beta", {{"enrolledAt", 100}}),
      computer("c", "Beta", {{"enrolledAt", 100}}),
      computer("e", "never", {{"enrolledAt", -5}, {"lastConnectedAt", "yesterday"}}),
      computer("f", "none"),
      computer("g", "zero", {{"enrolledAt", 0}}),
  });
  // Equal recency by name with case ignored, equal names by id; no usable time sorts last.
  EXPECT_EQ(ids(devices, sortedComputers(devices, {}, std::nullopt, false)),
            (std::vector<std::string>{"b", "c", "d", "a", "e", "f", "g"}));
}

TEST(ComputerOrder, KeysAndDescendingReverseTheTieBreaksToo) {
  const Json devices = Json::array({
      computer("2", "same", {{"groupName", "Warehouse"}}),
      computer("1", "Same", {{"groupName", "front"}}),
      computer("3", "other"),
  });
  struct Case {
    std::optional<std::string> key;
    bool descending;
    std::vector<std::string> expected;
  };
  // "same" and "Same" tie, so id 1 precedes 2 going up. Descending turns the finished order
  // around, ties included, which puts 2 before 1.
  const Case cases[] = {
      {"siteName", false, {"3", "1", "2"}},
      {"siteName", true, {"2", "1", "3"}},
      {"groupName", false, {"3", "1", "2"}},  // absent is empty, lower-cased "front" before "warehouse"
      {"pcName", true, {"3", "2", "1"}},
  };
  // The failure message dereferences the key, so each case in this table must have one.
  for (const auto& c : cases)
    EXPECT_EQ(ids(devices, sortedComputers(devices, {}, c.key, c.descending)), c.expected)
        << *c.key << " " << c.descending;
}

TEST(ComputerOrder, StatusSortsByItsText) {
  // The records stand in reverse of the expected order, Offline, Online, Paused, Updating. The
  // first is both paused and queued for an update, and the update wins.
  const Json devices = Json::array({
      computer("u", "u", {{"hostUpdate", {{"phase", "queued"}}}, {"paused", true}}),
      computer("p", "p", {{"paused", true}}),
      computer("on", "on", {{"online", true}}),
      computer("off", "off"),
  });
  auto online = [](const Json& d) { return d.value("online", false); };
  EXPECT_EQ(ids(devices, sortedComputers(devices, online, "status", false)),
            (std::vector<std::string>{"off", "on", "p", "u"}));
  EXPECT_EQ(computerStatus(devices[0], false), "Updating");
  // A null hostUpdate counts as no update, the same as an absent one.
  EXPECT_EQ(computerStatus(computer("n", "n", {{"hostUpdate", nullptr}}), true), "Online");
}

TEST(WindowsIcon, BadgeAndLabel) {
  struct Case {
    std::optional<QString> version;
    QString badge;
    int width;
    QString label;
  };
  // Width follows the badge's character count: 13 for "7", 17 for "11", 21 for "8.1". A full build
  // string such as "10.0.19045" is not shortened to "10"; it gets no badge and the same label as a
  // missing version.
  const Case cases[] = {
      {"8.1", "8.1", 21, "Windows 8.1"},
      {"7", "7", 13, "Windows 7"},
      {"11", "11", 17, "Windows 11"},
      {"server", "", 0, "Windows Server"},
      {"10.0.19045", "", 0, QString::fromUtf8("Windows \u2014 version not yet reported")},
      {std::nullopt, "", 0, QString::fromUtf8("Windows \u2014 version not yet reported")},
  };
  for (const auto& c : cases) {
    ZantorRemoteWindowsIcon icon(c.version);
    EXPECT_EQ(icon.badge(), c.badge);
    EXPECT_EQ(icon.badgeWidth(), c.width);
    EXPECT_EQ(icon.toolTip(), c.label);
    EXPECT_EQ(icon.findChild<QWidget*>("windows-version-badge") != nullptr, !c.badge.isEmpty());
  }
}

// Shows a list of three records whose callbacks read the fixture's fields, so a test can change
// what is allowed after the rows are drawn.
class List : public ::testing::Test {
protected:
  int connected = 0;
  bool allowConnect = true;
  // Declared after the counter and the flag its callbacks use, so it is destroyed before them.
  std::unique_ptr<ZantorRemoteComputerList> list;
  // Newest first gives 2, 3, 1 while names ascending give 3, 2, 1, so the two orders can't be
  // mistaken for each other. The padded, capitalised platform of record 1 must still get the
  // Windows mark.
  Json devices = Json::array({
      computer("1", "Reception", {{"enrolledAt", 10}, {"platform", " Windows "}, {"windowsVersion", "11"}}),
      computer("2", "Build", {{"enrolledAt", 30}, {"platform", "linux"}, {"online", true}}),
      computer("3", "Archive", {{"enrolledAt", 20}, {"paused", true}, {"hostUpdate", {{"phase", "queued"}}}}),
  });

  void SetUp() override {
    ZantorRemoteComputerList::Options o;
    o.isOnline = [](const Json& d) { return d.value("online", false); };
    o.connectionAction = [this](const Json& d) -> ZantorRemoteComputerList::Action {
      // An empty action means the double-click does nothing. Record 3 is refused whatever the flag
      // says.
      if (!allowConnect || d["id"] == "3") return {};
      return [this] { ++connected; };
    };
    list = std::make_unique<ZantorRemoteComputerList>(std::move(o));
    list->resize(900, 400);
    list->show();
    list->setDevices(devices, "Nothing here", true, 0);
  }
  // Cell names repeat in each row, so the row is found first by its id. A missing row or cell
  // gives null.
  QWidget* cell(const char* id, const char* name) {
    QWidget* row = list->findChild<QWidget*>(QString("computer-") + id);
    return row ? row->findChild<QWidget*>(name) : nullptr;
  }
  void doubleClick(QWidget* w) {
    // Sent straight to the cell, without the press and release that come before a real
    // double-click. sendEvent doesn't take ownership, so the event can live on the stack.
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  QPushButton* heading(const char* key) { return list->findChild<QPushButton*>(QString("sort-") + key); }
};

TEST_F(List, HeadingsCycleAndTheCallerResetsThem) {
  EXPECT_EQ(list->shownIds(), (QStringList{"2", "3", "1"}));
  // The tooltip tells what the next click will do, not the current order.
  EXPECT_EQ(heading("siteName")->toolTip(), QString::fromUtf8("Sort Name A\u2013Z"));
  heading("siteName")->click();
  EXPECT_EQ(list->shownIds(), (QStringList{"3", "2", "1"}));
  EXPECT_EQ(heading("siteName")->toolTip(), QString::fromUtf8("Sort Name Z\u2013A"));
  heading("siteName")->click();
  EXPECT_EQ(list->shownIds(), (QStringList{"1", "2", "3"}));
  // A third click goes back to ascending; clicking alone doesn't return to newest first.
  heading("siteName")->click();
  EXPECT_EQ(list->shownIds(), (QStringList{"3", "2", "1"}));
  // New records keep the sort; a new reset value drops it.
  list->setDevices(devices, "Nothing here", true, 0);
  EXPECT_EQ(list->sortKey(), "siteName");
  list->setDevices(devices, "Nothing here", true, 1);
  EXPECT_FALSE(list->sortKey());
  EXPECT_EQ(list->shownIds(), (QStringList{"2", "3", "1"}));
}

TEST_F(List, RowsTakeTwoLinesBelowSixHundredTwenty) {
  // 620 itself is still wide. From the starting 900, each width crosses the limit, so every step
  // has to switch the layout.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{619, 84}, {620, 50}, {400, 84}, {900, 50}}) {
    list->resize(width, 400);
    QApplication::processEvents();
    EXPECT_EQ(list->narrow(), height == 84) << width;
    EXPECT_EQ(list->findChild<QWidget*>("computer-1")->height(), height) << width;
  }
  // Without groups, both the cell and its heading are absent rather than hidden.
  list->setDevices(devices, "Nothing here", false, 0);
  EXPECT_FALSE(cell("1", "computer-group"));
  EXPECT_FALSE(heading("groupName"));
}

TEST_F(List, CellsShowStatusMarkAndGroup) {
  EXPECT_EQ(cell("3", "computer-status")->toolTip(), "Updating");
  EXPECT_EQ(cell("2", "computer-status")->toolTip(), "Online");
  EXPECT_EQ(cell("1", "computer-group")->toolTip(), QString::fromUtf8("\u2014"));
  EXPECT_TRUE(list->findChild<QWidget*>("computer-1")->findChild<QWidget*>("windows-version-badge"));
}

TEST_F(List, ADoubleClickActsOnlyWhenTheCallerGivesAnAction) {
  EXPECT_EQ(cell("3", "computer-name")->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(cell("2", "computer-name")->cursor().shape(), Qt::PointingHandCursor);
  doubleClick(cell("3", "computer-name"));
  doubleClick(cell("2", "computer-pc-name"));
  // The action may run after the event has returned, so the count is awaited.
  ASSERT_TRUE(testing::pumpUntil([&] { return connected == 1; }));
  // Asked again at the click: what was allowed when drawn may not be now.
  allowConnect = false;
  doubleClick(cell("2", "computer-name"));
  // Allowed again before events are pumped: if the list asked for the action later than the click
  // itself, the refused click would count too.
  allowConnect = true;
  doubleClick(cell("1", "computer-name"));
  ASSERT_TRUE(testing::pumpUntil([&] { return connected == 2; }));
  // Lets a late action from the refused click arrive before the final count; without this, the
  // last check could pass too early.
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_EQ(connected, 2);
}

TEST_F(List, NoRowsShowTheMessageWithoutAScrollBar) {
  list->setDevices(Json::array(), "Nothing here", true, 0);
  auto* empty = list->findChild<QLabel*>("computer-list-empty");
  // isVisible is true only if the ancestors are shown too, so this relies on SetUp showing the
  // list.
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "Nothing here");
  EXPECT_FALSE(list->scrollArea()->isVisible());
}

}  // namespace
}  // namespace zr
