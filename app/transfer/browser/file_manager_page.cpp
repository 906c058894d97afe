/*
 * Shows a file-transfer session as two file panes beside a list of job cards. The page starts the
 * session, registers it with the window and passes files dropped on the remote pane to a flow that
 * looks up their details and sends them. The job list listens to the job table and redraws at a
 * limited rate, reusing the card of each row that stays. Closing the window and destroying the
 * page both lead to endSession, which hands the session to a window flow, so the page may go
 * before the close has finished.
 */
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

// A flow of the window: it ends when the window closes, so the window stands after each await.
QCoro::Task<> closeSession(std::shared_ptr<FFI> ffi, WindowScope& scope, std::string key, std::string tag) {
  // The panes' folders are saved before the session goes, whether that worked or not.
  if (FileTransferModels* m = fileTransferModels(*ffi)) {
    try {
      co_await m->close();
    } catch (const std::exception& e) {
      debugLine(std::string("file model close failed: ") + e.what());
    }
  }
  // The flow holds its own shared pointer, so the session outlives the page through these awaits.
  co_await ffi->close();
  ffi->dialogManager().dismissAll();
  if (auto wakelock = scope.locator().tryFind<WakelockManager>()) wakelock->disable(key);
  // Removes the entry only if it still names this session: another page for the same peer may have
  // registered its own under the same tag in the meantime.
  if (scope.locator().tryFind<FFI>(tag) == ffi) scope.locator().remove<FFI>(tag);
}

QCoro::Task<> cancelFlow(JobController* jobs, int id) { co_await jobs->cancelJob(id); }

// The dropped item's name: what follows its last separator of this system.
std::string lastComponent(const std::string& path, bool isWindows) {
  // On Windows "C:\data\a.txt" is cut at index 7 and gives "a.txt". A path without a separator is
  // returned whole, and one that ends in a separator gives an empty name.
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
    // A lone separator survives the trimming above and has no name, so it is passed over.
    if (name.empty()) continue;
    const std::string parent = PathUtil::dirname(path, windows);
    FileDirectory listing;
    try {
      // The details come from listing the parent folder. If one listing fails the whole drop ends,
      // and nothing has been sent yet because sending waits until the loop is done.
      listing = co_await local->fileFetcher().fetchDirectory(parent, true, true);
    } catch (const std::exception& e) {
      debugLine("drop abandoned, cannot read " + parent + ": " + e.what());
      co_return;
    }
    // Names must match exactly, including case.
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
  // Reached with nothing chosen when the drop was empty or held only nameless paths.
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
  StartElidedLabel(QString text, QWidget* parent) : QLabel(parent) {
    setMinimumWidth(20);
    setFull(std::move(text));
  }
  void setFull(QString text) {
    // The null check lets the first call through even for an empty text, which compares equal to
    // the null string full_ starts with.
    if (text == full_ && !full_.isNull()) return;
    full_ = std::move(text);
    setToolTip(full_);
    // Before the first layout the width may not be meaningful, so the minimum width serves as a
    // lower bound. The label's own text is the cut form; the whole one is kept in full_ and the
    // tool tip.
    setText(fontMetrics().elidedText(full_, Qt::ElideLeft, std::max(width(), minimumWidth())));
  }

protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cuts from the full text again, so widening the label brings back what was hidden.
    setText(fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
  }

private:
  QString full_;
};

// Takes a child off its card at once (so that it is no longer found there) and deletes it
// once the event that may be running in it has ended.
template <class W>
void dropChild(W*& w) {
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
  // The caller's pointer is cleared through the reference, so the owner sees the child as absent
  // and can build a new one later.
  w = nullptr;
}

