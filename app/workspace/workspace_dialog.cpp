#include "workspace/workspace_dialog.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zr {

std::string jsonText(const nlohmann::ordered_json& j, const char* key) {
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
    QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);
  });
  actions_.push_back(b);
  return b;
}

void WorkspaceDialogView::setError(const QString& message) {
  errorLine_->setText(message);
  errorLine_->setVisible(!message.isEmpty());
}

}  // namespace zr
