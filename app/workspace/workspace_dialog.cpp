/*
 * Builds the parts that the workspace dialogs share: title, error line, action buttons and close
 * icon. A derived view adds these while it is being constructed; the frame then collects the title
 * widget and the buttons from it. Presses come back through the event loop to the view, which
 * answers them or cancels.
 */
#include "workspace/workspace_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QTextLayout>

namespace zr {

std::string jsonText(const nlohmann::ordered_json& j, const char* key) {
  // The key must be known to exist before the const operator[] is used, since that one cannot
  // insert a missing key. A null or a number also gives the empty string.
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

std::string computerLabel(const nlohmann::ordered_json& device) {
  const std::string site = jsonText(device, "siteName");
  return site.empty() ? jsonText(device, "pcName") : site;
}

bool copyToClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(text);
  // setText reports nothing, so the text is read back to learn whether it arrived.
  return clipboard->text() == text;
}

WorkspaceDialogView::WorkspaceDialogView(Scope& outer, const char* name, QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, name)), title_(new QLabel), errorLine_(new QLabel) {
  setObjectName(name);
  title_->setObjectName("dialogTitle");
  title_->setTextFormat(Qt::PlainText);
  title_->setStyleSheet("font-weight: 600; font-size: 16px;");
  errorLine_->setObjectName("dialogError");
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setWordWrap(true);
  errorLine_->setStyleSheet("color: #c62828;");
  errorLine_->hide();
}

WorkspaceDialogView::~WorkspaceDialogView() { scope_->close(); }

QPushButton* WorkspaceDialogView::addAction(const QString& text, const char* name, std::function<void()> pressed,
                                            bool outline) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAutoDefault(false);
  b->setStyleSheet(outline ? "QPushButton { border: 1px solid #0071FF; border-radius: 4px; padding: 6px 14px; "
                             "color: #0071FF; background: transparent; } QPushButton:disabled { border-color: #CCCCCC; color: #999999; }"
                           : "QPushButton { border: none; border-radius: 4px; padding: 6px 14px; background: #0071FF; "
                             "color: white; } QPushButton:disabled { background: #CCCCCC; color: #777777; }");
  // Answered after the click ends: the press may close the dialog and take the button with it.
  QObject::connect(b, &QPushButton::clicked, this, [this, f = std::move(pressed)] {
    // With `this` as the context, Qt drops the queued call if the view is deleted first. The
    // callback is copied into each call, so the button can be pressed again.
    QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);
  });
  actions_.push_back(b);
  return b;
}

QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString out;
  for (int n = 0; n < lines; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The line has no extent until its width is set, so textLength must be read after this. With
    // lines = 2 and text for three, the first pass adds line one whole; the second sees more text
    // and elides everything from line two's start. No break is inserted between the parts.
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    const bool more = line.textStart() + line.textLength() < text.size();
    // The last line takes the rest, cut with an ellipsis.
    out += n + 1 == lines && more ? QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width)
                                  : part;
  }
  layout.endLayout();
  return out;
}

QToolButton* WorkspaceDialogView::addTitleClose(const char* name) {
  // From here on titleWidget() returns this row, so a view must call this before the frame asks
  // for its title.
  titleRow_ = new QWidget;
  auto* row = new QHBoxLayout(titleRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(title_, 1);
  auto* close = new QToolButton;
  close->setObjectName(name);
  close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close->setToolTip("Cancel");
  close->setAccessibleName("Cancel");
  close->setAutoRaise(true);
  // Not reached by Tab: Escape does the same.
  close->setFocusPolicy(Qt::NoFocus);
  row->addWidget(close, 0, Qt::AlignTop);
  // Answered after the click ends: the close takes the button with it.
  QObject::connect(close, &QToolButton::clicked, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { cancel(); }, Qt::QueuedConnection);
  });
  return close;
}

void WorkspaceDialogView::setError(const QString& message) {
  errorLine_->setText(message);
  errorLine_->setVisible(!message.isEmpty());
}

}  // namespace zr
