/*
 * Shows and stores the default local and remote folders. The constructor builds the widgets, reads
 * both options and starts load(), which fills a blank local folder; save() and pickFolder() start
 * from their buttons. The flags, the error and the remote choice are kept in members, and update()
 * carries them to the widgets, so a change to them has to be followed by that call. The local
 * folder is held nowhere but in its text field. The flows run in scope_, which the destructor
 * closes.
 */
#include "transfer/file_settings_section.h"

#include "bridge/corvidex.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "transfer/file_settings.h"
#include "transfer/transfer_log.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace zr {

namespace {

std::string trimmed(const QString& s) { return s.trimmed().toStdString(); }

}  // namespace

ZantorRemoteFileSettings::ZantorRemoteFileSettings(WindowScope& scope, bool embedded, QWidget* parent)
    : QWidget(parent), window_(scope), scope_(scope, "file settings") {
  (void)embedded;  // the settings page's embedded form is the only one
  setObjectName("ZantorRemoteFileSettings");
  setMaximumWidth(520);
  auto* outer = new QVBoxLayout(this);
  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(area);
  auto* column = new QVBoxLayout(body);

  auto* heading = new QHBoxLayout;
  auto* icon = new QLabel(body);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(20, 20));
  auto* title = new QLabel("File", body);
  QFont f = title->font();
  f.setPointSize(20);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  heading->addWidget(icon);
  heading->addWidget(title);
  heading->addStretch();
  column->addLayout(heading);
  column->addWidget(new QLabel("Default folders for new file-transfer windows", body));

  column->addWidget(new QLabel("Local computer", body));
  auto* localRow = new QHBoxLayout;
  local_ = new QLineEdit(body);
  local_->setObjectName("localFolder");
  local_->setPlaceholderText("Downloads");
  choose_ = new QToolButton(body);
  choose_->setObjectName("chooseLocalFolder");
  choose_->setToolTip("Choose local folder");
  choose_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  connect(choose_, &QToolButton::clicked, this, [this] { scope_.spawn(pickFolder(), "choose folder"); });
  localRow->addWidget(local_);
  localRow->addWidget(choose_);
  column->addLayout(localRow);

  column->addWidget(new QLabel("Remote computer", body));
  remoteBox_ = new QComboBox(body);
  remoteBox_->setObjectName("remoteFolder");
  for (const auto& name : zantorRemoteRemoteFolders) remoteBox_->addItem(QString::fromStdString(name));
  // activated comes only from a choice by the user, so setCurrentText() in update() does not lead
  // back here.
  connect(remoteBox_, &QComboBox::activated, this, [this](int index) {
    // The index fits because the box was filled from this same list in the same order.
    remote_ = zantorRemoteRemoteFolders[size_t(index)];
    update();
  });
  column->addWidget(remoteBox_);

  auto* help = new QLabel(
      "The local folder defaults to your Downloads folder. The remote folder is opened for that computer’s user. "
      "If unavailable, Downloads is used, then the user’s home folder.",
      body);
  help->setWordWrap(true);
  column->addWidget(help);
  errorLine_ = new QLabel(body);
  errorLine_->setObjectName("error");
  errorLine_->setStyleSheet("color: #D32F2F");
  errorLine_->setTextFormat(Qt::PlainText);
  column->addWidget(errorLine_);
  savedLine_ = new QLabel("Saved", body);
  savedLine_->setObjectName("saved");
  column->addWidget(savedLine_);
  column->addStretch();
  area->setWidget(body);
  outer->addWidget(area);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  saveButton_ = new QPushButton("Save folders", this);
  saveButton_->setObjectName("saveFolders");
  connect(saveButton_, &QPushButton::clicked, this, [this] { scope_.spawn(save(), "save folders"); });
  buttons->addWidget(saveButton_);
  outer->addLayout(buttons);

  // Read once all widgets exist, since update() touches nearly all of them. If the first read
  // throws, the local field stays blank for load() to fill; if only the second does, the local
  // text is kept. Either way the remote choice becomes "Downloads".
  Corvidex& bind = bindOf(window_);
  try {
    local_->setText(QString::fromStdString(bind.mainGetLocalOption(kLocalFolderOption)));
    remote_ = zantorRemoteRemoteFolder(bind.mainGetLocalOption(kRemoteFolderOption));
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "Could not read the folder settings:" << e.what();
    remote_ = zantorRemoteRemoteFolder("");
  }
  update();
  scope_.spawn(load(), "load folder settings");
}

// Closed while the child widgets still exist: QWidget's own destructor deletes them after this
// body has run.
ZantorRemoteFileSettings::~ZantorRemoteFileSettings() { scope_.close(); }

// Hides QWidget::update(), so a plain update() in this class sets the widgets from the state
// instead of asking for a repaint.
void ZantorRemoteFileSettings::update() {
  const bool busy = saving_ || loading_;
  local_->setEnabled(!busy);
  choose_->setEnabled(!busy && window_.locator().isRegistered<FolderPicker>());
  // Stays usable during loading, because load() does not touch the remote choice.
  remoteBox_->setEnabled(!saving_);
  // The text is one of the box's items, since remote_ is only set from the list or through
  // zantorRemoteRemoteFolder().
  remoteBox_->setCurrentText(QString::fromStdString(remote_));
  errorLine_->setVisible(error_.has_value());
  errorLine_->setText(QString::fromStdString(error_.value_or("")));
  savedLine_->setVisible(saved_);
  saveButton_->setText(saving_ ? "Saving…" : "Save folders");
  saveButton_->setEnabled(!busy);
}

QCoro::Task<> ZantorRemoteFileSettings::load() {
  std::string downloads = co_await zantorRemoteLocalDownloads(window_);
  // A stored folder wins over the Downloads folder. Nothing typed can be lost in between, as the
  // field is off until loading_ is cleared.
  if (trimmed(local_->text()).empty()) local_->setText(QString::fromStdString(downloads));
  loading_ = false;
  update();
}

QCoro::Task<> ZantorRemoteFileSettings::save() {
  // Set and shown before the first co_await, so the button is off and a second save cannot start
  // during this one. The old error and "Saved" go at the same time.
  saving_ = true;
  error_.reset();
  saved_ = false;
  update();
  try {
    Corvidex& bind = bindOf(window_);
    // Blank text is stored as an empty string, which zantorRemoteInitialFolder() reads as
    // "Downloads".
    co_await guardedBy(scope_, bind.mainSetLocalOption(kLocalFolderOption, trimmed(local_->text())));
    co_await guardedBy(scope_, bind.mainSetLocalOption(kRemoteFolderOption, remote_));
    saving_ = false;
    saved_ = true;
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "Could not save the folder settings:" << e.what();
    saving_ = false;
    error_ = "Could not save settings. Please try again.";
  }
  update();
}

QCoro::Task<> ZantorRemoteFileSettings::pickFolder() {
  auto picker = window_.locator().tryFind<FolderPicker>();
  // A picker can be registered with an empty function; calling that would throw.
  if (!picker || !picker->pick) co_return;
  std::optional<std::string> chosen = co_await picker->pick(window_);
  // No value leaves the field as it was. A chosen folder only goes into the field and is stored
  // when save() runs.
  if (chosen) local_->setText(QString::fromStdString(*chosen));
}

}  // namespace zr
