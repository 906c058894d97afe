/*
 * Shows boxes in a test window and checks what a user would meet: buttons, icon, keys, countdowns,
 * links and toasts. A table of types drives the keyword test, and the fixtures give each test a
 * fresh window. `closedTabs` tells whether the connection was closed, `tags()` which dialogs are
 * open, and `openedUrls` what was launched. Time moves only by `advance` where countdowns and
 * toasts are checked, while calls to the core are waited for by pumping the event loop.
 */
#include "dialogs/manager/countdown_button.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "testing/dialog_fixture.h"
#include "dialogs/manager/msgbox.h"
#include "testing/pump.h"
#include "dialogs/manager/toast.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

namespace zr {
namespace {

using testing::DialogWindow;
using Icon = MsgBoxTraits::Icon;

const Uuid kSession = Uuid::parse("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");

// What a key press should lead to. `nothing` leaves the box open; the others close it, and only
// `submitCloses` closes the connection's tab as well. The last two are checked alike and differ
// just in which handler is meant.
enum class Key { nothing, submitCloses, submitKeepsConnection, cancels };

// One row of the table: a type, its buttons from first to last, the effect of Enter and Escape,
// and the icon with its colour.
struct TypeCase {
  const char* type;
  std::vector<std::string> buttons;
  Key enter;
  Key escape;
  Icon icon;
  uint32_t color;
};

// Test names may hold only letters, digits and underscores, so "custom-nocancel" becomes
// "custom_nocancel". Two types that differ only in such characters would get the same name and
// clash.
std::string caseName(const ::testing::TestParamInfo<TypeCase>& info) {
  std::string n = info.param.type;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

constexpr uint32_t kBlue = 0xFF2C8CFF, kRed = 0xFFE04F5F, kGreen = 0xFF32BEA6;

class MsgBoxTypes : public ::testing::TestWithParam<TypeCase> {
protected:
  DialogWindow w;
  // Finds the box by its tag, so the arguments here have to be the same as those given to msgBox.
  QWidget* show(const TypeCase& c) {
    msgBox(kSession, c.type, "Title", "Text", "", w.manager());
    return w.manager().layerOf(msgBoxTag(kSession, c.type, "Title", "Text", ""));
  }
};

TEST_P(MsgBoxTypes, ButtonsIconAndKeysFollowTheKeywords) {
  const TypeCase& c = GetParam();
  QWidget* layer = show(c);
  ASSERT_TRUE(layer);
  EXPECT_EQ(testing::buttonKeys(layer), c.buttons);
  const auto traits = msgBoxTraits(c.type);
  EXPECT_EQ(traits.icon, c.icon);
  auto* icon = layer->findChild<QWidget*>("msgboxIcon");
  // A type without an icon gets a view with another name, so the search has to come back empty.
  EXPECT_EQ(icon != nullptr, c.icon != Icon::none);
  if (icon) {
    EXPECT_EQ(icon->property("color").toUInt(), c.color);
  }

  // Each key gets a new box. If the first key left its box open, the next msgBox dismisses it, so
  // the two presses do not affect each other.
  for (auto [key, expected] : {std::pair{Qt::Key_Return, c.enter}, std::pair{Qt::Key_Escape, c.escape}}) {
    layer = show(c);
    // Cleared before each press, so that a tab closed by Enter is not counted for Escape.
    w.closedTabs.clear();
    testing::pressKey(layer, key);
    const bool open = !w.manager().tags().empty();
    switch (expected) {
      case Key::nothing:
        EXPECT_TRUE(open) << key;
        EXPECT_TRUE(w.closedTabs.empty());
        break;
      case Key::submitCloses:
        EXPECT_FALSE(open) << key;
        EXPECT_EQ(w.closedTabs.size(), 1u);
        break;
      case Key::submitKeepsConnection:
      case Key::cancels:
        EXPECT_FALSE(open) << key;
        EXPECT_TRUE(w.closedTabs.empty());
        break;
    }
  }
}

// Some rows fix an order or an exception: "error-success" ends with the success icon and keeps OK,
// which plain "success" lacks, and "restarting" has no Cancel. The keywords may stand in different
// order with the same result, as the two "nook" and "nocancel" rows show.
INSTANTIATE_TEST_SUITE_P(
    Types, MsgBoxTypes,
    ::testing::Values(
        TypeCase{"info", {"Cancel", "OK"}, Key::submitCloses, Key::cancels, Icon::info, kBlue},
        TypeCase{"error", {"OK"}, Key::submitCloses, Key::nothing, Icon::error, kRed},
        TypeCase{"nocancel-error", {"OK"}, Key::submitCloses, Key::nothing, Icon::error, kRed},
        TypeCase{"custom-nocancel", {"OK"}, Key::submitKeepsConnection, Key::nothing, Icon::none, kBlue},
        TypeCase{"custom-nocancel-info", {"OK"}, Key::submitKeepsConnection, Key::nothing, Icon::info, kBlue},
        TypeCase{"custom-nook-nocancel-hasclose", {"Close"}, Key::nothing, Key::nothing, Icon::none, kBlue},
        TypeCase{"custom-nocancel-nook-hasclose", {"Close"}, Key::nothing, Key::nothing, Icon::none, kBlue},
        TypeCase{"custom-nook-nocancel-hasclose-info", {"Close"}, Key::nothing, Key::nothing, Icon::info, kBlue},
        TypeCase{"custom-nook-nocancel-hasclose-error", {"Close"}, Key::nothing, Key::nothing, Icon::error, kRed},
        TypeCase{"custom-error-nook-nocancel-hasclose", {"Close"}, Key::nothing, Key::nothing, Icon::error, kRed},
        TypeCase{"connecting", {"Cancel"}, Key::nothing, Key::cancels, Icon::none, kBlue},
        TypeCase{"success", {"Cancel"}, Key::nothing, Key::cancels, Icon::success, kGreen},
        TypeCase{"restarting", {"OK"}, Key::submitCloses, Key::nothing, Icon::none, kBlue},
        TypeCase{"error-success", {"OK"}, Key::submitCloses, Key::nothing, Icon::success, kGreen},
        TypeCase{"re-input-password", {"Cancel", "OK"}, Key::submitCloses, Key::cancels, Icon::error, kRed},
        TypeCase{"wait-uac", {"Cancel", "OK"}, Key::submitCloses, Key::cancels, Icon::hourglass, kBlue},
        TypeCase{"on-foreground-elevated", {"Cancel", "OK"}, Key::submitCloses, Key::cancels, Icon::shield, kBlue},
        // No keyword gives these a way to close: they get a Close button.
        TypeCase{"error-nook", {"Close"}, Key::nothing, Key::nothing, Icon::error, kRed},
        TypeCase{"nocancel-nook", {"Close"}, Key::nothing, Key::nothing, Icon::none, kBlue}),
    caseName);

class MsgBoxes : public ::testing::Test {
protected:
  DialogWindow w;
  QWidget* layer() { return testing::topLayer(w.root()); }
};

TEST_F(MsgBoxes, AMessageBoxClosesTheOtherDialogsFirstAndTakesItsTag) {
  msgBox(kSession, "info", "A", "a", "", w.manager());
  // The second box has to dismiss the first, which leaves one tag; the link is its last part.
  msgBox(kSession, "error", "B", "b", "https://x.example", w.manager());
  EXPECT_EQ(w.manager().tags(),
            std::vector<std::string>{"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0-error-B-b-https://x.example"});
  EXPECT_EQ(testing::visibleLayers(w.root()).size(), 1u);
}

TEST_F(MsgBoxes, ReconnectCountsDownAndCallsTheHandlerOnceWithoutRelay) {
  std::vector<bool> calls;
  ReconnectHandler reconnect = [&](OverlayDialogManager&, const Uuid& id, bool forceRelay) {
    EXPECT_EQ(id, kSession);
    calls.push_back(forceRelay);
  };
  // The title has to be exactly "Connection Error" for the button to appear; 4 is the countdown in
  // seconds.
  msgBox(kSession, "error", "Connection Error", "Reset by the peer", "", w.manager(), reconnect, 4);
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Reconnect", "OK"}));
  auto* button = testing::button(layer(), "Reconnect");
  EXPECT_EQ(button->text(), "Reconnect (4s)");
  w.advance(1000);
  EXPECT_EQ(button->text(), "Reconnect (3s)");
  button->click();
  EXPECT_FALSE(button->isEnabled());
  // The button is off after the first click, so this one must not reach the handler.
  button->click();
  // One call, and its `false` is `forceRelay`.
  EXPECT_EQ(calls, std::vector<bool>{false});
  // It does not press itself, and stops at 0.
  w.advance(10000);
  // The count runs on after the press: 3 seconds were left, 10 have passed, and it stays at 0.
  EXPECT_EQ(button->text(), "Reconnect (0s)");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(static_cast<CountDownButton*>(button)->isCounting());
}

TEST_F(MsgBoxes, NoReconnectButtonWithoutItsTitleOrTime) {
  ReconnectHandler reconnect = [](OverlayDialogManager&, const Uuid&, bool) {};
  // A handler and a time, but the wrong title.
  msgBox(kSession, "error", "Other", "x", "", w.manager(), reconnect, 4);
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"OK"});
  // The right title and a handler, but no time.
  msgBox(kSession, "error", "Connection Error", "x", "", w.manager(), reconnect);
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"OK"});
}

