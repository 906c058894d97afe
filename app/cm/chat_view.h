#pragma once
// The conversation that a chat model shows: its messages under date lines (local time),
// oldest at the top, and the input bar.

#include <QDate>
#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace zr {

class Chat;
struct MessageBody;

// The rows of a conversation, top to bottom: a date line ("yyyy-MM-dd" in the local zone)
// before the first message of each day, then "name: text" per message.
std::vector<std::string> chatRows(const MessageBody& body, const std::string& myId);

class ChatPage : public QWidget {
  Q_OBJECT
public:
  explicit ChatPage(Chat& chat, QWidget* parent = nullptr);
  QListWidget* list() const { return list_; }
  QLineEdit* input() const { return input_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void refresh();
  void sendInput();
  Chat& chat_;
  QListWidget* list_ = nullptr;
  QLineEdit* input_ = nullptr;
};

}  // namespace zr