// The reason a failed job shows; a refused delete ("cancel") says nothing more than its state.
QString failureReason(const JobProgress& row) {
  if (row.state != JobState::error || row.err.empty() || row.err == "cancel") return {};
  return QString::fromStdString(row.err);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The job list

struct FileJobList::Card {
  // Shares ownership of the row. While the card exists the row's address cannot be reused, which
  // is what makes raw row pointers usable as keys in the card map.
  JobRow row;
  QFrame* frame = nullptr;
  QHBoxLayout* buttons = nullptr;
  QVBoxLayout* column = nullptr;
  StartElidedLabel* name = nullptr;
  QLabel* status = nullptr;
  QLabel* reason = nullptr;
  // The bar and the resume button are null except while the job's state calls for them; update
  // creates and drops them.
  QProgressBar* bar = nullptr;
  QToolButton* resume = nullptr;
};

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

  empty_ = new QWidget(body);
  empty_->setObjectName("jobListEmpty");
  auto* col = new QVBoxLayout(empty_);
  auto* picture = new QLabel("\u21C4", empty_);
  picture->setAlignment(Qt::AlignCenter);
  picture->setStyleSheet("font-size:32px;color:#0071FF;");
  picture->setFixedHeight(40);
  col->addWidget(picture);
  auto* text = new QLabel(translateUi(scope_, "No transfers in progress"), empty_);
  text->setObjectName("jobListEmptyText");
  text->setAlignment(Qt::AlignCenter);
  QFont f = text->font();
  f.setPointSizeF(f.pointSizeF() * 1.2);
  text->setFont(f);
  col->addWidget(text);
  rows_->addWidget(empty_);
  rows_->addStretch(1);

  // The listener ignores the table it is given: a burst of changes leads to one later sync, which
  // reads the table as it is by then.
  sub_ = model_.jobController.jobTable.listen([this](const std::vector<JobRow>&) { schedule(); });
  // Draws the jobs that were already in the table before the subscription.
  sync();
}

FileJobList::~FileJobList() = default;

void FileJobList::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Picks up changes that arrived while the list was hidden, when schedule marked it dirty but set
  // no timer.
  if (dirty_) schedule();
}

void FileJobList::schedule() {
  dirty_ = true;
  // The pending sync will read the newest table, so one timer is enough.
  if (timer_.isActive()) return;
  // Hidden, nothing is drawn: the cards catch up when the list shows again.
  if (!isVisible()) return;
  const int64_t since = scope_.clock().steadyMs() - lastSyncMs_;
  // Spaces repaints by kRepaintEvery. Were that 100 ms, a change 30 ms after the last sync would
  // wait 70 ms, and one 250 ms after it would wait 0.
  const auto wait = std::chrono::milliseconds(std::max<int64_t>(0, kRepaintEvery.count() - since));
  timer_ = scope_.clock().singleShot(wait, [this] { sync(); });
}

void FileJobList::sync() {
  // The constructor calls sync directly as well, so a timer is cancelled here whichever way the
  // call came.
  timer_.cancel();
  dirty_ = false;
  lastSyncMs_ = scope_.clock().steadyMs();
  const std::vector<JobRow>& table = model_.jobController.jobTable();
  std::unordered_map<const JobProgress*, std::unique_ptr<Card>> kept;
  kept.reserve(table.size());
  for (const JobRow& row : table) {
    // Null rows get no card, and a row listed twice gets one.
    if (!row || kept.count(row.get())) continue;
    auto it = cards_.find(row.get());
    std::unique_ptr<Card> card;
    if (it != cards_.end()) {
      // Cards in use move from cards_ to kept, so whatever remains in cards_ after the loop
      // belongs to rows that have left the table.
      card = std::move(it->second);
      cards_.erase(it);
    } else {
      card.reset(makeCard(row));
    }
    update(*card);
    kept.emplace(row.get(), std::move(card));
  }
  // Cards of rows that went: their delete button may be the one whose click is running.
  for (auto& [row, card] : cards_) {
    // Deletion is deferred, so the property marks a frame that still exists but no longer stands
    // for a job.
    card->frame->setProperty("gone", true);
    dropChild(card->frame);
  }
  // Must come before reorder, which looks up frames in cards_.
  cards_ = std::move(kept);
  reorder(table);
  empty_->setVisible(table.empty());
}

void FileJobList::reorder(const std::vector<JobRow>& table) {
  // Follows the table and takes a repeated row at its first position. Comparing with the previous
  // order avoids rebuilding the layout when only the contents of jobs changed.
  std::vector<const JobProgress*> order;
  order.reserve(cards_.size());
  std::unordered_map<const JobProgress*, bool> placed;
  for (const JobRow& row : table)
    if (row && cards_.count(row.get()) && !placed[row.get()]) {
      placed[row.get()] = true;
      order.push_back(row.get());
    }
  if (order == order_) return;
  order_ = std::move(order);
  // Only the layout's items are rebuilt; the cards themselves stay.
  while (QLayoutItem* item = rows_->takeAt(0)) delete item;
  rows_->addWidget(empty_);
  // Adding a frame to the layout also gives it its parent: makeCard creates it without one. A new
  // card is certain to get here, because its row was not in the previous order.
  for (const JobProgress* row : order_) rows_->addWidget(cards_.at(row)->frame);
  rows_->addStretch(1);
}