TEST_F(MsgBoxes, OkWithASubmitTimePressesItselfOnTheTickAfterZero) {
  int submitted = 0;
  msgBox(
      kSession, "custom-nocancel", "T", "t", "", w.manager(), {}, std::nullopt, [&] { ++submitted; }, 5);
  auto* ok = testing::button(layer(), "OK");
  EXPECT_EQ(ok->text(), "OK (5s)");
  // Five ticks bring the text from 5 to 0 without a press; the sixth tick, below, presses the
  // button.
  w.advance(5000);
  EXPECT_EQ(ok->text(), "OK (0s)");
  EXPECT_EQ(submitted, 0);
  w.advance(1000);
  EXPECT_EQ(submitted, 1);
  EXPECT_TRUE(w.manager().tags().empty());
  // The box is gone by now, and its countdown must not submit again.
  w.advance(5000);
  EXPECT_EQ(submitted, 1);
}

TEST_F(MsgBoxes, PressingTheCountdownOkEarlySubmitsOnce) {
  int submitted = 0;
  msgBox(
      kSession, "custom-nocancel", "T", "t", "", w.manager(), {}, std::nullopt, [&] { ++submitted; }, 5);
  testing::button(layer(), "OK")->click();
  // Well past the 5 seconds: an early click closes the box, and the countdown must not add a
  // second submit.
  w.advance(10000);
  EXPECT_EQ(submitted, 1);
}

