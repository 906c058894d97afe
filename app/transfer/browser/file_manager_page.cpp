#include "transfer/browser/file_manager_page.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/util/helpers.h"
#include "foundation/util/wakelock.h"
#include "session/ffi.h"
#include "session/peer_info.h"
#include "transfer/browser/file_manager_view.h"
#include "transfer/file_controller.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_models.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cctype>

namespace zr {

namespace {

void debugLine(const std::string& line) { qCDebug(lcTransfer).noquote() << QString::fromStdString(line); }

QCoro::Task<> closeSession(std::shared_ptr<FFI> ffi, QPointer<WindowScope> scope, std::string key, std::string tag) {
  // The panes' folders are saved before the session goes, whether that worked or not.
  if (FileTransferModels* m = fileTransferModels(*ffi)) {
    try {
      co_await m->close();
    } catch (const std::exception& e) {
      debugLine(std::string("file model close failed: ") + e.what());
    }
  }
  co_await ffi->close();
  ffi->dialogManager().dismissAll();
  if (!scope) co_return;
  if (auto wakelock = scope->locator().tryFind<WakelockManager>()) wakelock->disable(key);
  if (scope->locator().tryFind<FFI>(tag) == ffi) scope->locator().remove<FFI>(tag);
}

QCoro::Task<> cancelFlow(JobController* jobs, int id) { co_await jobs->cancelJob(id); }

// The dropped item's name: what follows its last separator of this system.
std::string lastComponent(const std::string& path, bool isWindows) {
  size_t cut = std::string::npos;
  for (size_t i = path.size(); i-- > 0;)
    if (PathUtil::isSeparator(path[i], isWindows)) {
      cut = i;
      break;
    }
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Reads each dropped item's kind and length through the local side, then sends them all.
QCoro::Task<> sendDropped(FileController* local, FileController* remote, std::vector<std::string> paths) {
  const bool windows = local->options.isWindows;
  SelectedItems chosen(true);
  for (std::string path : paths) {
    // Trailing separators name the folder itself.
    while (path.size() > 1 && PathUtil::isSeparator(path.back(), windows)) path.pop_back();
    const std::string name = lastComponent(path, windows);
    if (name.empty()) continue;
    const std::string parent = PathUtil::dirname(path, windows);
    FileDirectory listing;
    try {
      listing = co_await local->fileFetcher().fetchDirectory(parent, true, true);
    } catch (const std::exception& e) {
      debugLine("drop abandoned, cannot read " + parent + ": " + e.what());
      co_return;
    }
    EntryPtr found;
    for (const auto& e : listing.entries)
      if (e->name == name) found = e;
    if (!found) {
      debugLine("drop abandoned, no length for " + path);
      co_return;
    }
    auto entry = std::make_shared<Entry>();
    // A folder goes as a folder, so that its contents follow it.
    entry->entryType = found->isDirectory() ? 0 : 4;
    entry->name = name;
    entry->path = path;
    entry->size = found->isDirectory() ? 0 : found->size;
    entry->modifiedTime = found->modifiedTime;
    chosen.add(entry);
  }
  if (chosen.items().empty()) co_return;
  co_await local->sendFiles(chosen, remote->directoryData());
}

QToolButton* jobButton(QStyle::StandardPixmap icon, const QString& tip, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(parent->style()->standardIcon(icon));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setStyleSheet("QToolButton{background:#0071FF;border-radius:4px;}QToolButton:hover{background:#2C8CFF;}");
  return b;
}

// Cuts at the start, so that the end of a path stays visible.
class StartElidedLabel : public QLabel {
public:
  StartElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setToolTip(full_);
    setMinimumWidth(20);
    setText(full_);
  }

protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    setText(fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
  }

private:
  QString full_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The job list

FileJobList::FileJobList(WindowScope& scope, FileTransferModels& model, QWidget* parent)
    : QWidget(parent), scope_(scope), model_(model) {
  setObjectName("fileJobList");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("jobScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  rows_ = new QVBoxLayout(body);
  rows_->setContentsMargins(4, 4, 4, 4);
  rows_->setSpacing(6);
  scroll->setWidget(body);
  column->addWidget(scroll);
  QPointer<FileJobList> self(this);
  sub_ = model_.jobController.jobTable.listen([self](const std::vector<JobRow>&) {
    if (self) self->rebuild();
  });
  rebuild();
}

void FileJobList::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setProperty("gone", true);
      w->deleteLater();
    }
    delete item;
  }
  const auto& table = model_.jobController.jobTable();
  if (table.empty()) {
    auto* empty = new QWidget;
    empty->setObjectName("jobListEmpty");
    auto* col = new QVBoxLayout(empty);
    auto* picture = new QLabel("\u21C4", empty);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet("font-size:32px;color:#0071FF;");
    picture->setFixedHeight(40);
    col->addWidget(picture);
    auto* text = new QLabel(translateUi(scope_, "No transfers in progress"), empty);
    text->setObjectName("jobListEmptyText");
    text->setAlignment(Qt::AlignCenter);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    col->addWidget(text);
    rows_->addWidget(empty);
  } else {
    for (size_t i = 0; i < table.size(); ++i) rows_->addWidget(card(table[i], int(i)));
  }
  rows_->addStretch(1);
}

QWidget* FileJobList::card(const JobRow& row, int index) {
  auto* card = new QFrame;
  card->setObjectName("jobCard");
  card->setProperty("jobId", row->id);
  card->setStyleSheet("#jobCard{background:palette(base);border-radius:15px;}");
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(8, 6, 8, 6);
  const bool isDelete = row->type == JobType::deleteFile || row->type == JobType::deleteDir;
  auto* icon = new QLabel(isDelete ? "\u2715" : row->isRemoteToLocal ? "\u2039" : "\u203A", card);
  icon->setObjectName("jobIcon");
  icon->setProperty("direction", isDelete ? "delete" : row->isRemoteToLocal ? "download" : "upload");
  icon->setStyleSheet("font-size:20px;");
  h->addWidget(icon);
  auto* col = new QVBoxLayout;
  auto* name = new StartElidedLabel(QString::fromStdString(row->jobName), card);
  name->setObjectName("jobName");
  col->addWidget(name);
  const QString status = QString::fromStdString(row->getStatus(scope_));
  auto* line = new QLabel(status, card);
  line->setObjectName("jobStatus");
  line->setToolTip(status);
  line->setStyleSheet("color:grey;font-size:12px;");
  col->addWidget(line);
  if (row->type == JobType::transfer && row->state == JobState::inProgress) {
    auto* bar = new QProgressBar(card);
    bar->setObjectName("jobProgress");
    bar->setFixedHeight(kDesktopFileTransferRowHeight);
    bar->setRange(0, 1000);
    bar->setValue(int(row->percent() * 1000));
    bar->setTextVisible(true);
    bar->setAlignment(Qt::AlignCenter);
    QString text = QString::fromStdString(row->percentText());
    if (row->recvJobRes) text += " " + readableFileSize(row->speed) + "/s";
    bar->setFormat(text);
    col->addWidget(bar);
  }
  h->addLayout(col, 1);
  JobController* jobs = &model_.jobController;
  const int id = row->id;
  if (row->state == JobState::paused) {
    auto* resume = jobButton(QStyle::SP_BrowserReload, translateUi(scope_, "Resume"), "jobResume", card);
    connect(resume, &QToolButton::clicked, this, [jobs, id] { jobs->resumeJob(id); });
    h->addWidget(resume);
  }
  auto* remove = jobButton(QStyle::SP_TitleBarCloseButton, translateUi(scope_, "Delete"), "jobDelete", card);
  WindowScope* s = &scope_;
  connect(remove, &QToolButton::clicked, this, [s, jobs, id, index] {
    // The row goes at its position first; the core still hears of the cancel.
    std::vector<JobRow> table = jobs->jobTable();
    if (index >= 0 && index < int(table.size())) {
      table.erase(table.begin() + index);
      jobs->jobTable.assign(std::move(table));
      jobs->refresh();
    }
    s->spawn(cancelFlow(jobs, id), "cancel job");
  });
  h->addWidget(remove);
  return card;
}

// ---------------------------------------------------------------------------------------------
// The page

FileManagerPage::FileManagerPage(WindowScope& scope, FileManagerPageParams params, QWidget* parent)
    : QWidget(parent), scope_(&scope), params_(std::move(params)) {
  setObjectName("fileManagerPage");
  uniqueKey_ = QUuid::createUuid().toString().toStdString();
  // 1-2. The session in file-transfer mode.
  if (!scope.locator().isRegistered<FileEventsFactory>()) installFileTransferModels(scope);
  ffi_ = std::make_shared<FFI>(scope);
  // Files dropped on a remote view go to the remote Desktop once both panes are ready.
  if (FileTransferModels* dropTo = model()) dropTo->zantorRemoteDropFiles = params_.initialDroppedFiles;
  StartArgs a;
  a.isFileTransfer = true;
  a.password = params_.password;
  a.isSharedPassword = params_.isSharedPassword;
  a.forceRelay = params_.forceRelay;
  a.connToken = params_.connToken;
  ffi_->start(params_.id, a);
  // 4-6. Registered for the window, keeping the computer awake, its dialogs over this tab only.
  scope.locator().put<FFI>(ffi_, "ft_" + params_.id);
  if (auto wakelock = scope.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  ffi_->dialogManager().overlayState()->mount(this);
  // 3, 7. After the first frame: the connecting dialog, then the window's title follows this tab.
  QPointer<FileManagerPage> self(this);
  std::weak_ptr<DesktopTabController> tabs = params_.tabController;
  const std::string id = params_.id;
  scope.later([self, tabs, id] {
    if (!self || !self->ffi_) return;
    WindowScope* s = self->scope_;
    // A session whose peer answered before the first frame has nothing left to wait for; else
    // the dialog goes once the peer's information is in, which may come after its own dismissal.
    if (!self->ffi_->pi().isSet()) {
      const std::string tag = self->ffi_->dialogManager().showLoading(translateUi(*s, "Connecting...").toStdString(),
                                                                      [s] { closeConnection(*s); });
      FFI* f = self->ffi_.get();
      self->connected_ = f->pi().isSet.listen([f, tag](bool set) {
        if (set) f->dialogManager().dismissByTag(tag);
      });
    }
    if (auto t = tabs.lock(); t && t->onSelected) t->onSelected(id);
  });
  connect(&scope, &WindowScope::closing, this, [this] { endSession(); });

  FileTransferModels* m = model();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(6);
  if (!m) return;
  local_ = new FileManagerView(scope, m->localController, *ffi_, this);
  remote_ = new FileManagerView(scope, m->remoteController, *ffi_, this);
  jobs_ = new FileJobList(scope, *m, this);
  for (FileManagerView* pane : {local_, remote_}) {
    pane->setAcceptDrops(true);
    pane->installEventFilter(this);
  }
  row->addWidget(local_, 3);
  row->addWidget(remote_, 3);
  row->addWidget(jobs_, 2);
  if (ffi_->bind().mainGetAppNameSync() == "ZantorRemoteTechnician") {
    auto* column = new QVBoxLayout;
    auto* close = new QPushButton("Close", this);
    close->setObjectName("fileTransferClose");
    connect(close, &QPushButton::clicked, this, [this] {
      if (scope_) closeConnection(*scope_, params_.id);
    });
    column->addStretch(1);
    column->addWidget(close, 0, Qt::AlignRight);
    row->addLayout(column);
  }
}

FileManagerPage::~FileManagerPage() { endSession(); }

FileTransferModels* FileManagerPage::model() const { return ffi_ ? fileTransferModels(*ffi_) : nullptr; }

void FileManagerPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Back in view: the job list's watchers rebuild.
  if (FileTransferModels* m = model()) m->jobController.refresh();
}

bool FileManagerPage::eventFilter(QObject* watched, QEvent* e) {
  const bool pane = watched == local_ || watched == remote_;
  if (pane && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
    auto* de = static_cast<QDragMoveEvent*>(e);
    if (de->mimeData()->hasUrls()) de->acceptProposedAction();
    return true;
  }
  if (pane && e->type() == QEvent::Drop) {
    auto* de = static_cast<QDropEvent*>(e);
    std::vector<std::string> paths;
    for (const QUrl& url : de->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
    de->acceptProposedAction();
    handleDragDone(std::move(paths), watched == local_);
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void FileManagerPage::handleDragDone(std::vector<std::string> paths, bool isLocal) {
  if (isLocal || !ffi_) return;
  FileTransferModels* m = model();
  if (!m) return;
  // This side's paths are Windows paths; a drop may name them with either separator.
  for (auto& p : paths) {
    if (!m->localController.options.isWindows) continue;
    // A file address names a drive as "/C:/...".
    if (p.size() > 2 && (p[0] == '/' || p[0] == '\\') && std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == ':')
      p.erase(0, 1);
    std::replace(p.begin(), p.end(), '/', '\\');
  }
  ffi_->sessionScope().spawn(sendDropped(&m->localController, &m->remoteController, std::move(paths)), "drop");
}

void FileManagerPage::endSession() {
  connected_ = Subscription();
  if (!ffi_) return;
  std::shared_ptr<FFI> ffi = std::move(ffi_);
  if (!scope_) return;
  scope_->spawn(closeSession(std::move(ffi), scope_, uniqueKey_, "ft_" + params_.id), "close file-transfer session");
}

}  // namespace zr
