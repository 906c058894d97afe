// The tab records' selection and removal rules, and the close confirmation.
#include "dialogs/tabs/close_confirm.h"
#include "testing/dialog_fixture.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "foundation/options/options.h"
#include "foundation/theme/refresh_wrapper.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zr {
namespace {

// Both callbacks write into one list, so a test can check the order between them as well as their
// arguments.
class Tabs : public ::testing::Test, protected testing::CoreScope {
protected:
  std::shared_ptr<DesktopTabController> controller;
  std::vector<std::string> events;  // "selected:X", "removed:i:X" in order

  Tabs() {
    auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
    // Options is built from the client info stored just above, so that one has to go in first.
    scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
    // The stand-in's stores live on disk across tests.
    testing::await(bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, ""));
    controller = std::make_shared<DesktopTabController>(*scope, DesktopTabType::remoteScreen);
    controller->onSelected = [this](const std::string& k) { events.push_back("selected:" + k); };
    controller->onRemoved = [this](int i, const std::string& k) {
      events.push_back("removed:" + std::to_string(i) + ":" + k);
    };
  }
  ~Tabs() override {
    // The controller holds a reference to the scope and a child scope of its own, so it has to go
    // before the scope closes.
    controller.reset();
    closeScope();
  }

  // Returns a guarded pointer that turns null once the page is deleted, which lets a test tell a
  // dropped page from a kept one.
  QPointer<QWidget> addTab(const std::string& key) {
    TabInfo t;
    t.key = key;
    t.label = QString::fromStdString(key);
    t.page = new QWidget;
    t.page->setObjectName(QString::fromStdString(key));
    QPointer<QWidget> page = t.page;
    controller->add(std::move(t));
    return page;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& t : controller->state().tabs) out.push_back(t.key);
    return out;
  }
  Corvidex& bind() { return scope->get<PlatformFFI>().bind(); }
};

// Adding B moves the selection to 1; offering A again moves it back to 0 without a third record.
TEST_F(Tabs, AddingAnExistingKeySelectsItAndKeepsItsPageWithoutOnSelected) {
  auto first = addTab("A");
  addTab("B");
  EXPECT_EQ(controller->state().selected, 1);
  TabInfo again;
  again.key = "A";
  again.page = new QWidget;
  QPointer<QWidget> offered = again.page;
  controller->add(std::move(again));
  EXPECT_EQ(keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(controller->state().selected, 0);
  EXPECT_EQ(controller->widget("A"), first.data());
  EXPECT_TRUE(events.empty());
  // The offered page is released with deleteLater, so it is gone only once the pending deletions
  // have run.
  testing::flushDeletes();
  EXPECT_TRUE(offered.isNull());
  EXPECT_FALSE(first.isNull());
}

// One row of the removal table: the selected index and the closed key go in, the selected index
// after the removal and the key found there come out.
struct RemovalCase {
  const char* name;
  int selected;
  std::string closed;
  int newSelected;
  std::string newKey;
};

class Removal : public Tabs, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(Removal, MovesTheSelectionByTheTable) {
  const auto& c = GetParam();
  // Adding runs no selection callback here, and the jump below asks for none, so the two events
  // counted later come from the removal alone.
  for (auto k : {"A", "B", "C", "D"}) addTab(k);
  controller->jumpTo(c.selected, false);
  // Goes by key, so the row need not name the index of the closed tab.
  controller->closeBy(c.closed);
  EXPECT_EQ(controller->state().selected, c.newSelected);
  // Checks the key too, since the same index can mean another tab once the list has shifted.
  EXPECT_EQ(controller->state().tabs[c.newSelected].key, c.newKey);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "selected:" + c.newKey);  // onSelected before onRemoved
  // Searching backwards from position 0 matches only at the start, so this is a prefix test; the
  // index and key in the event are left open.
  EXPECT_EQ(events[1].rfind("removed:", 0), 0u);
}

