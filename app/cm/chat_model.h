#pragma once
// The text chats of one session object and where they show: on the controlling side the
// conversation with the tab's peer, in the connection manager one conversation per remote
// peer, shown in the window's side page.

#include "session/placeholder_models.h"

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zr {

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
};

struct MessageBody {
  ChatUser chatUser;
  std::vector<ChatMessage> chatMessages;  // newest first
  void insert(ChatMessage m) { chatMessages.insert(chatMessages.begin(), std::move(m)); }
  void clear() { chatMessages.clear(); }
};

class Chat : public QObject, public ChatEvents {
  Q_OBJECT
public:
  explicit Chat(FFI& ffi);

  FFI& ffi() const { return ffi_; }
  // All conversations, in the order they were filed.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  const MessageBody* find(const MessageKey& key) const;
  const MessageKey& currentKey() const { return currentKey_; }
  const ChatUser& me() const { return me_; }
  bool isShowCMSidePage() const { return sidePage_; }
  bool overlayShown() const { return overlay_; }
  // Whether the chat input holds the focus (the view tells).
  bool inputFocused = false;
  // What the side page does to the window: 700 wide when open, 300 when closed.
  std::function<void(bool open)> resizeForSidePage;

  void updateConnIdOfKey(const MessageKey& key);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void changeCurrentKey(const std::string& peerId, int connId) override;
  void receive(int connId, const std::string& text) override;
  // Trims the text; an empty one is neither kept nor sent.
  void send(const std::string& text);
  void showChatPage(const MessageKey& key);
  void toggleCMSidePage();
  void toggleChatOverlay() override;
  void resetClientMode() override;
  void close() override;
  void voiceCallChanged() override { emit changed(); }

signals:
  void changed();

private:
  MessageBody* findMutable(const MessageKey& key);
  ConnectionList* connections() const;

  FFI& ffi_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  MessageKey currentKey_;
  ChatUser me_;
  bool sidePage_ = false;
  bool overlay_ = false;
};

// The chat layer of a session object; none before it is installed.
Chat* chatOf(FFI& ffi);

// Every session object of this window gets its chat from now on.
void installChat(class WindowScope& scope);

}  // namespace zr
