/*
 * Shows the program's version, as a flat button when a check callback is given and as a plain
 * label otherwise. The constructor builds one of the two, still empty, then asks for the version;
 * the answer comes through a completion callback and showVersion fills in the text. If the request
 * throws or ends in an error, the text stays empty.
 */
#include "admin/version_label.h"

#include "admin/admin_log.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/core/window_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zr {

ZantorRemoteVersionLabel::ZantorRemoteVersionLabel(WindowScope& scope, VersionLabelOptions options, QWidget* parent)
    : QWidget(parent), onCheck_(std::move(options.onCheck)) {
  setObjectName("versionLabel");
  auto* layout = new QHBoxLayout(this);
  const int pad = options.compact ? 2 : 8;
  layout->setContentsMargins(pad, pad, pad, pad);
  layout->addStretch(1);
  const QString style = options.compact ? "font-size: 11px;" : "font-size: 12px;";
  // options.onCheck has been moved from by now, so the choice must test the member.
  if (onCheck_) {
    button_ = new QPushButton;
    button_->setObjectName("versionButton");
    button_->setFlat(true);
    button_->setToolTip("Check for updates");
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet("QPushButton { background: transparent; border: none; color: palette(link); " + style +
                           (options.compact ? "padding: 0 2px; }" : "padding: 2px 6px; }"));
    connect(button_, &QPushButton::clicked, this, [this] { onCheck_(); });
    layout->addWidget(button_);
  } else {
    label_ = new QLabel;
    label_->setObjectName("versionText");
    label_->setTextFormat(Qt::PlainText);
    label_->setStyleSheet(style);
    layout->addWidget(label_);
  }
  // Asked once; the answer stays with the view.
  try {
    auto version = bindOf(scope).mainGetVersion();
    // The answer may come after the view is destroyed. alive_ goes with the view, so the weak
    // pointer expires and the callback returns before it touches this.
    std::weak_ptr<bool> alive = alive_;
    version.onComplete([this, alive, version]() mutable {
      if (alive.expired() || version.hasError()) return;
      showVersion(QString::fromStdString(version.get()));
    });
  } catch (const std::exception& e) {
    qCDebug(lcAdmin) << "no version:" << e.what();
  }
}

ZantorRemoteVersionLabel::~ZantorRemoteVersionLabel() = default;

// Exactly one of the two pointers is set.
QString ZantorRemoteVersionLabel::text() const { return button_ ? button_->text() : label_->text(); }

void ZantorRemoteVersionLabel::showVersion(const QString& version) {
  const QString text = "Version " + version;
  if (button_)
    button_->setText(text);
  else
    label_->setText(text);
}

}  // namespace zr
