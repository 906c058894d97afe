#include "cm/chat_view.h"

#include "cm/chat_model.h"
#include "dialogs/controls/ui_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

std::vector<std::string> chatRows(const MessageBody& body, const std::string& myId) {
  std::vector<std::string> rows;
  QDate day;
  for (auto it = body.chatMessages.rbegin(); it != body.chatMessages.rend(); ++it) {
    const QDate date = it->createdAt.toLocalTime().date();
    if (date != day) {
      rows.push_back(date.toString("yyyy-MM-dd").toStdString());
      day = date;
    }
    const std::string who = it->user.id == myId ? std::string("Me") : it->user.firstName.value_or(it->user.id);
    rows.push_back(who + ": " + it->text);
  }
  return rows;
}

ChatPage::ChatPage(Chat& chat, QWidget* parent) : QWidget(parent), chat_(chat) {
  setObjectName("chatPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  list_ = new QListWidget;
  list_->setObjectName("chatMessages");
  list_->setWordWrap(true);
  column->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  input_ = new QLineEdit;
  input_->setObjectName("chatInput");
  input_->setPlaceholderText(translateUi(this, "Write a message"));
  input_->installEventFilter(this);
  row->addWidget(input_, 1);
  auto* send = new QPushButton(translateUi(this, "Send"));
  send->setObjectName("chatSend");
  row->addWidget(send);
  column->addLayout(row);
  connect(send, &QPushButton::clicked, this, &ChatPage::sendInput);
  connect(input_, &QLineEdit::returnPressed, this, &ChatPage::sendInput);
  connect(&chat_, &Chat::changed, this, &ChatPage::refresh);
  refresh();
}

void ChatPage::sendInput() {
  chat_.send(input_->text().toStdString());
  input_->clear();
}

bool ChatPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    chat_.inputFocused = e->type() == QEvent::FocusIn;
  return QWidget::eventFilter(watched, e);
}

void ChatPage::refresh() {
  list_->clear();
  const MessageBody* body = chat_.find(chat_.currentKey());
  if (!body) return;
  for (const auto& row : chatRows(*body, chat_.me().id)) list_->addItem(QString::fromStdString(row));
  list_->scrollToBottom();
}

}  // namespace zr
