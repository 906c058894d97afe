// The popup menu's placement and the kit entries, through their widgets.
#include "foundation/async/async.h"
#include "testing/flows.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "testing/pump.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

// One row of the placement table. The position holds the distances from the left, top, right and
// bottom edges of the 800 by 600 window, while the expected rectangle is x, y, width and height.
struct PlaceCase {
  const char* name;
  RelativeRect position;
  QSize menu;
  bool rtl;
  QRect expected;
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, KeepsItsSideAndStaysInsideTheWindow) {
  const auto& c = GetParam();
  EXPECT_EQ(placePopupMenu(QRect(0, 0, 800, 600), QMargins(), c.position, c.menu, c.rtl), c.expected);
}

// Worked out against the 800 by 600 overlay: 700 + 150 passes 800, so x becomes 650; right to
// left, x is 800 - 200 - 150 = 450; 560 + 80 passes 600, so y becomes 520; a height of 900 is cut
// to 600, which leaves y = 0 as the one place that fits.
INSTANTIATE_TEST_SUITE_P(
    Menus, Place,
    ::testing::Values(
        PlaceCase{"FitsLeftEdgeAtPosition", {600, 100, 200, 500}, {150, 80}, false, {600, 100, 150, 80}},
        PlaceCase{"NearTheRightEdgeShiftsJustEnough", {700, 100, 100, 500}, {150, 80}, false, {650, 100, 150, 80}},
        PlaceCase{"RightToLeftEndsAtThePosition", {300, 100, 200, 500}, {150, 80}, true, {450, 100, 150, 80}},
        PlaceCase{"NearTheBottomMovesUp", {10, 560, 790, 40}, {150, 80}, false, {10, 520, 150, 80}},
        PlaceCase{"TallerThanTheWindowIsAsTall", {10, 50, 790, 550}, {150, 900}, false, {10, 0, 150, 600}}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives a test a shown 800 by 600 root widget tied to a window scope with a manual clock. The root
// is declared after the scope, so it is destroyed first, while the scope object still exists.
class Menu : public ::testing::Test {
protected:
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  QWidget root;
  Menu() {
    auto c = std::make_unique<ManualClock>();
    // The raw pointer is taken before the move, because the scope owns the clock from the next
    // line on.
    clock = c.get();
    scope = std::make_unique<WindowScope>(0, std::move(c));
    root.resize(800, 600);
    scope->setRootWidget(&root);
    root.show();
  }
  ~Menu() override {
    // The scope is closed and pending deletions are run while the root is still alive, so routes
    // that wait in deleteLater do not carry over into the next test.
    scope->close();
    testing::flushDeletes();
  }
  static QWidget* text(const QString& t) { return new QLabel(t); }
  std::shared_ptr<MenuEntryButton> button(const QString& label, std::function<void()> proc) {
    auto b = std::make_shared<MenuEntryButton>();
    // The label is captured by value, because the builder runs later, when the menu is built,
    // after this function has returned.
    b->childBuilder = [label](const TextStyle&) { return text(label); };
    b->proc = std::move(proc);
    return b;
  }
  MenuRoute* route() { return openMenuRoute(&root); }
  // Starts showMenu as a flow and pumps until its route can be found, so the caller may use
  // route() at once. The default point (100, 100) becomes the distances 100, 100, 700 and 500. The
  // returned flow is done once the menu has closed.
  auto open(std::vector<std::shared_ptr<MenuEntryBase>> entries, QPoint at = QPoint(100, 100)) {
    auto items = buildMenu(entries, &root, MenuConfig());
    RelativeRect where = RelativeRect::fromPoint(at, root.size());
    std::optional<double> elevation = 8;
    auto out = testing::startFlow(*scope, showMenu(&root, where, items, elevation));
    EXPECT_TRUE(testing::pumpUntil([&] { return route() != nullptr; }));
    return out;
  }
  // The entry's own button inside the i-th item.
  QWidget* entryButton(int i) { return route()->menu()->items()[i]->findChild<QWidget*>("menuEntryButton"); }
  // A null point stands for the widget's centre, so QPoint(0, 0) cannot be used to click the top
  // left corner.
  void click(QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    QCoreApplication::processEvents();
  }
};

TEST_F(Menu, OpensAtItsPlaceAsWideAsItsWidestEntryAndAnOutsideClickClosesIt) {
  auto out = open({button("Short", {}), std::make_shared<MenuEntryDivider>(), button("A much longer entry text", {})});
  MenuRoute* r = route();
  EXPECT_EQ(r->geometry().topLeft(), root.mapToGlobal(QPoint(100, 100)));
  int widest = 0;
  for (auto& item : r->menu()->items()) widest = std::max(widest, item->sizeHint().width());
  // The hint includes the menu's own frame, so its margins are taken off before the comparison
  // with the widest entry.
  EXPECT_EQ(r->menu()->sizeHint().width() - r->menu()->contentsMargins().left() - r->menu()->contentsMargins().right(),
            widest);
  // The default MenuConfig asks for a dividerHeight of 3, and the divider has to pass it on as its
  // entry height.
  EXPECT_EQ(r->menu()->items()[1]->entryHeight(), 3);
  // An entry's text keeps clear of the menu's edges.
  auto* label = r->menu()->items()[0]->findChild<QLabel*>();
  ASSERT_TRUE(label);
  const int left = label->mapTo(r->menu(), QPoint(0, 0)).x();
  EXPECT_GE(left, 8);
  EXPECT_GE(r->menu()->width() - (left + label->width()), 8);
  r->hide();  // what the toolkit does on a click outside a popup
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
  // The outer optional says that the flow finished with a result, the inner one that the result is
  // no chosen value.
  EXPECT_EQ(out->value, std::optional<std::optional<QVariant>>(std::optional<QVariant>()));
}

TEST_F(Menu, AnItemRunsItsTapThenClosesWithItsValue) {
  std::vector<std::string> order;
  PopupMenuItem::Options o;
  o.value = QVariant(7);
  o.onTap = [&] { order.push_back("tap"); };
  auto* item = new PopupMenuItem(text("Seven"), o);
  std::vector<PopupMenuEntry*> items{item};
  // A default position has four zero distances, which places the menu in the window's top left
  // corner. The empty elevation lets the menu take its default.
  RelativeRect where;
  std::optional<double> elevation;
  auto out = testing::startFlow(*scope, showMenu(&root, where, items, elevation));
  ASSERT_TRUE(testing::pumpUntil([&] { return route() != nullptr; }));
  click(item);
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(order, std::vector<std::string>{"tap"});
  // The value 7 set in the options comes back through the route's closed signal as the result of
  // showMenu.
  EXPECT_EQ(out->value->value().toInt(), 7);
}

TEST_F(Menu, AButtonEntryRunsOnlyItsOwnActionAndClosesOnlyWhenAsked) {
  std::vector<std::string> order;
  auto stay = button("Stay", [&] { order.push_back("stay"); });
  auto leave = button("Leave", [&] { order.push_back("leave"); });
  leave->dismissOnClicked = true;
  leave->dismissCallback = [&] { order.push_back("dismissed"); };
  auto out = open({stay, leave});
  click(entryButton(0));
  EXPECT_EQ(order, std::vector<std::string>{"stay"});
  EXPECT_NE(route(), nullptr);
  click(entryButton(1));
  // The dismiss callback comes before the action: the menu is closed first, and the entry's own
  // work runs after that.
  EXPECT_EQ(order, (std::vector<std::string>{"stay", "dismissed", "leave"}));
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
}

TEST_F(Menu, ADisabledButtonIsGreyRunsNothingAndItsPressClosesTheMenu) {
  int runs = 0;
  auto b = button("Off", [&] { ++runs; });
  b->enabled = std::make_shared<Observable<bool>>(false);
  auto out = open({b});
  auto* label = route()->menu()->findChild<QLabel*>();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::gray));
  // Enabled again while open: the normal style and the action come back.
  b->enabled->set(true);
  // The labels are looked up again on each pass, so the check does not depend on the first label
  // surviving the change of the enabled state.
  ASSERT_TRUE(testing::pumpUntil([&] {
    for (auto* l : route()->menu()->findChildren<QLabel*>())
      if (l->palette().color(QPalette::WindowText) != QColor(Qt::gray)) return true;
    return false;
  }));
  click(entryButton(0));
  EXPECT_EQ(runs, 1);
  b->enabled->set(false);
  QWidget* item = route()->menu()->items()[0];
  click(item);  // lands on the item, past the entry's own button
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
}