FileJobList::Card* FileJobList::makeCard(const JobRow& row) {
  // The caller takes ownership; sync puts the pointer into a unique_ptr at once. The status,
  // reason, bar and resume button are filled in by the update that follows.
  auto* c = new Card;
  c->row = row;
  c->frame = new QFrame;
  c->frame->setObjectName("jobCard");
  c->frame->setProperty("jobId", row->id);
  c->frame->setStyleSheet("#jobCard{background:palette(base);border-radius:15px;}");
  auto* h = new QHBoxLayout(c->frame);
  h->setContentsMargins(8, 6, 8, 6);
  // Deletion is tested first, so a delete job shows the cross whichever side it works on.
  const bool isDelete = row->type == JobType::deleteFile || row->type == JobType::deleteDir;
  auto* icon = new QLabel(isDelete ? "\u2715" : row->isRemoteToLocal ? "\u2039" : "\u203A", c->frame);
  icon->setObjectName("jobIcon");
  icon->setProperty("direction", isDelete ? "delete" : row->isRemoteToLocal ? "download" : "upload");
  icon->setStyleSheet("font-size:20px;");
  h->addWidget(icon);
  c->column = new QVBoxLayout;
  c->name = new StartElidedLabel(QString::fromStdString(row->jobName), c->frame);
  c->name->setObjectName("jobName");
  c->column->addWidget(c->name);
  c->status = new QLabel(c->frame);
  c->status->setObjectName("jobStatus");
  c->status->setStyleSheet("color:grey;font-size:12px;");
  c->column->addWidget(c->status);
  c->reason = new QLabel(c->frame);
  c->reason->setObjectName("jobReason");
  c->reason->setWordWrap(true);
  c->reason->setStyleSheet("color:#E04F5F;font-size:12px;");
  c->reason->hide();
  c->column->addWidget(c->reason);
  h->addLayout(c->column, 1);
  c->buttons = new QHBoxLayout;
  c->buttons->setSpacing(2);
  h->addLayout(c->buttons);
  auto* remove = jobButton(QStyle::SP_TitleBarCloseButton, translateUi(scope_, "Delete"), "jobDelete", c->frame);
  JobController* jobs = &model_.jobController;
  WindowScope* s = &scope_;
  // A weak reference keeps the button from prolonging the row's life. The list is the connection's
  // context, so no click is delivered after it is gone.
  std::weak_ptr<JobProgress> weak = row;
  connect(remove, &QToolButton::clicked, this, [s, jobs, weak] {
    JobRow mine = weak.lock();
    if (!mine) return;
    // The row goes at its position first; the core still hears of the cancel.
    std::vector<JobRow> table = jobs->jobTable();
    // The row is searched for at click time, since its position may have changed since the card
    // was made. If it already left the table, only the cancel below remains to be done.
    auto at = std::find(table.begin(), table.end(), mine);
    if (at != table.end()) {
      table.erase(at);
      jobs->jobTable.assign(std::move(table));
      jobs->refresh();
    }
    s->spawn(cancelFlow(jobs, mine->id), "cancel job");
  });
  c->buttons->addWidget(remove);
  return c;
}

