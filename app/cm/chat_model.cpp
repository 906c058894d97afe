/*
 * Keeps the conversations of one session object and decides where they show. Incoming text enters
 * at receive, which finds the peer, opens the page, raises an unread count or moves to the
 * sender's tab, and then files the message. Outgoing text is filed by send under currentKey_
 * before the core is asked to deliver it, and a refusal finds the message again by its serial.
 * Views follow through the changed signal. The manager shows the chat in a side page; the
 * controlling side needs setOverlayState first, as its chat window floats in that overlay.
 */
#include "cm/chat_model.h"

#include "cm/audio_input.h"
#include "cm/chat_view.h"
#include "cm/connection_list.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "dialogs/controls/ui_text.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/state/state_global.h"
#include "foundation/window/desktop_multi_window.h"
#include "foundation/state/shared_states.h"
#include "foundation/util/log_line.h"
#include "session/ffi.h"
#include "session/peer_info.h"

#include <QApplication>
#include <QMouseEvent>
#include <QUuid>

#include <algorithm>

namespace zr {

namespace {
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// A message for a tab that is not selected counts on that tab.
void countUnread(WindowScope& scope, const std::string& peerId, const DesktopTabController& tabs) {
  // A negative index means the peer has no tab here, and the selected tab needs no count. An
  // out_of_range from the lookup of the count is dropped, so the message itself still goes
  // through.
  const int index = tabs.indexOf(peerId);
  if (index < 0 || index == tabs.state().selected) return;
  try {
    auto& unread = UnreadChatCountState::find(scope.locator(), peerId);
    unread.set(unread() + 1);
  } catch (const std::out_of_range&) {}
}

// A minimised window comes to the front on the sender's tab instead of counting the message.
QCoro::Task<> noteMessageOfTab(WindowScope* scope, std::string peerId, std::shared_ptr<DesktopTabController> tabs) {
  // The peer id is a copy and the tab controller a shared pointer, because this coroutine goes on
  // after receive has returned.
  const int64_t windowId = scope->get<StateGlobal>().windowId();
  auto ask = scope->get<DesktopMultiWindow>().controller(windowId).isMinimized();
  const bool minimized = co_await ask;
  if (!minimized) {
    countUnread(*scope, peerId, *tabs);
    co_return;
  }
  co_await windowOnTop(*scope, windowId);
  // Looked up only after the waits, since tabs may have been closed, moved or selected while the
  // window was coming up.
  const int index = tabs->indexOf(peerId);
  if (index >= 0 && index != tabs->state().selected) tabs->jumpTo(index, true);
}

// A press anywhere in the chat window gives it the focus back once the page took it.
class ChatWindowPress : public QObject {
public:
  // The window is the parent, so the filter goes away with it. It sits on the application because
  // a press usually lands on a child widget and not on the window itself.
  ChatWindowPress(Chat& chat, QWidget* window) : QObject(window), chat_(chat), window_(window) {
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && !chat_.isWindowFocus()()) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && (w == window_ || window_->isAncestorOf(w))) chat_.regainFocus();
    }
    // The press is only watched, never consumed, so the widget under the pointer still gets it.
    return false;
  }

private:
  Chat& chat_;
  QWidget* window_;
};
}  // namespace

Chat::Chat(FFI& ffi) : ffi_(ffi) {
  // A random id sets this user's messages apart from the peers', whose ids are their peer ids; the
  // view compares it to choose the side of a bubble.
  me_.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  me_.firstName = translateUi(ffi.scope(), "Me").toStdString();
}

// ChatWindowPress holds a reference to this object, so the window must not outlive it. The pointer
// is null if the window has already been destroyed, and deleting null does nothing.
Chat::~Chat() { delete chatWindow_.data(); }

QDateTime Chat::now() const { return QDateTime::fromMSecsSinceEpoch(ffi_.scope().clock().nowMs()); }

ConnectionList* Chat::connections() const { return connectionListOf(ffi_); }