TEST_F(MsgBoxes, JumpLinkOpensOnlyWebAddresses) {
  struct Case {
    const char* link;
    bool opened;
  };
  // The link is not checked when the box is built, so the button is there in every case. Whether
  // an address is opened is settled only at the click, and an upper-case scheme or a missing host
  // is refused.
  for (const Case c : {Case{"https://help.example/page", true}, Case{"http://help.example/page", true},
                       Case{"HTTP://help.example/page", false}, Case{"http:///no-host", false},
                       Case{"file:///etc/passwd", false}, Case{"ftp://x.example", false}}) {
    w.openedUrls.clear();
    msgBox(kSession, "error", "T", "t", c.link, w.manager());
    EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"JumpLink", "OK"}));
    testing::button(layer(), "JumpLink")->click();
    EXPECT_EQ(!w.openedUrls.empty(), c.opened) << c.link;
    // Following a link, or being refused, leaves the box open.
    EXPECT_FALSE(w.manager().tags().empty());
  }
}

TEST_F(MsgBoxes, PeerTextIsNeverMarkupAndLinksOpenWithoutTrailingPunctuation) {
  const std::string text =
      "<b>Call</b> <a href='file:///x'>me</a> at https://help.example/a?b=1. or http://plain.example!";
  msgBox(kSession, "error", "<img src=x>", text, "", w.manager());
  auto* title = layer()->findChild<QLabel*>("msgboxTitle");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), "<img src=x>");
  auto* content = layer()->findChild<QLabel*>("dialogContent");
  ASSERT_TRUE(content);
  EXPECT_FALSE(content->openExternalLinks());
  EXPECT_TRUE(content->text().contains("&lt;b&gt;Call&lt;/b&gt;"));
  // The text's own tag would hold this sequence only if it had gone in unescaped, because escaping
  // turns ">" into "&gt;".
  EXPECT_FALSE(content->text().contains("file:///x'>"));
  // Links are found with the punctuation that follows them, just as they are drawn; the dot and
  // the "!" are missing only from the opened addresses below.
  EXPECT_EQ(findLinks(text), (std::vector<std::string>{"https://help.example/a?b=1.", "http://plain.example!"}));
  // "#0" and "#1" are indexes into the box's own list. The third anchor names an address directly,
  // as markup in the text might, and must open nothing.
  emit content->linkActivated("#0");
  emit content->linkActivated("#1");
  emit content->linkActivated("file:///x");
  EXPECT_EQ(w.openedUrls, (std::vector<std::string>{"https://help.example/a?b=1", "http://plain.example"}));
}

