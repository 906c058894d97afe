#pragma once
// The text chats of one session object and where they show: on the controlling side the
// conversation with the tab's peer, in the connection manager one conversation per remote
// peer, shown in the window's side page.

#include "dialogs/overlays/draggable.h"
#include "foundation/core/observable.h"
#include "session/placeholder_models.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class BlockableOverlay;
class ConnectionList;

// A conversation's key: a peer keeps one conversation per side, whatever connection it uses.
struct MessageKey {
  std::string peerId;
  int connId = -2;
  bool isOut() const { return connId == ChatModel::clientModeID; }
  bool operator==(const MessageKey& o) const { return peerId == o.peerId && isOut() == o.isOut(); }
};
struct MessageKeyHash {
  size_t operator()(const MessageKey& k) const {
    return std::hash<std::string>()(k.peerId) ^ std::hash<bool>()(k.isOut());
  }
};

struct ChatUser {
  std::string id;
  std::optional<std::string> firstName;
};

struct ChatMessage {
  std::string text;
  ChatUser user;
  QDateTime createdAt;
  // Names one of this user's messages while its send is under way; 0 for the others'.
  uint64_t serial = 0;
  // The core refused the send: the bubble says so.
  bool notSent = false;
};

struct MessageBody {
  ChatUser chatUser;
  std::vector<ChatMessage> chatMessages;  // newest first
  void insert(ChatMessage m) { chatMessages.insert(chatMessages.begin(), std::move(m)); }
  void clear() { chatMessages.clear(); }
};

class Chat : public QObject, public ChatEvents, public ChatWindowModel {
  Q_OBJECT
public:
  explicit Chat(FFI& ffi);
  ~Chat() override;

  FFI& ffi() const { return ffi_; }
  // All conversations, in the order they were filed.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  const MessageBody* find(const MessageKey& key) const;
  const MessageKey& currentKey() const { return currentKey_; }
  const ChatUser& me() const { return me_; }
  bool isShowCMSidePage() const { return sidePage_; }
  // Whether the chat window floats over the session page.
  bool overlayShown() const { return !chatWindow_.isNull(); }
  QWidget* chatWindow() const { return chatWindow_; }
  QPointF chatWindowPosition() const { return chatWindowPosition_; }
  // Whether the chat input holds the focus (the view tells).
  bool inputFocused = false;
  // The chat input of the view that shows this model, for `requestChatInputFocus`: that
  // view clears it when it goes, before its input does.
  QWidget* inputNode = nullptr;
  // The draft of the input survives the view.
  std::string draft;
  // What the side page does to the window: 700 wide when open, 300 when closed.
  std::function<void(bool open)> resizeForSidePage;

  void updateConnIdOfKey(const MessageKey& key);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void changeCurrentKey(const std::string& peerId, int connId) override;
  void receive(int connId, const std::string& text) override;
  // Trims the text; an empty one is neither kept nor sent.
  void send(const std::string& text);
  // The core refused to send this user's message `serial`.
  void markNotSent(uint64_t serial);
  void showChatPage(const MessageKey& key);
  void toggleCMSidePage();
  void toggleChatOverlay(std::optional<QPointF> chatInitPos) override;
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void setOverlayState(BlockableOverlayState& state) override;
  // Focuses the chat input a moment later, once a view has attached it.
  void requestChatInputFocus();
  void resetClientMode() override;
  void close() override;
  void voiceCallChanged() override { emit changed(); }

  // The chat window's side.
  Observable<bool>& isWindowFocus() override { return isWindowFocus_; }
  QWidget* buildChatPage() override;
  void hideChatWindowOverlay() override;
  void setChatWindowPosition(QPointF p) override;
  // A press inside the chat window after the page took the focus.
  void regainFocus();

signals:
  void changed();

private:
  MessageBody* findMutable(const MessageKey& key);
  QDateTime now() const;
  ConnectionList* connections() const;

  FFI& ffi_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  MessageKey currentKey_;
  ChatUser me_;
  uint64_t lastSerial_ = 0;
  bool sidePage_ = false;
  Observable<bool> isWindowFocus_{true};
  QPointF chatWindowPosition_{20, 80};
  // The session page's overlay; none until the page hands it over, or once it has gone.
  QPointer<BlockableOverlay> overlay_;
  QPointer<QWidget> chatWindow_;
  Subscription middleSub_;
};

// The chat layer of a session object; none before it is installed.
Chat* chatOf(FFI& ffi);

// Every session object of this window gets its chat from now on.
void installChat(class WindowScope& scope);

}  // namespace zr