MessageBody* Chat::findMutable(const MessageKey& key) {
  for (auto& [k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

void Chat::markNotSent(uint64_t serial) {
  // Searches all the conversations, as another one may have become current since the send. Serials
  // of own messages start at 1, so the 0 of received messages does not match. A message cleared in
  // the meantime is simply not found.
  for (auto& [key, body] : messages_)
    for (auto& m : body.chatMessages)
      if (m.serial == serial) m.notSent = true;
  emit changed();
}

const MessageBody* Chat::find(const MessageKey& key) const {
  for (const auto& [k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

// Keys compare equal by peer and side, not by connection. With {"111", 3} on file, the key {"111",
// 9} matches, and its messages move to a new last entry under 9. Outgoing keys share one
// connection id and so are not moved.
void Chat::updateConnIdOfKey(const MessageKey& key) {
  for (size_t i = 0; i < messages_.size(); ++i)
    if (messages_[i].first == key && messages_[i].first.connId != key.connId) {
      // Filed again under the new connection id, at the end.
      MessageBody body = std::move(messages_[i].second);
      messages_.erase(messages_.begin() + long(i));
      messages_.emplace_back(key, std::move(body));
      // The erase and the append have changed the vector under the loop, so it must not go on.
      break;
    }
  // Equal keys can still differ in connId, and send addresses the connection by it, so the current
  // key takes the new one. Without a current conversation, this one becomes current.
  if (currentKey_ == key || currentKey_.peerId.empty()) currentKey_ = key;
}

// The connection id is brought up to date first, so that the lookup finds an older conversation of
// the same peer instead of starting a second one.
void Chat::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  MessageBody* body = findMutable(key);
  if (!body) {
    messages_.emplace_back(key, MessageBody{message.user, {}});
    body = &messages_.back().second;
  }
  body->insert(std::move(message));
}

void Chat::changeCurrentKey(const std::string& peerId, int connId) {
  const MessageKey key{peerId, connId};
  updateConnIdOfKey(key);
  std::optional<std::string> name;
  // The name comes from the peer info on the controlling side and from the first client with this
  // peer id in the manager. An unknown or empty name does not overwrite the one already on file.
  if (key.isOut()) {
    name = ffi_.pi().username;
  } else if (ConnectionList* list = connections()) {
    for (const auto& c : list->clients())
      if (c->peerId == peerId) {
        name = c->name;
        break;
      }
  }
  if (MessageBody* body = findMutable(key)) {
    if (name && !name->empty()) body->chatUser.firstName = name;
  } else {
    messages_.emplace_back(key, MessageBody{ChatUser{peerId, name}, {}});
  }
  currentKey_ = key;
  emit changed();
}

void Chat::receive(int id, const std::string& text) {
  if (text.empty()) return;
  const bool cm = ffi_.scope().desktopType == DesktopType::cm;
  ConnectionList* list = connections();
  if (cm && list && list->window.show) list->window.show();
  std::string peerId;
  std::shared_ptr<Client> client;
  if (id == ChatModel::clientModeID) {
    peerId = ffi_.id;
  } else if (list && (client = list->find(id))) {
    peerId = client->peerId;
  }
  if (peerId.empty()) {
    logLine(lcCm, "Failed to receive msg, peerId is null");
    return;
  }
  const MessageKey key{peerId, id};
  // Opens the page before the message is filed. In the manager, a side page that is already open
  // stays on its conversation here.
  showChatPage(key);
  ChatUser sender;
  if (id == ChatModel::clientModeID) {
    sender = ChatUser{peerId, ffi_.pi().username};
    if (auto tabs = ffi_.scope().locator().tryFind<DesktopTabController>()) {
      WindowScope& scope = ffi_.scope();
      if (scope.locator().tryFind<DesktopMultiWindow>() && scope.locator().tryFind<StateGlobal>())
        scope.spawn(noteMessageOfTab(&scope, peerId, tabs), "chat message of a tab");
      else
        countUnread(scope, peerId, *tabs);
    }
  } else {
    if (!client) {
      logLine(lcCm, "Failed to receive msg, client is null");
      return;
    }
    if (list->window.toFront) list->window.toFront();
    const auto& tabs = list->tabController();
    const int selected = tabs.state().selected;
    // Tab keys are connection ids written as decimal text. No valid selection counts as another
    // tab.
    const bool otherSelected =
        selected < 0 || selected >= tabs.length() || tabs.state().tabs[size_t(selected)].key != std::to_string(id);
    // Someone typing to connection 4 is not pulled away when 3 writes: 3's unread count rises by
    // one. Without focus in the input, the window moves to 3's tab.
    if (otherSelected && inputFocused)
      client->unreadChatMessageCount.set(client->unreadChatMessageCount() + 1);
    else
      list->jumpTo(id);
    sender = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, sender, now()});
  if (id == ChatModel::clientModeID || currentKey_.peerId.empty()) currentKey_ = key;
  emit changed();
}

namespace {
// Waits for the send of a message; a refusal marks it not sent.
QCoro::Task<> awaitSend(Chat& chat, uint64_t serial, CoreFuture<void> sending) {
  try {
    co_await sending;
  } catch (const ScopeClosed&) {
    // A closing scope is not a refused send, so it passes on and the chat is left untouched.
    throw;
  } catch (const std::exception& e) {
    logLine(lcCm, "chat message not sent: " + exceptionText(e));
    chat.markNotSent(serial);
  }
}
}  // namespace

void Chat::send(const std::string& raw) {
  const std::string text = trimmed(raw);
  if (text.empty()) return;
  const uint64_t serial = ++lastSerial_;
  // Filed before the send starts, so a refusal can find the message by its serial.
  insertMessage(currentKey_, ChatMessage{text, me_, now(), serial});
  SessionScope& session = ffi_.sessionScope();
  if (currentKey_.isOut())
    session.spawn(awaitSend(*this, serial, ffi_.bind().sessionSendChat(ffi_.sessionId, text)), "sessionSendChat");
  else
    session.spawn(awaitSend(*this, serial, ffi_.bind().cmSendChat(int32_t(currentKey_.connId), text)), "cmSendChat");
  emit changed();
  if (inputNode) inputNode->setFocus(Qt::OtherFocusReason);
}

void Chat::showChatPage(const MessageKey& key) {
  if (ffi_.chatModel->isConnManager) {
    if (!sidePage_) {
      if (!(currentKey_ == key)) changeCurrentKey(key.peerId, key.connId);
      toggleCMSidePage();
    }
  } else if (!chatWindow_) {
    toggleChatOverlay(std::nullopt);
  }
}

void Chat::toggleCMSidePage() {
  if (sidePage_) {
    sidePage_ = false;
  } else {
    if (ConnectionList* list = connections()) {
      const auto& tabs = list->tabController();
      const int selected = tabs.state().selected;
      // Opening the page counts as reading the selected connection's messages, so its count drops
      // to 0. Closing it leaves the counts alone.
      if (selected >= 0 && selected < tabs.length())
        for (const auto& c : list->clients())
          if (std::to_string(c->id) == tabs.state().tabs[size_t(selected)].key) c->unreadChatMessageCount.set(0);
    }
    requestChatInputFocus();
    sidePage_ = true;
  }
  if (resizeForSidePage) resizeForSidePage(sidePage_);
  emit changed();
}

void Chat::setOverlayState(BlockableOverlayState& state) {
  overlay_ = state.overlay();
  middleSub_ = state.addMiddleBlockedListener([this](bool blocked) {
    // The user pressed the session page beside the chat window.
    if (!blocked) isWindowFocus_.set(false);
  });
}

void Chat::regainFocus() {
  // Both flags change together: the listener set in setOverlayState clears the window focus as
  // soon as the middle layer is no longer blocked.
  isWindowFocus_.set(true);
  if (overlay_) overlay_->state().setMiddleBlocked(true);
}

void Chat::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindow_) return;
  isWindowFocus_.set(true);
  if (!overlay_) return;
  overlay_->state().setMiddleBlocked(true);
  // Without a given position the window opens at the stored one, which is 20, 80 until
  // setChatWindowPosition changes it.
  auto* window = makeDraggableChatWindow(draggablePositions(ffi_.scope()).chat,
                                         chatInitPos.value_or(chatWindowPosition_), 250, 350, *this, overlay_);
  new ChatWindowPress(*this, window);
  chatWindow_ = window;
  overlay_->insertFloating(window);
  requestChatInputFocus();
  emit changed();
}

void Chat::hideChatWindowOverlay() {
  if (!chatWindow_) return;
  if (overlay_) overlay_->state().setMiddleBlocked(false);
  // Later, as the close button inside it may be what called.
  chatWindow_->hide();
  chatWindow_->deleteLater();
  // Cleared at once and not when the deletion happens, so a new window can open in between.
  chatWindow_ = nullptr;
  inputNode = nullptr;
  emit changed();
}

void Chat::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindow_)
    hideChatWindowOverlay();
  else
    showChatWindowOverlay(chatInitPos);
}

