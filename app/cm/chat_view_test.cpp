#include "cm/chat_fixture.h"
#include "cm/chat_model.h"
#include "cm/chat_view.h"
#include "cm/connection_list.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "session/ffi.h"
#include "testing/client_record.h"
#include "testing/core_control.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <cstdlib>

namespace zr::testing {
namespace {

// The separators read the local zone: the tests fix it.
class FixedZone {
public:
  explicit FixedZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
  }
  ~FixedZone() {
    qunsetenv("TZ");
    tzset();
  }
};

QDateTime at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

ChatMessage msg(const std::string& user, QDateTime t, std::string text = "x") { return {std::move(text), {user, {}}, t}; }

TEST(ChatDates, TheSeparatorTextFollowsHowFarTheDayIsFromNow) {
  FixedZone zone("Europe/Berlin");
  QLocale::setDefault(QLocale::c());
  // Wednesday 15 May 2024, 10:00.
  const QDateTime now = at(2024, 5, 15, 10, 0);
  const std::pair<QDateTime, const char*> cases[] = {
      {at(2023, 12, 31, 23, 59), "31 Dec 2023, 23:59"},  // other year
      {at(2024, 4, 30, 14, 5), "30 Apr 14:05"},          // same year, other month
      {at(2024, 5, 3, 14, 5), "03 May 14:05"},           // same month, other week
      {at(2024, 5, 13, 9, 5), "Mon 09:05"},              // same week, other day
      {at(2024, 5, 15, 7, 30), "07:30"},                 // same day
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(dateSeparatorText(t, now).toStdString(), text) << text;
  // A message of 31 December read on 1 January carries its year.
  EXPECT_EQ(dateSeparatorText(at(2024, 12, 31, 20, 0), at(2025, 1, 1, 0, 10)).toStdString(), "31 Dec 2024, 20:00");
  // A zone far from the first one moves the same instant to another day.
  const QDateTime utcLate(QDate(2024, 5, 14), QTime(23, 30), QTimeZone::utc());
  EXPECT_EQ(dateSeparatorText(utcLate, now).toStdString(), "01:30");
}

TEST(ChatDates, WeekNumbersCountFromMondays) {
  EXPECT_EQ(chatWeekNumber(QDate(2024, 5, 13)), chatWeekNumber(QDate(2024, 5, 19)));  // Monday and Sunday
  EXPECT_NE(chatWeekNumber(QDate(2024, 5, 19)), chatWeekNumber(QDate(2024, 5, 20)));
}

TEST(ChatDates, OnlyAWholeDayBetweenLocalMidnightsSeparates) {
  FixedZone zone("Europe/Berlin");
  const ChatMessage older = msg("a", at(2024, 5, 14, 23, 50));
  EXPECT_TRUE(needsDateSeparator(older, nullptr));  // the oldest always
  EXPECT_TRUE(needsDateSeparator(msg("a", at(2024, 5, 15, 0, 5)), &older));
  EXPECT_FALSE(needsDateSeparator(msg("a", at(2024, 5, 14, 23, 59)), &older));
  // The night the clocks go forward the two midnights are 23 hours apart: no separator.
  const ChatMessage beforeSpring = msg("a", at(2024, 3, 31, 12, 0));
  EXPECT_FALSE(needsDateSeparator(msg("a", at(2024, 4, 1, 12, 0)), &beforeSpring));
}

TEST(ChatDates, InAZoneWithoutSummerTimeThoseTwoDaysAreSeparated) {
  FixedZone zone("UTC");
  const ChatMessage beforeSpring = msg("a", at(2024, 3, 31, 12, 0));
  EXPECT_TRUE(needsDateSeparator(msg("a", at(2024, 4, 1, 12, 0)), &beforeSpring));
}

TEST(ChatRows, GapsGroupAUsersMessagesAndTimesDropTheHoursZero) {
  FixedZone zone("UTC");
  // Newest first.
  const std::vector<ChatMessage> m = {msg("b", at(2024, 5, 15, 9, 7)), msg("a", at(2024, 5, 15, 9, 6)),
                                      msg("a", at(2024, 5, 15, 9, 5))};
  EXPECT_EQ(rowGap(m, 2), 0);   // under the date line
  EXPECT_EQ(rowGap(m, 1), 2);   // same user
  EXPECT_EQ(rowGap(m, 0), 15);  // another user
  EXPECT_EQ(bubbleTime(at(2024, 5, 15, 9, 5)).toStdString(), "9:05");
  EXPECT_EQ(bubbleTime(at(2024, 5, 15, 14, 30)).toStdString(), "14:30");
}

void key(QWidget* w, QEvent::Type type, int k, Qt::KeyboardModifiers mods, quint32 scanCode = 0,
         const QString& text = {}) {
  QKeyEvent e(type, k, mods, scanCode, 0, 0, text);
  QApplication::sendEvent(w, &e);
}

class PageSession : public OverlaySession {
public:
  explicit PageSession(FFI& ffi) : ffi_(ffi) {}
  void setDialogOverlay(BlockableOverlayState&) override {}
  void setChatOverlayState(BlockableOverlayState& state) override { ffi_.chatModel->setOverlayState(state); }

private:
  FFI& ffi_;
};

class ChatPageTest : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    scope->desktopType = DesktopType::remote;
    installChat(*scope);
    ffi = std::make_shared<FFI>(*scope);
    ffi->id = "555";
    chat = chatOf(*ffi);
    ASSERT_TRUE(chat);
    chat->changeCurrentKey("555", ChatModel::clientModeID);
    page = std::make_unique<ChatPage>(*chat);
    page->resize(250, 350);
    page->show();
  }
  void TearDown() override {
    page.reset();
    scope->close();
    ffi.reset();
    closeScope();
  }
  const std::vector<ChatMessage>& messages() { return chat->find(chat->currentKey())->chatMessages; }
  std::shared_ptr<FFI> ffi;
  Chat* chat = nullptr;
  std::unique_ptr<ChatPage> page;
};