TEST_F(Menu, WithNoRouteToCloseADismissingEntryRunsItsActionAlone) {
  std::vector<std::string> order;
  auto b = button("Plain", [&] { order.push_back("proc"); });
  b->dismissOnClicked = true;
  b->dismissCallback = [&] { order.push_back("dismissed"); };
  // The menu sits straight in the root with no MenuRoute above it, so a search for a route finds
  // none. It lives on the stack although it gets a parent: it is destroyed at the end of the test,
  // before the root, and so leaves the root's children in time.
  PopupMenu menu(b->build(&root, MenuConfig()));
  menu.setParent(&root);
  menu.show();
  click(menu.items()[0]->findChild<QWidget*>("menuEntryButton"));
  // Without a route the dismiss callback is skipped as well, not just the closing.
  EXPECT_EQ(order, std::vector<std::string>{"proc"});
}

TEST_F(Menu, ASwitchShowsWhatItsGetterReportsAfterTheSetter) {
  bool stored = false;
  bool refuse = true;
  int reads = 0;
  // Holds the setter back so that the time between the click and the end of the setter can be
  // checked. It stays completed afterwards, so the second click's setter passes the await without
  // another release.
  SharedCompleter<void> release(*scope);
  auto getter = [&]() -> QCoro::Task<bool> {
    ++reads;
    co_return stored;
  };
  auto setter = [&](bool v) -> QCoro::Task<> {
    co_await release.future();
    if (!refuse) stored = v;
  };
  auto sw = std::make_shared<MenuEntrySwitch>(*scope, "Option", getter, setter);
  auto out = open({sw});
  auto* check = route()->menu()->findChild<QCheckBox*>("switchCheck");
  ASSERT_NE(check, nullptr);
  click(entryButton(0), QPoint(5, 10));
  EXPECT_FALSE(check->isChecked());  // not before the setter has finished
  // Counting starts here because the constructor has already started a read of its own, and that
  // one must not be taken for the read after the setter.
  const int before = reads;
  release.complete();
  // The switch reads its state back once the setter has finished.
  ASSERT_TRUE(testing::pumpUntil([&] { return reads == before + 1; }));
  EXPECT_FALSE(check->isChecked());  // refused: the old state
  EXPECT_FALSE(sw->curOption().value());
  refuse = false;
  click(entryButton(0), QPoint(5, 10));
  ASSERT_TRUE(testing::pumpUntil([&] { return check->isChecked(); }));
  EXPECT_NE(route(), nullptr);  // stays open without dismissOnClicked
}