void Chat::setChatWindowPosition(QPointF p) {
  chatWindowPosition_ = p;
  emit changed();
}

QWidget* Chat::buildChatPage() { return new ChatPage(*this); }

namespace {
QCoro::Task<> focusLater(SessionScope* session, Chat* chat) {
  // The input is read after the wait, because the view may attach it, or go away, during these 100
  // ms.
  co_await sleepFor(*session, std::chrono::milliseconds(100));
  if (QWidget* input = chat->inputNode; input && input->isVisible() && input->focusPolicy() != Qt::NoFocus)
    input->setFocus(Qt::OtherFocusReason);
}
}  // namespace

void Chat::requestChatInputFocus() { ffi_.sessionScope().spawn(focusLater(&ffi_.sessionScope(), this), "chatFocus"); }

void Chat::resetClientMode() {
  // Only the messages go; the conversation and its user stay on file, and the manager's
  // conversations are not touched.
  for (auto& [k, body] : messages_)
    if (k.isOut()) body.clear();
}

void Chat::close() {
  hideChatWindowOverlay();
  emit changed();
}

Chat* chatOf(FFI& ffi) { return dynamic_cast<Chat*>(ffi.chatModel->chat()); }

void installChat(WindowScope& scope) {
  // The voice-call menus choose their microphone through the same layer.
  installAudioInput(scope);
  scope.locator().put(std::make_shared<ChatEventsFactory>(
      ChatEventsFactory{[](FFI& ffi) -> std::unique_ptr<ChatEvents> { return std::make_unique<Chat>(ffi); }}));
}

}  // namespace zr