TEST_F(MsgBoxes, TextWithoutLinksIsOnePlainText) {
  msgBox(kSession, "info", "T", "line <one>\nline two", "", w.manager());
  auto* content = layer()->findChild<QLabel*>("dialogContent");
  EXPECT_EQ(content->textFormat(), Qt::PlainText);
  // Without a link the text is set as it came, with no escaping and its line break kept.
  EXPECT_EQ(content->text(), "line <one>\nline two");
}

TEST_F(MsgBoxes, TextsAreTranslatedPieceByPiece) {
  testing::await(w.bind().mainSetLocalOption("lang", "de"));
  EXPECT_EQ(translateMsgText(w.scope(), "Failed: Close: Cancel"), "Fehlgeschlagen: Schließen: Abbrechen");
  // Without ": " the whole text is one key; there is no translation for it, so it comes back
  // unchanged.
  EXPECT_EQ(translateMsgText(w.scope(), "Failed Close"), "Failed Close");
  // The first word is looked up alone and stays as it is, while the rest is translated.
  EXPECT_EQ(translateMsgText(w.scope(), "some_tip Close"), "some_tip Schließen");
  EXPECT_EQ(translateMsgText(w.scope(), "Close"), "Schließen");
  msgBox(kSession, "info", "Close", "Cancel", "", w.manager());
  EXPECT_EQ(layer()->findChild<QLabel*>("msgboxTitle")->text(), "Schließen");
  EXPECT_EQ(testing::button(layer(), "OK")->text(), "OK");
  EXPECT_EQ(testing::button(layer(), "Cancel")->text(), "Abbrechen");
  testing::await(w.bind().mainSetLocalOption("lang", ""));
}

TEST_F(MsgBoxes, APortForwardWindowsOkKeepsTheConnection) {
  // Set before the box is made, because msgBox reads it once and the OK handler keeps that answer.
  w.scope().desktopType = DesktopType::portForward;
  msgBox(kSession, "error", "T", "t", "", w.manager());
  testing::button(layer(), "OK")->click();
  EXPECT_TRUE(w.manager().tags().empty());
  EXPECT_TRUE(w.closedTabs.empty());
}

TEST_F(MsgBoxes, ANoticeIsAToastThatClosesNothing) {
  msgBox(kSession, "input-password", "Password Required", "", "", w.manager());
  ASSERT_EQ(w.manager().tags().size(), 1u);
  // The toast type returns before the dialogs are dismissed, so the prompt opened above keeps its
  // tag.
  msgBox(kSession, "toast", "", "rel-mouse-permission-lost-tip", "", w.manager());
  EXPECT_EQ(w.manager().tags().size(), 1u) << "the prompt stays";
  // The toast may be deleted when its time is up, so a plain pointer could dangle; the check after
  // `advance` accepts a deleted toast as well as a hidden one.
  QPointer<QWidget> toast;
  for (auto* t : w.root()->findChildren<QWidget*>("toast"))
    if (t->isVisible()) toast = t;
  ASSERT_TRUE(toast);
  EXPECT_FALSE(testing::button(toast, "OK"));
  // The same length as kNoticeToastDuration in msgbox.cpp.
  w.advance(3000);
  EXPECT_TRUE(!toast || !toast->isVisible());
  EXPECT_TRUE(w.closedTabs.empty());
}

