/*
 * Shows the current conversation of a Chat as bubbles with date lines, above an input bar.
 * Whenever the chat or the connection list reports a change, refresh throws all rows away and
 * builds them again from the model, whose messages are stored newest first. Typed text goes from
 * the input to Chat::send and comes back as a new row through the same signal. The page also
 * writes the draft, the input's focus and the input widget itself into the chat, which uses them
 * when messages arrive and when it wants to set the focus.
 */
#include "cm/chat_view.h"

#include "cm/chat_model.h"
#include "cm/client.h"
#include "cm/connection_list.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "input/key_input.h"
#include "session/ffi.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace zr {

namespace {
constexpr const char* kAccent = "#0071FF";
constexpr const char* kBlueGrey = "#607D8B";
constexpr int kScrollButtonDistance = 200;

QDateTime local(const QDateTime& t) { return t.toLocalTime(); }

bool sameUser(const ChatMessage& a, const ChatMessage& b) { return a.user.id == b.user.id; }
}  // namespace

// The previous message is the older neighbour, and the oldest message has none, so it always gets
// a date line. Messages at 23:59 and 00:01 are two minutes apart, but their midnights differ by a
// whole day, so the later one gets a line too.
bool needsDateSeparator(const ChatMessage& message, const ChatMessage* previous) {
  if (!previous) return true;
  // Local midnights, so a day that the clocks shortened to 23 hours counts as no whole day.
  const QDateTime a(local(message.createdAt).date(), QTime(0, 0));
  const QDateTime b(local(previous->createdAt).date(), QTime(0, 0));
  const qint64 days = b.msecsTo(a) / (24LL * 3600 * 1000);
  // The absolute value also catches an older neighbour with a later date, as after the clock was
  // set back.
  return std::llabs(days) >= 1;
}

// Weeks run from Monday to Sunday. Day 4 of the year on a Thursday gives (4 - 4 + 10) / 7 = 1. A
// Sunday on day 1 gives 4 / 7 = 0 and is not turned into the last week of the year before; that
// does no harm here, as only dates of the same year and month are compared.
int chatWeekNumber(const QDate& date) { return (date.dayOfYear() - date.dayOfWeek() + 10) / 7; }

QString dateSeparatorText(const QDateTime& createdAt, const QDateTime& now) {
  const QDateTime t = local(createdAt);
  const QDate d = t.date(), n = local(now).date();
  const QLocale locale;
  // The checks go from coarse to fine and each relies on those before it: comparing days of the
  // month means something only once year and month are known to match. The nearer the date, the
  // less of it is shown.
  if (d.year() != n.year()) return locale.toString(t, "dd MMM yyyy, HH:mm");
  if (d.month() != n.month() || chatWeekNumber(d) != chatWeekNumber(n)) return locale.toString(t, "dd MMM HH:mm");
  if (d.day() != n.day()) return locale.toString(t, "ddd HH:mm");
  return locale.toString(t, "HH:mm");
}

QString bubbleTime(const QDateTime& createdAt) {
  const QTime t = local(createdAt).time();
  // Only the minutes are padded, so five past nine reads 9:05.
  return QString("%1:%2").arg(t.hour()).arg(t.minute(), 2, 10, QChar('0'));
}

int rowGap(const std::vector<ChatMessage>& messages, size_t index) {
  // Newest first, so the older neighbour stands at the next index.
  const ChatMessage* previous = index + 1 < messages.size() ? &messages[index + 1] : nullptr;
  if (needsDateSeparator(messages[index], previous)) return 0;
  // The neighbour cannot be null here, because a message without one needs a date line and has
  // returned above. Messages of one user stay close together, and a change of user opens a wider
  // gap.
  return sameUser(messages[index], *previous) ? 2 : 15;
}

