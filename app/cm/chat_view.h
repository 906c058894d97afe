#pragma once
// The conversation that a chat model shows: bubbles under date lines (local time),
// newest at the bottom, and the input bar. Used in the chat window over a session page
// and as the connection manager's side page.

#include <QDateTime>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zr {

class Chat;
struct ChatMessage;
struct MessageBody;

enum class ChatPageType { mobileMain, desktopCM };

// Whether a date line stands above `message`: always above the oldest, else when the local
// midnights of the two days are at least a whole 24 hours apart.
bool needsDateSeparator(const ChatMessage& message, const ChatMessage* previous);
// The date line's text, by how far `createdAt` lies from `now` (both read in the local zone).
QString dateSeparatorText(const QDateTime& createdAt, const QDateTime& now);
// Week number as the separators compare it: (day of year - weekday + 10) / 7, Monday 1.
int chatWeekNumber(const QDate& date);
// The time under a bubble's text: hour without leading zero, two-digit minutes.
QString bubbleTime(const QDateTime& createdAt);
// The space above the row of the message at `index` (newest first): 0 under a date line,
// 2 after a message of the same user, 15 otherwise.
int rowGap(const std::vector<ChatMessage>& messages, size_t index);

// The input: Enter sends, left Shift with Enter breaks the line, Enter on nothing does nothing.
class ChatInput : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit ChatInput(QWidget* parent = nullptr);
  std::function<void()> onSend;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  bool leftShift_ = false;
};

class ChatPage : public QWidget {
  Q_OBJECT
public:
  explicit ChatPage(Chat& chat, std::optional<ChatPageType> type = std::nullopt, QWidget* parent = nullptr);
  ~ChatPage() override;
  ChatInput* input() const { return input_; }
  QToolButton* sendButton() const { return send_; }
  QScrollArea* list() const { return scroll_; }
  QToolButton* scrollToBottomButton() const { return toBottom_; }
  // The message rows' bubbles, top (oldest) to bottom.
  std::vector<QWidget*> bubbles() const;
  bool readOnly() const;
  // Rebuilds from the model; the model's notices call it.
  void refresh();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void sendInput();
  void updateSendButton();
  void placeScrollButton();
  int maxBubbleWidth() const;
  Chat& chat_;
  std::optional<ChatPageType> type_;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* inputBar_ = nullptr;
  ChatInput* input_ = nullptr;
  QToolButton* send_ = nullptr;
  QToolButton* toBottom_ = nullptr;
  bool stickToBottom_ = true;
};

}  // namespace zr
