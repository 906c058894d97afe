/*
 * Draws the file log of the currently selected connection and follows it as it changes. Two
 * subscriptions are chained: one tells when another table is selected, the other when the rows of
 * that table change. Either leads to a full rebuild from the model, so the widgets hold no state
 * of their own that needs updating. The page shows either a placeholder or a scrollable column of
 * cards.
 */
#include "cm/file_transfer_log_page.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/util/helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

// Plain text format matters because file names come from outside: by default a label would
// interpret a name containing markup as rich text.
QLabel* plain(const QString& text, const char* name) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// The action's picture (a drawn glyph) and label.
std::pair<QString, std::string> actionLook(CmFileAction a) {
  switch (a) {
    case CmFileAction::none:
      // An empty glyph tells card() to leave out both picture and label.
      return {"", ""};
    case CmFileAction::remoteToLocal:
      return {QStringLiteral("→"), "Send"};
    case CmFileAction::localToRemote:
      return {QStringLiteral("←"), "Receive"};
    case CmFileAction::remove:
      return {QStringLiteral("✕"), "Delete"};
    case CmFileAction::createDir:
      return {QStringLiteral("+"), "Create Folder"};
    case CmFileAction::rename:
      return {QStringLiteral("✎"), "Rename"};
  }
  // Reached only for a value outside the listed ones, which is then shown like none.
  return {"", ""};
}

}  // namespace

FileTransferLogPage::FileTransferLogPage(WindowScope& scope, CmFileLogModel& model, QWidget* parent)
    : QWidget(parent), scope_(scope), model_(model) {
  setObjectName("fileTransferLogPage");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(8, 8, 8, 8);
  // The subscription is kept in a member because the callback uses this page. The direct call to
  // follow() draws the initial state.
  current_ = model_.currentJobTable.listen([this](const std::shared_ptr<CmFileLogTable>&) { follow(); });
  follow();
}

void FileTransferLogPage::follow() {
  // Lets go of the previous table first, so that it no longer triggers rebuilds, even when no
  // table is selected now.
  rows_ = Subscription();
  if (auto t = model_.currentJobTable()) rows_ = t->listen([this](const std::vector<CmFileLogRow>&) { rebuild(); });
  // Drawn without waiting for a row change, so a newly selected table, or none, shows at once.
  rebuild();
}

// Builds one card from a snapshot of the row. Nothing in it updates later; new progress arrives
// with the next rebuild.
QWidget* FileTransferLogPage::card(const CmFileLog& row) {
  auto* card = new QFrame;
  card->setObjectName("fileLogCard");
  card->setFrameShape(QFrame::StyledPanel);
  auto* line = new QHBoxLayout(card);
  auto* left = new QWidget;
  // The column keeps its width even without a picture, so the file names of different cards line
  // up.
  left->setFixedWidth(50);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  auto [glyph, label] = actionLook(row.action);
  if (!glyph.isEmpty()) {
    auto* picture = plain(glyph, "fileLogPicture");
    picture->setAlignment(Qt::AlignCenter);
    leftColumn->addWidget(picture);
    auto* name = plain(qtranslate(scope_, label), "fileLogAction");
    name->setAlignment(Qt::AlignCenter);
    leftColumn->addWidget(name);
  }
  line->addWidget(left);
  auto* right = new QVBoxLayout;
  right->addWidget(plain(QString::fromStdString(row.fileName), "fileLogName"));
  if (row.totalSize > 0)
    right->addWidget(
        plain(qtranslate(scope_, "Total") + " " + readableFileSize(double(row.totalSize)), "fileLogTotal"));
  // Requires a known size, which also protects the divisions for the progress bar from a zero
  // total.
  const bool running = row.totalSize > 0 && row.state == JobState::inProgress;
  if (running)
    right->addWidget(plain(qtranslate(scope_, "Speed") + " " + readableFileSize(row.speed) + "/s", "fileLogSpeed"));
  if (row.isTransfer() && row.state != JobState::inProgress)
    right->addWidget(plain(QString::fromStdString(row.display(scope_)), "fileLogStatus"));
  if (running) {
    auto* bar = new QProgressBar;
    bar->setObjectName("fileLogProgress");
    // The bar moves in tenths of a percent while its text shows whole ones: 1 of 3 bytes gives the
    // value 333 and the text "33%".
    bar->setRange(0, 1000);
    bar->setValue(int(std::lround(1000.0 * double(row.finishedSize) / double(row.totalSize))));
    bar->setAlignment(Qt::AlignCenter);
    bar->setFormat(QString::number(std::lround(100.0 * double(row.finishedSize) / double(row.totalSize))) + "%");
    right->addWidget(bar);
  }
  line->addLayout(right, 1);
  return card;
}

void FileTransferLogPage::rebuild() {
  // Taking an item out of the layout does not delete its widget, so the two are released
  // separately. The widget goes by deleteLater(), once control is back in the event loop, and
  // takes its children along.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  auto t = model_.currentJobTable();
  // No table and an empty table look the same to the user.
  if (!t || (*t)().empty()) {
    auto* empty = new QFrame;
    empty->setObjectName("fileLogEmpty");
    auto* c = new QVBoxLayout(empty);
    c->addStretch(1);
    auto* picture = plain(QStringLiteral("⇅"), "fileLogEmptyPicture");
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet("font-size: 32px;");
    c->addWidget(picture);
    auto* text = plain(qtranslate(scope_, "No transfers in progress"), "fileLogEmptyText");
    text->setAlignment(Qt::AlignCenter);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    c->addWidget(text);
    c->addStretch(1);
    column_->addWidget(empty);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName("fileLogList");
  scroll->setWidgetResizable(true);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  for (const auto& row : (*t)()) rows->addWidget(card(*row));
  // The stretch takes up spare height, so a few cards stay at the top instead of spreading out.
  rows->addStretch(1);
  scroll->setWidget(list);
  column_->addWidget(scroll);
}

}  // namespace zr