// All rows start from A, B, C, D. Closing D with C selected takes the last-tab rule, 2 - 1 = 1,
// which is B. Closing A or B with C selected also gives 1, but there C itself has moved to that
// place.
INSTANTIATE_TEST_SUITE_P(FourTabs, Removal,
                         ::testing::Values(RemovalCase{"SelectedClosedSelectsFirst", 2, "C", 0, "A"},
                                           RemovalCase{"LastClosedSelectsLeftOfSelection", 2, "D", 1, "B"},
                                           RemovalCase{"EarlierClosedKeepsSelection", 2, "B", 1, "C"},
                                           RemovalCase{"FirstClosedKeepsSelection", 2, "A", 1, "C"},
                                           RemovalCase{"SelectedLastClosedSelectsItsLeftNeighbour", 3, "D", 2, "C"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closes down to nothing in two steps: the first still has a neighbour to select, the second has
// none.
TEST_F(Tabs, ClosingTheOnlyTabLeavesSelectionZeroWithoutOnSelected) {
  addTab("A");
  auto page = addTab("B");
  controller->closeBy("B");
  // B was at index 1 and selected, so the jump goes to max(0, 1 - 1) = 0 and reports A before the
  // removal of B.
  EXPECT_EQ(events, (std::vector<std::string>{"selected:A", "removed:1:B"}));
  events.clear();
  controller->closeBy("A");
  EXPECT_EQ(controller->length(), 0);
  // The jump to 0 is still made on the empty list, but index 0 is not below length 0, so the
  // removal is the sole event.
  EXPECT_EQ(controller->state().selected, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"removed:0:A"}));
  testing::flushDeletes();
  EXPECT_TRUE(page.isNull());  // a closed tab's page goes with it
}

TEST_F(Tabs, NamesThatMatchNoTabChangeNothing) {
  // With no tabs the selected index 0 is not below the length 0, so closing the selection does
  // nothing.
  controller->closeBy();
  controller->remove(0);
  addTab("A");
  addTab("B");
  EXPECT_FALSE(controller->jumpToByKey("Z"));
  EXPECT_FALSE(controller->jumpTo(-1));
  controller->remove(5);
  controller->closeBy("Z");
  // Still 1 from adding B: a failed jump returns before it touches the selection, and a failed
  // removal before it touches the records.
  EXPECT_EQ(controller->state().selected, 1);
  EXPECT_EQ(controller->length(), 2);
  EXPECT_TRUE(events.empty());
  // An index past the end becomes the selection without a callback.
  EXPECT_TRUE(controller->jumpTo(7));
  // The stored index is not clamped to the two tabs that exist.
  EXPECT_EQ(controller->state().selected, 7);
  EXPECT_TRUE(events.empty());
}

TEST_F(Tabs, ClearEmptiesWithoutCallbacksAndKeepsTheSelection) {
  addTab("A");
  addTab("B");
  controller->clear();
  EXPECT_EQ(controller->length(), 0);
  // Adding B had set 1, and clearing leaves it there although no tab is left.
  EXPECT_EQ(controller->state().selected, 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(Tabs, ThePageShowsAHundredMillisecondsAfterTheSelectionAndTheLastWins) {
  QStackedWidget stack;
  controller->pageController().attach(&stack);
  // The stack gets its pages in the order of the tabs, so a tab index is also a page index.
  for (auto k : {"A", "B", "C"}) stack.addWidget(addTab(k));
  clock->advance(std::chrono::milliseconds(100));
  // The three adds posted their switches at the same clock time; they ran in order 0, 1, 2 and
  // left page 2 showing.
  EXPECT_EQ(stack.currentIndex(), 2);
  controller->jumpToByKey("A");
  controller->jumpToByKey("B");
  // Both jumps were made at the same time, so one millisecond before the delay is over neither has
  // reached the stack.
  clock->advance(std::chrono::milliseconds(99));
  EXPECT_EQ(stack.currentIndex(), 2);
  clock->advance(std::chrono::milliseconds(1));
  // The switch to A ran first and the one to B right after it, so B stays.
  EXPECT_EQ(stack.currentIndex(), 1);
  // Each removal moves the remaining pages down, so taking index 0 three times empties the stack.
  for (int i = 0; i < 3; ++i) stack.removeWidget(stack.widget(0));
}

TEST_F(Tabs, ABuildLimitedToIncomingRunsOnSelectedWhenAdding) {
  // The controller asks the core at each jump, so scripting the answer after it was built still
  // takes effect.
  core.script("is_incoming_only", {{"sync", true}});
  addTab("A");
  // The second add finds the key and only selects it, yet the callback runs again, because it is
  // tied to the jump and not to a new record.
  addTab("A");
  EXPECT_EQ(events, (std::vector<std::string>{"selected:A", "selected:A"}));
}

// Both a widget and a session page, as the controller stores pages as widgets and finds the
// session side by a dynamic cast.
class FakeSessionPage : public QWidget, public SessionTabPage {
public:
  FakeSessionPage(bool camera, int display) : camera_(camera), display_(display) {}
  bool isCameraPage() const override { return camera_; }
  std::optional<int> currentDisplay() const override { return display_; }

private:
  bool camera_;
  int display_;
};

// The key, the camera flag and the display must all match; the tab's own index then becomes the
// selection.
TEST_F(Tabs, JumpByKeyAndDisplayTakesTheFirstTabShowingThatDisplay) {
  for (int d : {0, 1}) {
    TabInfo t;
    t.key = d == 0 ? "P" : "P#1";
    t.page = new FakeSessionPage(false, d);
    controller->add(std::move(t));
  }
  TabInfo cam;
  cam.key = "Q";
  cam.page = new FakeSessionPage(true, 1);
  controller->add(std::move(cam));
  EXPECT_TRUE(controller->jumpToByKeyAndDisplay("P#1", 1));
  EXPECT_EQ(controller->state().selected, 1);
  // The tab P exists but shows display 0, so its key alone is not enough.
  EXPECT_FALSE(controller->jumpToByKeyAndDisplay("P", 1));
  EXPECT_FALSE(controller->jumpToByKeyAndDisplay("Q", 1));  // not a remote-desktop page
  EXPECT_TRUE(controller->jumpToByKeyAndDisplay("Q", 1, true));
  EXPECT_EQ(controller->state().selected, 2);
}

TEST_F(Tabs, TheTabLabelIsTheAliasOrTheIdWithItsHostName) {
  core.script("main_get_peer_option_sync", {{"sync", "Office"}});
  EXPECT_EQ(tablabelGetter(*scope, "123456789"), "Office");
  // Drops the scripted alias. The label is worked out anew at each call, so the next one falls
  // back to the id.
  core.reset();
  EXPECT_EQ(tablabelGetter(*scope, "123456789"), "123456789");
}

// The confirmation, driven through its dialog's buttons and keys.
class Confirm : public Tabs {
protected:
  QWidget root;
  Confirm() {
    // The window's root wrapper holds the overlay that dialogs go into.
    auto* layout = new QVBoxLayout(&root);
    // Has to be in place before a flow starts, because the dialog looks for its overlay under the
    // root.
    layout->addWidget(new RefreshWrapper([] { return new QWidget; }, "main", &root));
    root.resize(800, 600);
    scope->setRootWidget(&root);
    root.show();
  }
  // Null while no dialog is open; the tests use this to wait both for its coming and for its
  // going.
  QWidget* dialog() { return testing::topLayer(&root); }
};

TEST_F(Confirm, TheDialogAsksWithTheBoxTickedAndTheWarningTitle) {
  // Starts the flow without waiting for its end, since it stays suspended until the dialog is
  // answered.
  auto out = testing::startFlow(*scope, closeConfirmDialog(*scope));
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(testing::labelText(dialog(), "title"), "Warning");
  EXPECT_TRUE(dialog()->findChild<QCheckBox*>("confirmAgain")->isChecked());
  EXPECT_EQ(testing::buttonKeys(dialog()), (std::vector<std::string>{"Cancel", "OK"}));
  testing::button(dialog(), "Cancel")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
  EXPECT_EQ(out->value, false);
}

TEST_F(Confirm, KeysAndButtonsDecideWhatIsStored) {
  // One way to answer the dialog, with the result the flow should give and the text the option
  // should hold afterwards.
  struct Case {
    const char* name;
    bool clearBox;
    std::function<void(QWidget*)> answer;
    bool result;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"Escape cancels", false, [](QWidget* d) { testing::pressKey(d, Qt::Key_Escape); }, false, "before"},
      // The true form of an "enable-" key is the empty text.
      {"Enter submits", false, [](QWidget* d) { testing::pressKey(d, Qt::Key_Return); }, true, ""},
      {"OK with the box cleared", true, [](QWidget* d) { testing::button(d, "OK")->click(); }, true, "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeds a text that neither answer writes, so a cancel that stored anything would show.
    testing::await(bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, "before"));
    auto out = testing::startFlow(*scope, closeConfirmDialog(*scope));
    ASSERT_TRUE(testing::pumpUntil([&] { return dialog() != nullptr; }));
    // The box starts ticked, so a single click clears it.
    if (c.clearBox) dialog()->findChild<QCheckBox*>("confirmAgain")->click();
    c.answer(dialog());
    ASSERT_TRUE(testing::pumpUntil([&] { return out->done(); }));
    EXPECT_EQ(out->value, c.result);
    EXPECT_EQ(bind().mainGetLocalOption(kOptionEnableConfirmClosingTabs), c.stored);
    // The next round waits for a dialog to appear and would take this one for its own if it were
    // still there.
    ASSERT_TRUE(testing::pumpUntil([&] { return dialog() == nullptr; }));
  }
}

TEST_F(Confirm, ClosingSeveralTabsAsksOnlyWithTheOptionOnAndClearsOnYes) {
  addTab("A");
  EXPECT_TRUE(testing::runFlow(*scope, confirmClosingTabs(*scope, *controller)));  // one tab: no question
  EXPECT_EQ(dialog(), nullptr);
  addTab("B");
  // A registered dialog takes the place of the stand-in panel.
  int asked = 0;
  scope->locator().put(std::make_shared<CloseConfirmPresenter>(CloseConfirmPresenter{
      [&asked](WindowScope&, CloseConfirmTexts texts, bool checked) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        EXPECT_EQ(texts.text, "Disconnect all devices?");
        // Hands back the box's starting state, which is true while the option is on, so the answer
        // counts as a yes and keeps the question enabled.
        co_return checked;
      }}));
  EXPECT_TRUE(testing::runFlow(*scope, confirmClosingTabs(*scope, *controller)));
  EXPECT_EQ(asked, 1);
  // Confirming clears the controller as well as returning true.
  EXPECT_EQ(controller->length(), 0);
  // Once stored as off, two tabs close without asking.
  testing::await(bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, "N"));
  addTab("A");
  addTab("B");
  EXPECT_TRUE(testing::runFlow(*scope, confirmClosingTabs(*scope, *controller)));
  EXPECT_EQ(asked, 1);
  // Without a question the flow returns true but leaves the tabs in place, unlike the confirmed
  // path above.
  EXPECT_EQ(controller->length(), 2);
}

}  // namespace
}  // namespace zr