void FileJobList::update(Card& c) {
  JobProgress& row = *c.row;
  c.name->setFull(QString::fromStdString(row.jobName));
  const QString status = QString::fromStdString(row.getStatus(scope_));
  // Texts are set only when they differ, which spares the labels needless layout work on each
  // sync.
  if (c.status->text() != status) {
    c.status->setText(status);
    c.status->setToolTip(status);
  }
  const QString reason = failureReason(row);
  if (c.reason->text() != reason) {
    c.reason->setText(reason);
    c.reason->setToolTip(reason);
  }
  c.reason->setVisible(!reason.isEmpty());

  // Only transfers get a bar. Delete jobs in progress show their state as text alone.
  const bool running = row.type == JobType::transfer && row.state == JobState::inProgress;
  if (running && !c.bar) {
    c.bar = new QProgressBar(c.frame);
    c.bar->setObjectName("jobProgress");
    c.bar->setFixedHeight(kDesktopFileTransferRowHeight);
    // A thousand steps give tenths of a percent: a fraction of 0.375 becomes 375. The conversion
    // below truncates, so 0.9996 shows as 999 and the bar is full only at 1.
    c.bar->setRange(0, 1000);
    c.bar->setTextVisible(true);
    c.bar->setAlignment(Qt::AlignCenter);
    c.column->addWidget(c.bar);
  } else if (!running) {
    dropChild(c.bar);
  }
  if (c.bar) {
    const int value = int(row.percent() * 1000);
    if (c.bar->value() != value) c.bar->setValue(value);
    QString text = QString::fromStdString(row.percentText());
    // The speed is added only once recvJobRes is set for the row.
    if (row.recvJobRes) text += " " + readableFileSize(row.speed) + "/s";
    if (c.bar->format() != text) c.bar->setFormat(text);
  }

  const bool paused = row.state == JobState::paused;
  if (paused && !c.resume) {
    c.resume = jobButton(QStyle::SP_BrowserReload, translateUi(scope_, "Resume"), "jobResume", c.frame);
    JobController* jobs = &model_.jobController;
    // The click handler keeps just the id, so it needs neither the card nor the row to be alive.
    const int id = row.id;
    connect(c.resume, &QToolButton::clicked, this, [jobs, id] { jobs->resumeJob(id); });
    // Position 0 puts it to the left of the delete button.
    c.buttons->insertWidget(0, c.resume);
  } else if (!paused) {
    dropChild(c.resume);
  }
}

// ---------------------------------------------------------------------------------------------
// The page

FileManagerPage::FileManagerPage(WindowScope& scope, FileManagerPageParams params, QWidget* parent)
    : QWidget(parent), scope_(&scope), params_(std::move(params)), flows_(scope, "file transfer page") {
  setObjectName("fileManagerPage");
  uniqueKey_ = QUuid::createUuid().toString().toStdString();
  // 1-2. The session in file-transfer mode.
  if (!scope.locator().isRegistered<FileEventsFactory>()) installFileTransferModels(scope);
  // Created after the factory check above, so the file-transfer models are installed for the scope
  // by the time the session looks for them.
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
  // The key is unique to this page, so closing the page gives up its own request and not that of
  // another tab.
  if (auto wakelock = scope.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  ffi_->dialogManager().overlayState()->mount(this);
  // 3, 7. After the first frame: the connecting dialog, then the window's title follows this tab.
  std::weak_ptr<DesktopTabController> tabs = params_.tabController;
  const std::string id = params_.id;
  flows_->later([this, tabs, id] {
    // The session may have ended between the constructor and this deferred call.
    if (!ffi_) return;
    WindowScope* s = scope_;
    // A session whose peer answered before the first frame has nothing left to wait for; else
    // the dialog goes once the peer's information is in, which may come after its own dismissal.
    if (!ffi_->pi().isSet()) {
      const std::string tag = ffi_->dialogManager().showLoading(translateUi(*s, "Connecting...").toStdString(),
                                                                [s] { closeConnection(*s); });
      FFI* f = ffi_.get();
      // The listener holds a plain pointer to the session. That works because endSession drops the
      // subscription before it gives the session away.
      connected_ = f->pi().isSet.listen([f, tag](bool set) {
        if (set) f->dialogManager().dismissByTag(tag);
      });
    }
    // The tab controller is held weakly, so a page whose controller has gone simply skips the
    // notification.
    if (auto t = tabs.lock(); t && t->onSelected) t->onSelected(id);
  });
  // Together with the destructor this gives two ways into endSession; whichever comes first does
  // the work and the other finds no session.
  connect(&scope, &WindowScope::closing, this, [this] { endSession(); });

  FileTransferModels* m = model();
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(6);
  page->addLayout(row, 1);
  // Without transfer models the page stays an empty layout, though the session has been started
  // and is still closed by endSession.
  if (!m) return;
  local_ = new FileManagerView(scope, m->localController, *ffi_, this);
  remote_ = new FileManagerView(scope, m->remoteController, *ffi_, this);
  jobs_ = new FileJobList(scope, *m, this);
  for (FileManagerView* pane : {local_, remote_}) {
    pane->setAcceptDrops(true);
    // The page filters the panes' events, so drops on either pane are handled here and not by the
    // pane.
    pane->installEventFilter(this);
  }
  // The stretches 3, 3 and 2 share the width: 800 px would split into about 300, 300 and 200,
  // margins and spacing aside.
  row->addWidget(local_, 3);
  row->addWidget(remote_, 3);
  row->addWidget(jobs_, 2);
  if (ffi_->bind().mainGetAppNameSync() == "ZantorRemoteTechnician") {
    // The technician's bottom bar: an outlined "Close" at the right that closes this tab.
    auto* bottom = new QWidget(this);
    bottom->setObjectName("fileTransferBottomBar");
    auto* bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(12, 12, 12, 12);
    bar->addStretch(1);
    auto* close = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "Close", bottom);
    close->setObjectName("fileTransferClose");
    close->setStyleSheet("QPushButton{border:1px solid palette(mid);border-radius:4px;padding:4px 12px;}");
    connect(close, &QPushButton::clicked, this, [this] {
      if (scope_) closeConnection(*scope_, params_.id);
    });
    bar->addWidget(close);
    page->addWidget(bottom);
  }
}

