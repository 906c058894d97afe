/*
 * Exercises the dialog manager against a test window: tags, results, stacking, focus, mask and
 * back handling, and the overlay a dialog lands on. Most tests show a dialog through `showPlain`
 * or a builder of their own, drive it with clicks and keys, then check the future, the registry
 * and the layer. Closing settles the future and hides the layer within the call, so those checks
 * need no event loop, while focus changes and deferred deletes are pumped first. The last part
 * covers the combo box and the stored visibility of the mobile actions bar.
 */
#include "dialogs/manager/back_interceptors.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "testing/dialog_fixture.h"
#include "testing/pump.h"
#include "testing/typing.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <memory>

namespace zr {
namespace {

using testing::DialogWindow;

// A plain dialog: one OK button closing with `result`, Enter and Escape as given.
struct Plain {
  bool submitted = false;
  bool cancelled = false;
};

// With the defaults the tag is automatic and neither the mask nor a back action closes the dialog.
CoreFuture<std::optional<int>> showPlain(OverlayDialogManager& m, std::optional<std::string> tag = {}, int result = 1,
                                         bool withSubmit = false, std::shared_ptr<Plain> seen = nullptr,
                                         bool clickMaskDismiss = false, bool backDismiss = false) {
  return m.show<int>(
      [&m, result, withSubmit, seen](DialogContext<int>& ctx) -> QWidget* {
        // The close function is copied into the handlers. It refers to the dialog weakly, so a
        // button that holds it does not keep its own dialog alive.
        auto close = ctx.close;
        auto* field = new QLineEdit;
        field->setObjectName("plainField");
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        l->addWidget(new QLabel("body"));
        l->addWidget(field);
        // Stays empty unless asked for, which leaves the dialog without a submit action.
        std::function<void()> submit;
        if (withSubmit)
          submit = [seen, close, result] {
            if (seen) seen->submitted = true;
            close(result);
          };
        return new CustomAlertDialog(m.scope(),
                                     {.content = content,
                                      .actions = {dialogButton(m.scope(), "OK", [close, result] { close(result); })},
                                      .onSubmit = submit});
      },
      clickMaskDismiss, backDismiss, tag);
}

class DialogManager : public ::testing::Test {
protected:
  DialogWindow w{false};
  // Bound to `w`, which must therefore be declared before it.
  OverlayDialogManager& m = w.manager();
};

// `showLoading` draws from the same counter as `show`, so the three calls get "0", "1" and "2",
// and the later dialogs stack on the earlier ones instead of replacing them.
TEST_F(DialogManager, AutomaticTagsCountShowsAndLoadingBoxesAlike) {
  auto a = showPlain(m);
  const std::string loading = m.showLoading("Connecting...");
  auto b = showPlain(m);
  EXPECT_EQ(m.tags(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(loading, "1");
  EXPECT_EQ(testing::visibleLayers(w.root()).size(), 3u);
}

TEST_F(DialogManager, CloseCompletesWithTheResultAndRemovesTheLayer) {
  auto f = showPlain(m, std::string("t"), 7);
  // Fetched before the click, because afterwards the tag finds nothing. The pointer stays valid
  // for the checks below, since the layer is only hidden until the event loop deletes it.
  QWidget* layer = m.layerOf("t");
  ASSERT_TRUE(layer);
  testing::button(layer, "OK")->click();
  ASSERT_TRUE(f.isReady());
  EXPECT_EQ(f.get(), std::optional<int>(7));
  EXPECT_FALSE(m.existing("t"));
  EXPECT_FALSE(layer->isVisible());
  EXPECT_FALSE(backInterceptors(w.scope()).contains("t"));
}

// The second show erases the first entry, clears its manager pointer and completes it with none.
// The old OK button still works, but its close finds no manager to unregister from and a result
// already set, so the new "t" and its back interceptor survive.
TEST_F(DialogManager, AReusedTagClosesTheEarlierDialogInsteadOfOrphaningIt) {
  auto first = showPlain(m, std::string("t"), 1);
  QWidget* firstLayer = m.layerOf("t");
  auto second = showPlain(m, std::string("t"), 2);
  QWidget* secondLayer = m.layerOf("t");
  // The earlier one no longer stays on screen where no dismissal reaches it.
  ASSERT_TRUE(first.isReady());
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_FALSE(firstLayer->isVisible());
  EXPECT_TRUE(m.existing("t"));
  // Two shows under one tag leave a single registration.
  EXPECT_EQ(m.tags().size(), 1u);
  // A late press of the first dialog's own button leaves the second registered.
  testing::button(firstLayer, "OK")->click();
  EXPECT_TRUE(m.existing("t"));
  EXPECT_TRUE(backInterceptors(w.scope()).contains("t"));
  m.dismissAll();
  ASSERT_TRUE(second.isReady());
  EXPECT_EQ(second.get(), std::nullopt);
  EXPECT_FALSE(secondLayer->isVisible());
  EXPECT_TRUE(testing::visibleLayers(w.root()).empty());
}

// An unknown tag must change nothing, and the dialogs left keep the order in which they were
// shown.
TEST_F(DialogManager, DismissByTagClosesOnlyThatDialogAndIgnoresUnknownTags) {
  auto a = showPlain(m, std::string("a"));
  auto b = showPlain(m, std::string("b"));
  m.dismissByTag("nobody");
  EXPECT_EQ(m.tags(), (std::vector<std::string>{"a", "b"}));
  m.dismissByTag("a");
  EXPECT_TRUE(a.isReady());
  EXPECT_FALSE(b.isReady());
  EXPECT_EQ(m.tags(), (std::vector<std::string>{"b"}));
}

// A flow that shows the next dialog as soon as the first is dismissed keeps it.
QCoro::Task<> showNextWhenDismissed(OverlayDialogManager* m, CoreFuture<std::optional<int>> f) {
  // Both parameters are held by value in the coroutine, so waiting here refers to no local of the
  // test.
  co_await f;
  auto next = showPlain(*m, std::string("next"));
}

// `dismissAll` first moves "first" out of the registry. Completing it resumes the flow, which
// registers "next" in the emptied registry, where the running loop does not reach it.
TEST_F(DialogManager, DialogsShownWhileDismissingAllStayRegistered) {
  auto f = showPlain(m, std::string("first"));
  w.scope().spawn(showNextWhenDismissed(&m, f));
  m.dismissAll();
  EXPECT_EQ(m.tags(), (std::vector<std::string>{"next"}));
  EXPECT_EQ(testing::visibleLayers(w.root()).size(), 1u);
}

TEST_F(DialogManager, CancellingTheLoadingBoxClosesEveryDialogOfTheManager) {
  auto other = showPlain(m, std::string("other"));
  bool cancelled = false;
  const std::string tag = m.showLoading("Connecting...", [&] { cancelled = true; });
  QWidget* layer = m.layerOf(tag);
  ASSERT_TRUE(layer);
  // The Cancel button is part of the box's content and not one of the dialog's actions, so this
  // list is empty.
  EXPECT_EQ(testing::buttonKeys(layer), std::vector<std::string>{});
  EXPECT_EQ(testing::labelText(layer, "loadingText"), "Connecting...");
  // One click closes the unrelated dialog as well, because the cancel closure calls `dismissAll`
  // before it runs the caller's callback.
  testing::button(layer, "Cancel")->click();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(other.isReady());
  EXPECT_TRUE(m.tags().empty());
}

// The box hands the same closure to its button and to `onCancel`, so Escape has the same effect as
// a click.
TEST_F(DialogManager, EscapeCancelsTheLoadingBoxToo) {
  bool cancelled = false;
  const std::string tag = m.showLoading("Logging in...", [&] { cancelled = true; });
  testing::pressKey(m.layerOf(tag), Qt::Key_Escape);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(m.existing(tag));
}

TEST(DialogManagerWithoutOverlay, ShowFailsAtOnceAndChangesNothing) {
  WindowScope scope(0, std::make_unique<ManualClock>());
  // This scope has no root overlay and no page is mounted, so `state()` is null and `present`
  // refuses before it takes a tag.
  OverlayDialogManager m(scope);
  auto f = showPlain(m);
  ASSERT_TRUE(f.isReady());
  ASSERT_TRUE(f.hasError());
  try {
    f.get();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), kNoOverlayError);
  }
  EXPECT_TRUE(m.tags().empty());
  // The counter did not move: the loading box still takes "0", though it names nothing.
  EXPECT_EQ(m.showLoading("x"), "0");
  // A returned tag is therefore no proof that a box is on screen.
  EXPECT_FALSE(m.existing("0"));
}

TEST_F(DialogManager, EnterSubmitsUntilATabMovesTheFocusAndARebuildForgetsTheTab) {
  auto seen = std::make_shared<Plain>();
  std::function<void(std::function<void()>)> rebuild;
  // The builder runs inside `show`, so it may capture locals by reference. Handlers that run later
  // hold `seen` by value.
  auto f = m.show<int>([&](DialogContext<int>& ctx) -> QWidget* {
    // Kept outside the builder so that the test can trigger a rebuild itself.
    rebuild = ctx.setState;
    auto close = ctx.close;
    auto* field = new QLineEdit;
    field->setObjectName("plainField");
    return new CustomAlertDialog(m.scope(), {.content = field,
                                             .actions = {dialogButton(
                                                 m.scope(), "Cancel", [] {}, true)},
                                             .onSubmit = [seen] { seen->submitted = true; }});
  });
  QWidget* layer = m.layerOf("0");
  auto* dialog = layer->findChild<CustomAlertDialog*>();
  auto* field = layer->findChild<QLineEdit*>("plainField");
  // The dialog's field has the focus from the start.
  EXPECT_EQ(w.root()->focusWidget(), field);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(seen->submitted);
  // Reset, so that the next check sees only the next key press.
  seen->submitted = false;
  // After a Tab, Return belongs to the focused button. Cancel has an empty handler here, so the
  // dialog stays open and nothing is submitted.
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_TRUE(dialog->tabPressed());
  EXPECT_EQ(w.root()->focusWidget(), testing::button(layer, "Cancel"));
  QTest::keyClick(w.root()->focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(seen->submitted);
  // An empty change is allowed. The rebuild still calls `rebuilt()` on the dialog and puts the
  // focus back on its field.
  rebuild({});
  EXPECT_FALSE(dialog->tabPressed());
  // This is the keypad key, while the earlier press used the main Return key. Both submit.
  QTest::keyClick(field, Qt::Key_Enter);
  EXPECT_TRUE(seen->submitted);
}

// A check that fails shows its error and leaves the dialog open, as the PIN and ID dialogs do.
struct Checked {
  // The handlers read these pointers at the time they run, so the test can swap the field and they
  // follow.
  QLineEdit* field = nullptr;
  QLabel* error = nullptr;
  QWidget* content = nullptr;
};

TEST_F(DialogManager, TypingGoesToTheFieldFromTheFirstKeyAndStaysThereAfterAnErrorOrARebuild) {
  auto seen = std::make_shared<Checked>();
  auto f = m.show<int>([&](DialogContext<int>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->addWidget(new QLabel("PIN"));
    seen->field = new QLineEdit;
    seen->error = new QLabel;
    l->addWidget(seen->field);
    l->addWidget(seen->error);
    seen->content = content;
    auto close = ctx.close;
    auto check = [seen, close] {
      // The lines after a successful close still touch the widgets. They exist until the deferred
      // delete of the layer runs.
      if (seen->field->text() == "right") close(1);
      seen->field->clear();
      seen->error->setText("Wrong PIN");
    };
    return new CustomAlertDialog(m.scope(), {.content = content,
                                             .actions = {dialogButton(m.scope(), "OK", check)},
                                             .onSubmit = check});
  });
  QWidget* layer = m.layerOf("0");
  // Lets posted events settle before typing, as focus work may still be queued.
  ASSERT_TRUE(testing::pumpPosted());
  testing::typeText(layer, "wrong");
  EXPECT_EQ(seen->field->text(), "wrong");
  // A click on OK: the error shows and the next try is typed into the field again.
  QTest::mouseClick(testing::button(layer, "OK"), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_EQ(seen->error->text(), "Wrong PIN");
  EXPECT_EQ(w.root()->focusWidget(), seen->field);
  // A view that replaces its focused field: the new one takes the typing.
  delete seen->field;
  // Stored in the shared struct, so the check on Return reads this new field rather than the
  // deleted one.
  seen->field = new QLineEdit;
  seen->content->layout()->addWidget(seen->field);
  seen->field->show();
  ASSERT_TRUE(testing::pumpPosted());
  testing::typeText(layer, "right");
  EXPECT_EQ(seen->field->text(), "right");
  // The text is now "right", so the submit closes with 1. The earlier "wrong" only cleared the
  // field and set the error.
  testing::pressWindowKey(layer, Qt::Key_Return);
  ASSERT_TRUE(f.isReady());
  EXPECT_EQ(f.get(), std::optional<int>(1));
}

// With only a label inside there is no field to focus, yet Return sent through the window must
// still reach the submit handler and close with 2.
TEST_F(DialogManager, ADialogWithoutAFieldTakesTheKeysItself) {
  auto f = m.show<int>([&](DialogContext<int>& ctx) -> QWidget* {
    auto close = ctx.close;
    return new CustomAlertDialog(m.scope(), {.content = new QLabel("sure?"),
                                             .actions = {dialogButton(m.scope(), "OK", [close] { close(2); })},
                                             .onSubmit = [close] { close(2); }});
  });
  ASSERT_TRUE(testing::pumpPosted());
  testing::pressWindowKey(m.layerOf("0"), Qt::Key_Return);
  ASSERT_TRUE(f.isReady());
  EXPECT_EQ(f.get(), std::optional<int>(2));
}

TEST_F(DialogManager, TheCardStaysOpaqueWhateverTheCallerNamesTheDialog) {
  // Runs once without an object name and once with one, so that a caller's choice of name cannot
  // cost the card its background.
  for (const char* name : {"", "serverSettingsDialog"}) {
    auto dialog = std::make_unique<CustomAlertDialog>(m.scope(), CustomAlertDialogOptions{.content = new QLabel("x")});
    if (*name) dialog->setObjectName(name);
    dialog->resize(240, 160);
    const QImage card = dialog->grab().toImage();
    // The sampled point is near the left edge at half height, clear of the corners, and must show
    // the palette's base colour.
    EXPECT_EQ(card.pixelColor(6, card.height() / 2), dialog->palette().color(QPalette::Base)) << name;
  }
}

TEST_F(DialogManager, EscapeIsSwallowedEvenWithoutOnCancel) {
  auto f = showPlain(m, std::string("t"));
  auto* dialog = m.layerOf("t")->findChild<CustomAlertDialog*>();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  // Events start out accepted. Ignoring them first means that only the dialog's handler can make
  // the checks below true.
  down.ignore();
  up.ignore();
  QCoreApplication::sendEvent(dialog, &down);
  QCoreApplication::sendEvent(dialog, &up);
  EXPECT_TRUE(down.isAccepted());
  EXPECT_TRUE(up.isAccepted());
  // Swallowing the key does not close a dialog that has no cancel handler.
  EXPECT_TRUE(m.existing("t"));
  // Other keys are not the dialog's.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  // Starts ignored like the others, and here the dialog must leave it so.
  other.ignore();
  QCoreApplication::sendEvent(dialog, &other);
  EXPECT_FALSE(other.isAccepted());
}

TEST_F(DialogManager, AMaskReleaseDismissesOnlyWhenAskedAndNeverInsideTheDialog) {
  auto kept = showPlain(m, std::string("kept"));
  QWidget* layer = m.layerOf("kept");
  // The layout keeps 16 pixels free on each side, so (2, 2) is on the mask and outside the view.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(m.existing("kept"));
  m.dismissAll();

  // The last argument turns on dismissal by the mask.
  auto f = showPlain(m, std::string("mask"), 1, false, nullptr, true);
  layer = m.layerOf("mask");
  // Computes the layout now; without it the dialog's geometry read below might not be set yet.
  layer->layout()->activate();
  auto* dialog = layer->findChild<CustomAlertDialog*>();
  // The click is sent straight to the layer at a point inside the dialog, so it is the geometry
  // test in the release handler that keeps the dialog open.
  QTest::mouseClick(layer, Qt::LeftButton, {}, dialog->geometry().center());
  EXPECT_TRUE(m.existing("mask"));
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(m.existing("mask"));
  ASSERT_TRUE(f.isReady());
  EXPECT_EQ(f.get(), std::nullopt);
}

TEST_F(DialogManager, BackActionsAreConsumedWhileADialogIsShownAndDismissWhenAsked) {
  auto stays = showPlain(m, std::string("stays"));
  // The back action counts as handled although this dialog does not close on it.
  EXPECT_TRUE(backInterceptors(w.scope()).handleBack());
  EXPECT_TRUE(m.existing("stays"));
  auto goes = showPlain(m, std::string("goes"), 1, false, nullptr, false, true);
  // The later dialog gets the action and closes; the one beneath does not see it.
  EXPECT_TRUE(backInterceptors(w.scope()).handleBack());
  EXPECT_FALSE(m.existing("goes"));
  EXPECT_TRUE(m.existing("stays"));
  m.dismissAll();
  // Each dismissal removed its interceptor, so nothing is left to take the action.
  EXPECT_FALSE(backInterceptors(w.scope()).handleBack());
}

TEST_F(DialogManager, APageOverlayTakesLaterDialogsAndShownOnesStay) {
  auto before = showPlain(m, std::string("root"));
  auto* page = new QWidget(w.root());
  page->setGeometry(0, 0, 400, 300);
  // A hidden widget gets its resize event only once it is shown, and the layer follows the page
  // through that event.
  page->show();
  auto state = std::make_shared<OverlayKeyState>(w.scope());
  state->mount(page);
  // Affects only dialogs shown from now on: "root" keeps the window's overlay as parent, and
  // "page" goes into the new one.
  m.setOverlayState(state);
  auto after = showPlain(m, std::string("page"));
  EXPECT_EQ(m.layerOf("root")->parentWidget(), w.root());
  EXPECT_EQ(m.layerOf("page")->parentWidget(), page);
  EXPECT_EQ(m.layerOf("page")->size(), QSize(400, 300));
  // No new show is needed, because the layer's follower copies the size when the page changes.
  page->resize(500, 320);
  EXPECT_EQ(m.layerOf("page")->size(), QSize(500, 320));
}

TEST_F(DialogManager, TheMaskDimsTheWindowBeneath) {
  // The corner lies in the layer's 16 pixel margin, so the mask alone covers it. A white 255 under
  // the light mask's alpha of 31 drops to about 224.
  const QRgb before = w.root()->grab(QRect(0, 0, 4, 4)).toImage().pixel(1, 1);
  auto f = showPlain(m, std::string("t"));
  const QRgb after = w.root()->grab(QRect(0, 0, 4, 4)).toImage().pixel(1, 1);
  EXPECT_LT(qGray(after), qGray(before));
  m.dismissAll();
  // Runs the deferred deletes, so the last grab also shows that nothing of the layer remains.
  testing::flushDeletes();
  EXPECT_EQ(w.root()->grab(QRect(0, 0, 4, 4)).toImage().pixel(1, 1), before);
}

TEST(ComboBoxTest, ShowsTheInitialKeysValueOrTheFirstAndReportsOnlyRealChanges) {
  std::vector<std::string> changed;
  // "missing" is not among the keys, so the box falls back to the first entry. The second and
  // third entries share the text "B" on purpose.
  ComboBox box({"a", "b", "c"}, {"A", "B", "B"}, "missing", [&](const std::string& k) { changed.push_back(k); });
  EXPECT_EQ(box.shownValue(), "A");
  // Choosing what is already shown reports nothing.
  box.choose(0);
  EXPECT_TRUE(changed.empty());
  box.choose(2);  // same display text as "b": the first key wins
  EXPECT_EQ(changed, std::vector<std::string>{"b"});
  // The box already stands on "b" after the previous choice, so the count stays at one.
  box.choose(1);
  EXPECT_EQ(changed.size(), 1u);

  // A known initial key is shown without being reported; the shared list would grow otherwise.
  ComboBox start({"a", "b"}, {"A", "B"}, "b", [&](const std::string& k) { changed.push_back(k); });
  EXPECT_EQ(start.shownValue(), "B");
  ComboBox off(
      {"a", "b"}, {"A", "B"}, "a", [&](const std::string& k) { changed.push_back(k); }, false);
  // The box was made with false as its last argument, so the choice neither changes the shown
  // value nor adds a report.
  off.choose(1);
  EXPECT_EQ(off.shownValue(), "A");
  EXPECT_EQ(changed.size(), 1u);
}

// The page under a drop-down scrolls with the wheel; the box changes only once focused.
TEST_F(DialogManager, AnUnfocusedDropDownHandsTheWheelToThePage) {
  std::vector<std::string> changed;
  auto* scroll = new QScrollArea(w.root());
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  auto* box = new ComboBox({"a", "b", "c"}, {"A", "B", "C"}, "a", [&](const std::string& k) { changed.push_back(k); });
  l->addWidget(box);
  // Makes the page far taller than the 200 pixel view, so there is something to scroll.
  l->addSpacing(2000);
  scroll->setWidgetResizable(true);
  scroll->setWidget(page);
  scroll->setGeometry(0, 0, 300, 200);
  scroll->show();
  ASSERT_TRUE(testing::pumpPosted());
  const auto wheel = [&] {
    const QPointF at(10, 10);
    // A delta of -120 is one notch down.
    QWheelEvent e(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(box, &e);
    // An event left unaccepted is what lets the page scroll instead.
    return e.isAccepted();
  };
  EXPECT_FALSE(wheel()) << "handed on to the page";
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_FALSE(box->hasFocus()) << "the wheel gives no focus";
  // With the focus the same notch moves the box one entry on, from "a" to "b".
  box->setFocus(Qt::TabFocusReason);
  wheel();
  EXPECT_EQ(changed, std::vector<std::string>{"b"});
}

class MobileActions : public ::testing::Test {
protected:
  DialogWindow w;
  // Waits for the write, so a read that follows sees the new value.
  void store(const std::string& v) { testing::await(w.bind().setLocalFrondOption("showMobileActions", v)); }
};

TEST_F(MobileActions, OnlyNReadsAsHidden) {
  struct Case {
    const char* stored;
    bool visible;
  };
  // The lower-case "n" shows that the comparison is exact, and the empty value reads as visible.
  for (const Case c : {Case{"", true}, Case{"Y", true}, Case{"N", false}, Case{"n", true}}) {
    store(c.stored);
    // Set to the opposite first, so the check passes only if the load really writes the flag.
    w.manager().mobileActionsOverlayVisible.set(!c.visible);
    w.manager().loadMobileActionsOverlayVisible();
    EXPECT_EQ(w.manager().mobileActionsOverlayVisible(), c.visible) << c.stored;
  }
}

TEST_F(MobileActions, SettingStoresYOrNAndHidingWithoutAnEntryChangesNothing) {
  store("");
  w.manager().setMobileActionsOverlayVisible(false);
  EXPECT_FALSE(w.manager().mobileActionsOverlayVisible());
  // The write is spawned, so the flag changes at once and the stored value arrives later.
  ASSERT_TRUE(testing::pumpUntil([&] { return w.bind().getLocalFrondOption("showMobileActions") == "N"; }));
  // With storing off only the flag moves, and the option keeps the "N" from before.
  w.manager().setMobileActionsOverlayVisible(true, false);
  ASSERT_TRUE(w.idle());  // a store would have reached the core by then
  EXPECT_EQ(w.bind().getLocalFrondOption("showMobileActions"), "N");
  // No entry was ever set, so the call returns before it touches the flag, which stays true.
  w.manager().hideMobileActionsOverlay();
  EXPECT_TRUE(w.manager().mobileActionsOverlayVisible());
}

}  // namespace
}  // namespace zr