TEST_F(ChatPageTest, OwnBubblesStandRightInTheAccentAndThePeersLeft) {
  chat->send("mine");
  ffi->chatModel->receive(ChatModel::clientModeID, "theirs");
  QApplication::processEvents();
  const auto bubbles = page->bubbles();
  ASSERT_EQ(bubbles.size(), 2u);
  EXPECT_TRUE(bubbles[0]->property("own").toBool());
  EXPECT_FALSE(bubbles[1]->property("own").toBool());
  EXPECT_NE(bubbles[0]->styleSheet().indexOf("#0071FF"), -1);
  EXPECT_NE(bubbles[0]->styleSheet().indexOf("border-bottom-right-radius:2px"), -1);
  EXPECT_NE(bubbles[1]->styleSheet().indexOf("border-bottom-left-radius:2px"), -1);
  // The own bubble's right edge is further right than the peer's.
  const int ownRight = bubbles[0]->mapTo(page.get(), bubbles[0]->rect().topRight()).x();
  const int peerRight = bubbles[1]->mapTo(page.get(), bubbles[1]->rect().topRight()).x();
  EXPECT_GT(ownRight, peerRight);
  EXPECT_LE(bubbles[0]->maximumWidth(), int(page->width() * 0.7));
}

TEST_F(ChatPageTest, EnterSendsLeftShiftBreaksTheLineAndEmptyInputDoesNothing) {
  ChatInput* input = page->input();
  input->setFocus();
  EXPECT_FALSE(page->sendButton()->isVisibleTo(page.get()));
  key(input, QEvent::KeyPress, Qt::Key_Return, {});
  EXPECT_EQ(input->toPlainText(), "");
  EXPECT_TRUE(messages().empty());
  QTest::keyClicks(input, "one");
  EXPECT_TRUE(page->sendButton()->isVisibleTo(page.get()));
  // The left Shift key (no native code here stands for the left one) breaks the line.
  key(input, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  key(input, QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
  key(input, QEvent::KeyRelease, Qt::Key_Shift, {});
  QTest::keyClicks(input, "two");
  EXPECT_EQ(input->toPlainText(), "one\ntwo");
  EXPECT_TRUE(messages().empty());
  key(input, QEvent::KeyPress, Qt::Key_Return, {});
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages().front().text, "one\ntwo");
  EXPECT_EQ(core.lastArgs("session_send_chat")[1], "one\ntwo");
  EXPECT_EQ(input->toPlainText(), "");
  // Spaces only: the input clears and nothing is kept.
  QTest::keyClicks(input, "   ");
  EXPECT_TRUE(page->sendButton()->isVisibleTo(page.get()));
  key(input, QEvent::KeyPress, Qt::Key_Return, {});
  EXPECT_EQ(input->toPlainText(), "");
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(ChatPageTest, TheSendButtonSendsAndTheDraftOutlivesTheView) {
  QTest::keyClicks(page->input(), "draft");
  page = std::make_unique<ChatPage>(*chat);
  page->show();
  EXPECT_EQ(page->input()->toPlainText(), "draft");
  QTest::mouseClick(page->sendButton(), Qt::LeftButton);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages().front().text, "draft");
  EXPECT_FALSE(page->sendButton()->isVisibleTo(page.get()));
}

TEST_F(ChatPageTest, AMessageTheCoreRefusesIsMarkedNotSent) {
  ChatInput* input = page->input();
  input->setFocus();
  QTest::keyClicks(input, "arrives");
  key(input, QEvent::KeyPress, Qt::Key_Return, {});
  // The core has taken the first message before it is told to refuse the next.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_send_chat") == 1; }));
  coreTurn();
  core.script("session_send_chat",
              {{"replies", nlohmann::json::array({nlohmann::json::array({1, "NOT_SENT", "not carried", nullptr})})}});
  QTest::keyClicks(input, "refused");
  key(input, QEvent::KeyPress, Qt::Key_Return, {});
  auto notSent = [&] { return page->findChildren<QLabel*>("chatNotSent"); };
  // A label laid into a shown bubble shows on the loop's next turn: wait for it as drawn.
  ASSERT_TRUE(pumpUntil([&] { return notSent().size() == 1 && notSent()[0]->isVisible(); }));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_TRUE(messages()[0].notSent);
  EXPECT_FALSE(messages()[1].notSent);
  // The mark stands under the refused message's own bubble.
  const auto bubbles = page->bubbles();
  ASSERT_EQ(bubbles.size(), 2u);
  EXPECT_TRUE(bubbles[0]->findChildren<QLabel*>("chatNotSent").isEmpty());
  ASSERT_EQ(bubbles[1]->findChildren<QLabel*>("chatNotSent").size(), 1);
  EXPECT_EQ(bubbles[1]->findChildren<QLabel*>("chatNotSent")[0]->text(), "Not sent");
  // The mark shows once the page has laid the bubble out again.
  EXPECT_TRUE(pumpUntil([&] {
    const auto now = page->bubbles();
    if (now.size() != 2) return false;
    const auto marks = now[1]->findChildren<QLabel*>("chatNotSent");
    return marks.size() == 1 && marks[0]->isVisible();
  }));
}

TEST_F(ChatPageTest, TheChatWindowFloatsInThePagesOverlayAndTogglesWithFocus) {
  QWidget host;
  host.resize(800, 600);
  auto state = std::make_shared<BlockableOverlayState>();
  auto* overlay = new BlockableOverlay(nullptr, state, &host);
  overlay->resize(host.size());
  host.show();
  // Without an overlay nothing shows.
  ffi->chatModel->toggleChatOverlay();
  EXPECT_FALSE(chat->overlayShown());
  // As the session page hands its overlay over.
  PageSession attach(*ffi);
  state->applyFfi(attach);
  ffi->chatModel->toggleChatOverlay(QPointF(100, 60));
  ASSERT_TRUE(chat->overlayShown());
  EXPECT_EQ(chat->chatWindow()->parentWidget(), overlay);
  EXPECT_TRUE(state->middleBlocked());
  EXPECT_TRUE(chat->isWindowFocus()());
  // Its input takes the focus a moment later, on the window's clock.
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(pumpUntil([&] { return chat->inputNode && chat->inputNode->hasFocus(); }));
  // A press on the page beside it takes its focus; a press inside gives it back.
  QTest::mouseClick(overlay->middleLayer(), Qt::LeftButton, {}, QPoint(700, 500));
  EXPECT_FALSE(state->middleBlocked());
  EXPECT_FALSE(chat->isWindowFocus()());
  QTest::mouseClick(chat->inputNode, Qt::LeftButton);
  EXPECT_TRUE(chat->isWindowFocus()());
  EXPECT_TRUE(state->middleBlocked());
  // Toggled again it goes, and unblocks the page.
  ffi->chatModel->toggleChatOverlay();
  EXPECT_FALSE(chat->overlayShown());
  EXPECT_FALSE(state->middleBlocked());
  // A message from the peer opens it again.
  ffi->chatModel->receive(ChatModel::clientModeID, "hello");
  EXPECT_TRUE(chat->overlayShown());
  ffi->chatModel->close();
  EXPECT_FALSE(chat->overlayShown());
}

using CmPageTest = CmChatFixture;

TEST_F(CmPageTest, WhenTheClientDisconnectsTheInputGoesAndTheMessagesStay) {
  list->addConnection({{"name", "add_connection"}, {"client", clientRecord(3, "111").dump()}});
  ffi->chatModel->receive(3, "hello");
  ChatPage page(*chat, ChatPageType::desktopCM);
  ChatPage overlayPage(*chat);
  page.show();
  overlayPage.show();
  EXPECT_FALSE(page.readOnly());
  list->onClientRemove({{"name", "on_client_remove"}, {"id", "3"}, {"close", "false"}});
  QApplication::processEvents();
  EXPECT_TRUE(page.readOnly());
  EXPECT_FALSE(page.input()->isVisibleTo(&page));
  EXPECT_EQ(page.bubbles().size(), 1u);
  // The chat window of a session never loses its input.
  EXPECT_FALSE(overlayPage.readOnly());
}

TEST_F(CmPageTest, ScrollingUpShowsTheButtonBackToTheNewest) {
  list->addConnection({{"name", "add_connection"}, {"client", clientRecord(3, "111").dump()}});
  for (int i = 0; i < 40; ++i) ffi->chatModel->receive(3, "line " + std::to_string(i));
  ChatPage page(*chat, ChatPageType::desktopCM);
  page.resize(400, 300);
  page.show();
  QApplication::processEvents();
  auto* bar = page.list()->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 400 && bar->value() == bar->maximum(); }));
  EXPECT_FALSE(page.scrollToBottomButton()->isVisible());
  bar->setValue(bar->maximum() - 300);
  EXPECT_TRUE(page.scrollToBottomButton()->isVisible());
  QTest::mouseClick(page.scrollToBottomButton(), Qt::LeftButton);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(page.scrollToBottomButton()->isVisible());
}

}  // namespace
}  // namespace zr::testing