TEST_F(Menu, ADismissingCheckBoxClosesTheMenuBeforeItsSetterFinishes) {
  SharedCompleter<void> release(*scope);
  bool set = false;
  auto sw = std::make_shared<MenuEntrySwitchSync>(*scope, "Sync", false, [&](bool v) -> QCoro::Task<> {
    co_await release.future();
    set = v;
  });
  sw->dismissOnClicked = true;
  auto out = open({sw});
  click(route()->menu()->findChild<QCheckBox*>("switchCheck"));
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
  // The flow is done while the setter still waits on the completer, which proves that closing does
  // not depend on the setter.
  EXPECT_FALSE(set);
  release.complete();
  // Waiting for the flag also keeps the locals that the setter refers to alive until it has
  // written to them.
  ASSERT_TRUE(testing::pumpUntil([&] { return set; }));
  EXPECT_TRUE(sw->curOption().value());
}

TEST_F(Menu, AMenuButtonWithoutAnActionIsFadedAndIgnoresThePointer) {
  auto* icon = new QLabel("i");
  MenuButton off(icon, Qt::white, Qt::blue);
  off.show();
  EXPECT_FALSE(off.isEnabled());
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // The enter event is sent by hand, so the result does not depend on where the real pointer is.
  // The same event is sent to the second button below, where it does switch the highlight on.
  QCoreApplication::sendEvent(&off, &enter);
  EXPECT_FALSE(off.hovered());
  ASSERT_NE(icon->graphicsEffect(), nullptr);
  int presses = 0;
  MenuButton on(
      new QLabel("j"), Qt::white, Qt::blue, [&] { ++presses; }, "Tip");
  on.show();
  QCoreApplication::sendEvent(&on, &enter);
  EXPECT_TRUE(on.hovered());
  click(&on);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(on.toolTip(), "Tip");
}

}  // namespace
}  // namespace zr