ChatInput::ChatInput(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("chatInput");
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void ChatInput::keyPressEvent(QKeyEvent* e) {
  // The shift state in Qt's modifiers does not tell left from right, so the left key is followed
  // by its own presses and releases. Enter with only the right shift held therefore sends.
  if (const auto key = keyEventFromQt(*e, 0); key && key->logicalKey == LogicalKey::shiftLeft) leftShift_ = true;
  // Only the main Enter key; the keypad's Enter has the key code Enter, not Return.
  if (e->key() == Qt::Key_Return) {
    if (toPlainText().isEmpty()) return;
    if (!leftShift_) {
      // The handler reads the text from this widget, so clearing has to come after it.
      if (onSend) onSend();
      clear();
      return;
    }
    insertPlainText("\n");
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void ChatInput::keyReleaseEvent(QKeyEvent* e) {
  if (const auto key = keyEventFromQt(*e, 0); key && key->logicalKey == LogicalKey::shiftLeft) leftShift_ = false;
  QPlainTextEdit::keyReleaseEvent(e);
}

void ChatInput::focusOutEvent(QFocusEvent* e) {
  // The release of the key may go to another widget once the focus has left. A flag left set would
  // make the next Enter break the line instead of sending.
  leftShift_ = false;
  QPlainTextEdit::focusOutEvent(e);
}

ChatPage::ChatPage(Chat& chat, std::optional<ChatPageType> type, QWidget* parent)
    : QWidget(parent), chat_(chat), type_(type) {
  setObjectName("chatPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("chatMessages");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new QWidget;
  rows_->setObjectName("chatRows");
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(8, 8, 8, 8);
  rowsLayout_->setSpacing(0);
  scroll_->setWidget(rows_);
  scroll_->viewport()->installEventFilter(this);
  column->addWidget(scroll_, 1);

  toBottom_ = new QToolButton(this);
  toBottom_->setObjectName("chatScrollToBottom");
  toBottom_->setText(QStringLiteral("\u2193"));
  toBottom_->setFixedSize(32, 32);
  toBottom_->setStyleSheet("QToolButton{border-radius:16px;background:palette(button);}");
  toBottom_->hide();
  connect(toBottom_, &QToolButton::clicked, this, [this] {
    // Set before the jump, so rows that arrive next keep the list at its end.
    stickToBottom_ = true;
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  });
  auto* bar = scroll_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int v) {
    // Within one pixel of the end counts as the end. With a maximum of 1000, a value of 999 keeps
    // following new rows, while 790 stops following and, being 210 away, also shows the button.
    stickToBottom_ = bar->maximum() - v <= 1;
    toBottom_->setVisible(bar->maximum() - v > kScrollButtonDistance);
    if (toBottom_->isVisible()) toBottom_->raise();
  });
  // New rows grow the list; the newest stays in view unless the user scrolled up.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (stickToBottom_) bar->setValue(max);
  });

  inputBar_ = new QWidget;
  inputBar_->setObjectName("chatInputBar");
  auto* row = new QHBoxLayout(inputBar_);
  row->setContentsMargins(6, 4, 6, 6);
  input_ = new ChatInput;
  input_->setPlaceholderText(translateUi(chat.ffi().scope(), "Write a message"));
  input_->installEventFilter(this);
  // One line to five lines high.
  const int line = input_->fontMetrics().lineSpacing();
  input_->setMinimumHeight(line + 14);
  input_->setMaximumHeight(5 * line + 14);
  // Filled in before textChanged is connected, so restoring the draft does not write it back to
  // the chat. The send button is brought in line further down.
  input_->setPlainText(QString::fromStdString(chat.draft));
  row->addWidget(input_, 1);
  send_ = new QToolButton;
  send_->setObjectName("chatSend");
  send_->setIcon(QIcon(":/assets/send.svg"));
  send_->setText(QStringLiteral("\u27A4"));
  send_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  send_->setToolTip(translateUi(chat.ffi().scope(), "Send"));
  send_->setStyleSheet(QString("QToolButton{color:%1;font-size:18px;border:none;}").arg(kAccent));
  row->addWidget(send_);
  column->addWidget(inputBar_);
  // Does not clear the input, as ChatInput does that itself after the call; sendInput, used by the
  // button, has to clear it on its own.
  input_->onSend = [this] { chat_.send(input_->toPlainText().toStdString()); };
  connect(send_, &QToolButton::clicked, this, &ChatPage::sendInput);
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    chat_.draft = input_->toPlainText().toStdString();
    updateSendButton();
    // Grows with its lines up to the maximum.
    const int lines = std::clamp(int(input_->document()->size().height()), 1, 5);
    input_->setFixedHeight(std::clamp(lines * input_->fontMetrics().lineSpacing() + 14, input_->minimumHeight(),
                                      5 * input_->fontMetrics().lineSpacing() + 14));
  });
  chat_.inputNode = input_;
  connect(&chat_, &Chat::changed, this, &ChatPage::refresh);
  if (ConnectionList* list = connectionListOf(chat_.ffi()))
    connect(list, &ConnectionList::changed, this, &ChatPage::refresh);
  updateSendButton();
  refresh();
}

ChatPage::~ChatPage() {
  // Another page may have attached its own input since, and that one must stay.
  if (chat_.inputNode == input_) chat_.inputNode = nullptr;
}

void ChatPage::updateSendButton() { send_->setVisible(!input_->toPlainText().isEmpty()); }

void ChatPage::sendInput() {
  if (input_->toPlainText().isEmpty()) return;
  // Text of nothing but spaces gets this far; Chat::send drops it, and the input is cleared all
  // the same.
  chat_.send(input_->toPlainText().toStdString());
  input_->clear();
}

bool ChatPage::readOnly() const {
  if (type_ != ChatPageType::desktopCM) return false;
  ConnectionList* list = connectionListOf(chat_.ffi());
  if (!list) return false;
  // A connection the list does not know leaves the input usable; only a known client that has
  // disconnected hides it.
  auto client = list->find(chat_.currentKey().connId);
  return client && client->disconnected;
}

bool ChatPage::eventFilter(QObject* watched, QEvent* e) {
  // Chat::receive reads this flag to decide whether a message from another connection is counted
  // or brings its tab to the front.
  if (watched == input_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    chat_.inputFocused = e->type() == QEvent::FocusIn;
  // A press on the list takes the focus from the input.
  if (watched == scroll_->viewport() && e->type() == QEvent::MouseButtonPress) scroll_->viewport()->setFocus();
  return QWidget::eventFilter(watched, e);
}

// Seven tenths of the page, so 400 gives 280, but a page 50 wide still gets 60 and not 35.
int ChatPage::maxBubbleWidth() const { return std::max(60, int(width() * 0.7)); }

void ChatPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The bubbles on show are adjusted in place, as a resize does not rebuild the rows.
  for (QWidget* b : bubbles()) b->setMaximumWidth(maxBubbleWidth());
  placeScrollButton();
}