TEST_F(MsgBoxes, AnInsecureConnectionAsksToContinueOrDisconnect) {
  msgBox(kSession, "insecure-connection", "T", "t", "", w.manager());
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Continue", "Disconnect"}));
  testing::button(layer(), "Continue")->click();
  // The box closes at the click, without waiting for the core; the call itself is waited for
  // below.
  EXPECT_TRUE(w.manager().tags().empty());
  EXPECT_TRUE(w.closedTabs.empty());
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_set_common") == 1; }));
  // The arguments are the session id, the option's name and its value, so index 2 is the answer.
  EXPECT_EQ(w.core().lastArgs("session_set_common")[2], "Y");

  msgBox(kSession, "insecure-connection", "T", "t", "", w.manager());
  testing::pressKey(layer(), Qt::Key_Escape);
  // The tab is closed only after the core has answered, so once it is closed the "N" must have
  // been sent.
  ASSERT_TRUE(testing::pumpUntil([&] { return !w.closedTabs.empty(); }));
  EXPECT_EQ(w.core().lastArgs("session_set_common")[2], "N");
  EXPECT_TRUE(w.manager().tags().empty());
}

TEST_F(MsgBoxes, MsgBoxCommonShowsTheGivenButtonsAndEscapeCloses) {
  // The only button does nothing, so the box can be closed here only by Escape.
  msgBoxCommon(w.manager(), "Note", new QLabel("body"), {dialogButton(w.scope(), "Fine", [] {})});
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"Fine"});
  EXPECT_EQ(testing::labelText(layer(), "msgboxCommonTitle"), "Note");
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_TRUE(w.manager().tags().empty());
}

TEST_F(MsgBoxes, ToastsShowPlainTextAndGoAfterThreeSecondsEach) {
  QWidget* first = showToast(w.scope(), "<b>saved</b>");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->findChild<QLabel*>("toastText")->textFormat(), Qt::PlainText);
  // A toast shown without options lets the mouse through to what lies beneath it.
  EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
  w.advance(2000);
  QWidget* second = showToast(w.scope(), "again");
  // 3000 ms after the first toast and 1000 ms after the second: each one runs on its own time, so
  // only the first is gone. The second follows at 5000 ms.
  w.advance(1000);
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  w.advance(2000);
  EXPECT_FALSE(second->isVisible());
}

TEST(ToastWithoutOverlay, IsDroppedSilently) {
  // A bare scope with no test window around it; showToast has to answer with null instead of
  // failing.
  WindowScope scope(0, std::make_unique<ManualClock>());
  EXPECT_EQ(showToast(scope, "x"), nullptr);
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

TEST(Toasts, ALoadingToastHasNoTextAndATextToastReplacesItsGroup) {
  testing::DialogWindow w(false);
  // It has no `replaceGroup`, so the text toasts of group "g" must leave it alone.
  QWidget* loading = showToast(w.scope(), "", {.loading = true, .closeOnClick = true});
  EXPECT_TRUE(loading->property("loading").toBool());
  EXPECT_FALSE(loading->findChild<QLabel*>("toastText"));
  QWidget* first = showToast(w.scope(), "one", {.closeOnClick = true, .replaceGroup = "g"});
  // Same group as `first`, which therefore goes at once, without any time passing.
  QWidget* second = showToast(w.scope(), "two", {.closeOnClick = true, .error = true, .replaceGroup = "g"});
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_TRUE(loading->isVisible());
  EXPECT_TRUE(second->property("error").toBool());
  // A click closes the toast because `closeOnClick` was set.
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_FALSE(second->isVisible());
}

}  // namespace
}  // namespace zr