FileManagerPage::~FileManagerPage() { endSession(); }

// Null once endSession has taken the session, or when it has no transfer models, so callers check
// the result.
FileTransferModels* FileManagerPage::model() const { return ffi_ ? fileTransferModels(*ffi_) : nullptr; }

void FileManagerPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Back in view: the job list's watchers rebuild.
  if (FileTransferModels* m = model()) m->jobController.refresh();
}

bool FileManagerPage::eventFilter(QObject* watched, QEvent* e) {
  const bool pane = watched == local_ || watched == remote_;
  if (pane && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
    // The enter event derives from the move event, so one cast serves both types.
    auto* de = static_cast<QDragMoveEvent*>(e);
    // A drag without URLs is consumed without being accepted, so the pane does not see it either.
    if (de->mimeData()->hasUrls()) de->acceptProposedAction();
    return true;
  }
  if (pane && e->type() == QEvent::Drop) {
    auto* de = static_cast<QDropEvent*>(e);
    std::vector<std::string> paths;
    // Addresses that are not local files are left out; if none remains, the send flow ends without
    // sending.
    for (const QUrl& url : de->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
    de->acceptProposedAction();
    handleDragDone(std::move(paths), watched == local_);
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void FileManagerPage::handleDragDone(std::vector<std::string> paths, bool isLocal) {
  // Files already on this computer dropped on the local pane start no transfer.
  if (isLocal || !ffi_) return;
  FileTransferModels* m = model();
  if (!m) return;
  // This side's paths are Windows paths; a drop may name them with either separator.
  for (auto& p : paths) {
    if (!m->localController.options.isWindows) continue;
    // A file address names a drive as "/C:/...".
    if (p.size() > 2 && (p[0] == '/' || p[0] == '\\') && std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == ':')
      p.erase(0, 1);
    // With Windows paths "/C:/data/a.txt" first loses its leading slash and then becomes
    // "C:\data\a.txt". On other systems the path is left untouched.
    std::replace(p.begin(), p.end(), '/', '\\');
  }
  ffi_->sessionScope().spawn(sendDropped(&m->localController, &m->remoteController, std::move(paths)), "drop");
}

void FileManagerPage::endSession() {
  // Comes first because the listener refers to the session by plain pointer.
  connected_ = Subscription();
  if (!ffi_) return;
  // The move empties ffi_, which makes a second call return early and lets model() report null
  // from now on.
  std::shared_ptr<FFI> ffi = std::move(ffi_);
  if (!scope_) return;
  // The flow belongs to the window and receives the key and the tag as its own strings, so it can
  // finish after this page has been destroyed.
  scope_->spawn(closeSession(std::move(ffi), *scope_, uniqueKey_, "ft_" + params_.id), "close file-transfer session");
}

}  // namespace zr