void ChatPage::placeScrollButton() {
  const QRect area = scroll_->geometry();
  // The button floats over the list outside the layout, so each resize must place it again:
  // centred, with 8 pixels left below it.
  toBottom_->move(area.center().x() - toBottom_->width() / 2, area.bottom() - toBottom_->height() - 8);
}

std::vector<QWidget*> ChatPage::bubbles() const {
  std::vector<QWidget*> out;
  for (QWidget* w : rows_->findChildren<QWidget*>("chatBubble")) out.push_back(w);
  // Index 0 is the newest message, so falling indexes give the order on screen from top to bottom:
  // 2, 1, 0 for three messages.
  std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->property("index").toInt() > b->property("index").toInt(); });
  return out;
}

namespace {
// Under a message of this user's that the core refused to send.
constexpr const char* kNotSent = "Not sent";

QWidget* dateLine(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName("chatDate");
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color:grey;");
  label->setContentsMargins(0, 10, 0, 6);
  return label;
}

QWidget* bubble(const ChatMessage& m, bool own, int maxWidth) {
  auto* frame = new QFrame;
  frame->setObjectName("chatBubble");
  frame->setProperty("own", own);
  // The small corner points to the author's side.
  frame->setStyleSheet(
      QString("QFrame#chatBubble{background:%1;border-top-left-radius:8px;border-top-right-radius:8px;"
              "border-bottom-left-radius:%2px;border-bottom-right-radius:%3px;}"
              "QLabel{color:white;background:transparent;}")
          .arg(own ? kAccent : kBlueGrey)
          .arg(own ? 8 : 2)
          .arg(own ? 2 : 8));
  frame->setMaximumWidth(maxWidth);
  auto* v = new QVBoxLayout(frame);
  v->setContentsMargins(10, 6, 10, 4);
  v->setSpacing(2);
  const Qt::Alignment side = own ? Qt::AlignRight : Qt::AlignLeft;
  auto* text = new QLabel(QString::fromStdString(m.text));
  text->setObjectName("chatText");
  // By default a label guesses whether its text is markup. Plain text shows what the peer typed,
  // tags included.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAlignment(side);
  v->addWidget(text);
  auto* time = new QLabel(bubbleTime(m.createdAt));
  time->setObjectName("chatTime");
  QFont small = time->font();
  small.setPointSizeF(small.pointSizeF() * 0.75);
  time->setFont(small);
  time->setAlignment(side);
  v->addWidget(time);
  if (m.notSent) {
    auto* failed = new QLabel(kNotSent);
    failed->setObjectName("chatNotSent");
    failed->setFont(small);
    failed->setAlignment(side);
    failed->setStyleSheet("color:#ffd6d6;font-weight:bold;");
    v->addWidget(failed);
  }
  return frame;
}
}  // namespace

void ChatPage::refresh() {
  // A closing window takes this page down with it: nothing is rebuilt into widgets on their way out.
  if (chat_.ffi().scope().isClosed()) return;
  inputBar_->setVisible(!readOnly());
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    // Stretches and spacings have no widget, and deleting the null pointer they return does
    // nothing.
    delete item->widget();
    delete item;
  }
  // Takes up the free height above the rows, so a short conversation sits at the bottom next to
  // the input.
  rowsLayout_->addStretch(1);
  const MessageBody* body = chat_.find(chat_.currentKey());
  if (!body) return;
  const auto& messages = body->chatMessages;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(chat_.ffi().scope().clock().nowMs());
  const std::string myId = chat_.me().id;
  // Runs from the oldest message, at the end of the vector, to the newest at index 0. The test
  // comes before the decrement, so the unsigned index does not wrap in the body and an empty list
  // makes no pass.
  for (size_t i = messages.size(); i-- > 0;) {
    const ChatMessage& m = messages[i];
    const ChatMessage* previous = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
    if (needsDateSeparator(m, previous)) rowsLayout_->addWidget(dateLine(dateSeparatorText(m.createdAt, now)));
    else rowsLayout_->addSpacing(rowGap(messages, i));
    // An empty message still gets its date line or gap, but no bubble.
    if (m.text.empty()) continue;
    const bool own = m.user.id == myId;
    auto* row = new QWidget;
    row->setObjectName("chatRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    QWidget* b = bubble(m, own, maxBubbleWidth());
    // Read back by bubbles() to sort by position in the conversation.
    b->setProperty("index", int(i));
    // The stretch goes on the side away from the author: before the bubble for own messages, which
    // pushes them right, and after it for the peer's.
    if (own) h->addStretch(1);
    h->addWidget(b);
    if (!own) h->addStretch(1);
    rowsLayout_->addWidget(row);
  }
}

}  // namespace zr
