/*
 * Checks the chat model without a chat view: conversation keys, unread counts, tab selection,
 * sending, voice call states and the controlling side's floating window. Most tests push text in
 * through the session's chatModel, as the core's events would, and then read the Chat, the
 * connection list and the recorded core calls. Since no view reports focus, the tests set
 * inputFocused by hand to choose between counting a message and moving to its tab.
 */
#include "cm/chat_fixture.h"
#include "cm/chat_model.h"
#include "cm/server_page.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "cm/connection_list.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/state/shared_states.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "testing/client_record.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace zr::testing {
namespace {

TEST(MessageKeys, APeerKeepsOneConversationPerSide) {
  // The id -1 marks the outgoing side, so it makes another key for the same peer, while 3 and 9
  // are merely two connections of one conversation. Equal keys must also hash alike.
  const MessageKey a{"123", 3}, b{"123", 9}, out{"123", -1}, other{"456", 3};
  EXPECT_EQ(a, b);
  EXPECT_EQ(MessageKeyHash()(a), MessageKeyHash()(b));
  EXPECT_FALSE(a == out);
  EXPECT_FALSE(a == other);
}

class CmChatTest : public CmChatFixture {
protected:
  void SetUp() override {
    CmChatFixture::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp, so without this check the lines
    // below would use null pointers.
    if (HasFatalFailure()) return;
    chat->resizeForSidePage = [this](bool open) { widths.push_back(open ? 700 : 300); };
    // Connection 3 gets tab 0 and connection 4 gets tab 1; the tests rely on these positions.
    list->addConnection({{"name", "add_connection"}, {"client", clientRecord(3, "111").dump()}});
    list->addConnection({{"name", "add_connection"}, {"client", clientRecord(4, "222").dump()}});
  }
  std::vector<int> widths;
};

TEST_F(CmChatTest, AMessageOpensTheSidePageOnTheSendersConversation) {
  ffi->chatModel->receive(3, "hello");
  EXPECT_TRUE(chat->isShowCMSidePage());
  EXPECT_EQ(widths, std::vector<int>{700});
  EXPECT_EQ(chat->currentKey().peerId, "111");
  ASSERT_NE(chat->find({"111", 3}), nullptr);
  EXPECT_EQ(chat->find({"111", 3})->chatMessages.front().text, "hello");
  // Selected because the input had no focus.
  EXPECT_EQ(list->tabController().state().selected, 0);
}

TEST_F(CmChatTest, SelectingATabWithUnreadChatOpensThatConversation) {
  list->addConnection({{"name", "add_connection"}, {"client", clientRecord(4, "222").dump()}});
  // Typing with the first connection while the second one writes.
  ffi->chatModel->receive(3, "hello");
  // The message before this one came without focus and so selected connection 3. From here on each
  // text for 4 only adds to its count, from 0 to 3.
  chat->inputFocused = true;
  for (const char* text : {"one", "two", "three"}) ffi->chatModel->receive(4, text);
  ASSERT_EQ(list->find(4)->unreadChatMessageCount(), 3);
  // The first message opened the page. It is closed so that selecting the tab has to open it
  // again, and closing does not clear any count.
  if (chat->isShowCMSidePage()) chat->toggleCMSidePage();
  ASSERT_FALSE(chat->isShowCMSidePage());
  selectCmTab(*scope, *list, "4");
  EXPECT_EQ(list->find(4)->unreadChatMessageCount(), 3) << "cleared after the frame";
  // Moving the clock by nothing still runs the work that is already due, here the step put off
  // until after the frame.
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(list->find(4)->unreadChatMessageCount(), 0);
  EXPECT_TRUE(chat->isShowCMSidePage());
  EXPECT_EQ(chat->currentKey().peerId, "222");
  EXPECT_EQ(chat->currentKey().connId, 4);
  // A key that is not a connection's does nothing.
  selectCmTab(*scope, *list, "4x");
  selectCmTab(*scope, *list, "99");
  EXPECT_EQ(chat->currentKey().connId, 4);
}

TEST_F(CmChatTest, WhileTypingElsewhereTheSendersUnreadCountRises) {
  // Arrives without focus, so connection 4 at tab 1 becomes the selected one.
  ffi->chatModel->receive(4, "first");
  chat->inputFocused = true;
  ffi->chatModel->receive(3, "from the other");
  EXPECT_EQ(list->find(3)->unreadChatMessageCount(), 1);
  EXPECT_EQ(list->tabController().state().selected, 1);
  // Nothing for an empty text or an unknown connection.
  ffi->chatModel->receive(3, "");
  ffi->chatModel->receive(99, "who?");
  EXPECT_EQ(list->find(3)->unreadChatMessageCount(), 1);
}

TEST_F(CmChatTest, AReconnectedPeerKeepsItsConversationUnderTheNewConnection) {
  ffi->chatModel->receive(3, "before");
  list->addConnection({{"name", "add_connection"}, {"client", clientRecord(9, "111").dump()}});
  // The lookup by peer and side finds the conversation of connection 3 and files it again under 9,
  // as the last entry.
  chat->changeCurrentKey("111", 9);
  EXPECT_EQ(chat->messages().back().first.connId, 9);
  EXPECT_EQ(chat->find({"111", 9})->chatMessages.size(), 1u);
  chat->send("   ");
  EXPECT_EQ(chat->find({"111", 9})->chatMessages.size(), 1u);
  chat->send("  after ");
  EXPECT_EQ(chat->find({"111", 9})->chatMessages.front().text, "after");
  // The trimmed text goes to connection 9, not to the 3 under which the conversation began.
  EXPECT_EQ(core.lastArgs("cm_send_chat").dump(), R"([9,"after"])");
}

TEST_F(CmChatTest, VoiceCallStatesFollowTheCoresEvents) {
  auto dispatch = ffi->ffiModel->startEventListener(ffi->sessionId, "");
  std::vector<VoiceCallStatus> seen;
  auto sub = ffi->chatModel->voiceCallStatus.listen([&](const VoiceCallStatus& v) { seen.push_back(v); });
  for (const char* name : {"on_voice_call_incoming", "on_voice_call_started", "on_voice_call_closed"})
    runFlow(*scope, dispatch({{"name", name}}));
  EXPECT_EQ(seen, (std::vector<VoiceCallStatus>{VoiceCallStatus::incoming, VoiceCallStatus::connected,
                                                VoiceCallStatus::notStarted}));
  // Outside the connection manager nobody takes an incoming call.
  ffi->chatModel->isConnManager = false;
  runFlow(*scope, dispatch({{"name", "on_voice_call_incoming"}}));
  EXPECT_EQ(ffi->chatModel->voiceCallStatus(), VoiceCallStatus::notStarted);
  runFlow(*scope, dispatch({{"name", "on_voice_call_waiting"}}));
  EXPECT_EQ(ffi->chatModel->voiceCallStatus(), VoiceCallStatus::waitingForResponse);
  // A close ends a running call, whatever its reason.
  ffi->chatModel->voiceCallStatus.set(VoiceCallStatus::connected);
  runFlow(*scope, dispatch({{"name", "on_voice_call_closed"}, {"reason", "ended"}}));
  EXPECT_EQ(ffi->chatModel->voiceCallStatus(), VoiceCallStatus::notStarted);
}

TEST_F(CmChatTest, TheControllingSideCountsMessagesOfATabNotSelected) {
  auto tabs = std::make_shared<DesktopTabController>(*scope, DesktopTabType::remoteScreen);
  scope->locator().put(tabs);
  for (const char* key : {"555", "666"}) {
    TabInfo t;
    t.key = key;
    tabs->add(std::move(t));
  }
  // Registers the unread count of 555. Without it the lookup would find nothing and the message
  // would go uncounted.
  initSharedStates(scope->locator(), "555");
  scope->desktopType = DesktopType::remote;
  FFI session(*scope);
  session.id = "555";
  Chat* own = chatOf(session);
  ASSERT_NE(own, nullptr);
  QWidget page;
  auto state = std::make_shared<BlockableOverlayState>();
  auto* overlay = new BlockableOverlay(nullptr, state, &page);
  overlay->resize(800, 600);
  // The chat window needs the overlay; without it receive would file the message but show no
  // window.
  session.chatModel->setOverlayState(*state);
  // The tab added last, 666, is selected, so this message counts on 555.
  session.chatModel->receive(ChatModel::clientModeID, "hi");
  EXPECT_EQ(UnreadChatCountState::find(scope->locator(), "555")(), 1);
  EXPECT_TRUE(own->overlayShown());
  tabs->jumpTo(0);
  session.chatModel->receive(ChatModel::clientModeID, "again");
  // Still 1: a message for the selected tab is not counted, and selecting the tab did not reset
  // the count here.
  EXPECT_EQ(UnreadChatCountState::find(scope->locator(), "555")(), 1);
  EXPECT_EQ(own->find({"555", -1})->chatMessages.size(), 2u);
  session.chatModel->resetClientMode();
  // The conversation itself must still be found, only without messages.
  EXPECT_TRUE(own->find({"555", -1})->chatMessages.empty());
  removeSharedStates(scope->locator(), "555");
}

}  // namespace
}  // namespace zr::testing
