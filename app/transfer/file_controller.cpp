/*
 * Runs one pane of the file browser, for either side. Navigation ends in openDirectoryPath, which
 * asks the shared fetcher for a listing, then formats it, matches the selection to it and
 * publishes it. Each open raises a shared request number; a reply or failure that comes back with
 * an older number is dropped, and the start-up flow gives way by the same number. onReady sets the
 * path style, the hidden flag and, locally, the home before its first open reads them; close saves
 * folder and flag before emptying them. Listings that come unasked enter through initDirAndHome.
 */
#include "transfer/file_controller.h"

#include "bridge/corvidex.h"
#include "foundation/async/async.h"
#include "session/ffi.h"
#include "session/peer_info.h"
#include "transfer/file_settings.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"

#include <algorithm>

namespace zr {

namespace {

// The first occurrence stays, so candidates keep their order of preference.
void addUnique(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

FileController::FileController(SessionScope& scope, Args args)
    : isLocal(args.isLocal),
      scope_(scope),
      getSessionID_(std::move(args.getSessionID)),
      rootState_(args.rootState),
      jobController_(args.jobController),
      fetcher_(args.fileFetcher),
      getOtherSideDirectoryData_(std::move(args.getOtherSideDirectoryData)) {}

OverlayDialogManager* FileController::dialogManager() const {
  return rootState_ ? &rootState_->dialogManager() : nullptr;
}

SelectedItems& FileController::selectedItems() {
  if (!selectedItems_) selectedItems_ = std::make_unique<SelectedItems>(isLocal);
  return *selectedItems_;
}

// Records the folder on show, not the one about to open. Before the first listing that is an empty
// path, which goBackFlow later takes as the end.
void FileController::pushHistory() {
  const std::string& shown = directory().path;
  if (!history().empty() && history().back() == shown) return;
  auto list = history();
  list.push_back(shown);
  history.assign(std::move(list));
  history.notify();
}

void FileController::removeHistoryEntries(const std::string& path) {
  if (path.empty()) return;
  auto list = history();
  // Empty entries stay: they stand for the time before the first listing, not for a folder.
  auto gone = [&](const std::string& entry) { return !entry.empty() && PathUtil::isWithin(path, entry, isWindows()); };
  list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
  if (list.size() == history().size()) return;
  history.assign(std::move(list));
  history.notify();
}

QCoro::Task<bool> FileController::openDirectoryPath(std::string path, bool isBack) {
  // Pushed before the fetch, so an open that fails leaves its entry behind.
  if (!isBack) pushHistory();
  const bool showHidden = options.showHidden;
  const bool windows = options.isWindows;
  // An entry of the drive list has a path like "/D:", which becomes "D:" and then "D:\". "/D:\"
  // needs no added backslash, and "/" alone, the drive list itself, is left as it is.
  if (windows && path.size() > 1 && path[0] == '/') {
    path = path.substr(1);
    if (path.back() != '\\') path += '\\';
  }
  const int generation = ++directoryRequestGeneration_;
  try {
    FileDirectory dir = co_await fetcher_->fetchDirectory(path, isLocal, showHidden);
    // An overtaken open returns true, here and on failure: false would send tryCandidates on to
    // its next folder, over the newer choice.
    if (generation != directoryRequestGeneration_) co_return true;
    // format writes the entry paths that reconcile matches by, so it runs first. It gets the sort
    // key but no direction.
    dir.format(windows, sortBy());
    selectedItems().reconcile(dir.entries);
    directory.assign(std::move(dir));
    directory.notify();
    co_return true;
  } catch (const ScopeClosed&) {
    // Passed on rather than returned as false, or the candidate loops would go on opening folders
    // for a closed scope.
    throw;
  } catch (const std::exception& e) {
    if (generation != directoryRequestGeneration_) co_return true;
    qCDebug(lcTransfer) << "Failed to openDirectory" << QString::fromStdString(path) << ":" << e.what();
    co_return false;
  }
}

QCoro::Task<bool> FileController::openDirectory(std::string path) {
  if (path == ".") co_return co_await refresh();
  if (path == "..") co_return co_await openParent();
  co_return co_await openDirectoryPath(std::move(path));
}

QCoro::Task<bool> FileController::refresh() { co_return co_await openDirectoryPath(directory().path, true); }

void FileController::goBack() { scope_.spawn(goBackFlow(), "go back"); }

QCoro::Task<> FileController::goBackFlow() {
  // With /B on show, {"", "/A", "/B", "/B"} loses both /B entries, then /A, which opens, and {""}
  // remains. The shorter list is published before the open, so a failed open does not put its
  // entry back.
  for (;;) {
    if (history().empty()) co_return;
    auto list = history();
    std::string last = list.back();
    list.pop_back();
    history.assign(std::move(list));
    history.notify();
    if (last.empty()) co_return;
    if (last == directory().path) continue;
    co_await openDirectoryPath(last, true);
    co_return;
  }
}

std::string FileController::parentPath() const {
  const std::string& shown = directory().path;
  std::string parent = PathUtil::dirname(shown, isWindows());
  // By dirname a drive root is its own parent, so the step up from "D:\" goes to "/", the list of
  // drives.
  if (isWindows() && parent == shown) return "/";
  return parent;
}

QCoro::Task<bool> FileController::openParent() { co_return co_await openDirectoryPath(parentPath()); }

void FileController::goToParentDirectory() { scope_.spawn(openParent(), "parent folder"); }

void FileController::goToHomeDirectory() {
  if (isLocal) {
    scope_.spawn(openDirectory(homePath()), "home folder");
    return;
  }
  // initDirAndHome takes a home only while this is empty, so clearing it lets the peer's answer
  // set it afresh.
  options.home.clear();
  scope_.spawn(openDirectory(""), "home folder");
}

void FileController::toggleShowHidden() {
  options.showHidden = !options.showHidden;
  scope_.spawn(refresh(), "show hidden");
}

void FileController::changeSortStyle(SortBy sort, bool ascending) {
  sortBy.set(sort);
  sortAscending = ascending;
  FileDirectory dir = directory();
  dir.changeSortStyle(sort, ascending);
  directory.assign(std::move(dir));
  directory.notify();
}

QCoro::Task<bool> FileController::tryCandidates(std::vector<std::string> candidates) {
  for (const auto& c : candidates)
    if (co_await openDirectoryPath(c, true)) co_return true;
  co_return false;
}

QCoro::Task<> FileController::onReady() {
  Corvidex& bind = scope_.bind();
  if (isLocal) options.home = co_await bind.mainGetHomeDir();
  const std::string hiddenKey = isLocal ? "local_show_hidden" : "remote_show_hidden";
  std::string hidden = co_await bind.sessionGetPeerOption(sessionId(), hiddenKey);
  // close writes "Y" or an empty text, so any text at all counts as on.
  options.showHidden = !hidden.empty();
  options.isWindows = isLocal ? true : (rootState_ && rootState_->pi().platform == "Windows");
  if (bind.mainGetAppNameSync() == "ZantorRemoteTechnician") {
    co_await openZantorRemoteInitialFolder();
    co_return;
  }
  // Within this wait an unasked home listing may fill the pane and options.home, which the
  // candidates below read.
  co_await sleepFor(scope_, std::chrono::milliseconds(100));
  const std::string dirKey = isLocal ? "local_dir" : "remote_dir";
  std::string saved = co_await bind.sessionGetPeerOption(sessionId(), dirKey);
  std::vector<std::string> candidates;
  if (!directory().path.empty()) addUnique(candidates, directory().path);
  if (!saved.empty()) addUnique(candidates, saved);
  addUnique(candidates, options.home);
  bool opened = co_await tryCandidates(candidates);
  co_await sleepFor(scope_, std::chrono::milliseconds(1000));
  if (!opened) co_await tryCandidates(candidates);
}

QCoro::Task<> FileController::openZantorRemoteInitialFolder() {
  // The direct fetch below does not raise the number, so a change seen after a wait means that
  // another open has begun, and this flow stops.
  const int generation = directoryRequestGeneration_;
  if (!isLocal) {
    try {
      FileDirectory home = co_await fetcher_->fetchDirectory("", false, options.showHidden);
      if (generation != directoryRequestGeneration_) co_return;
      options.home = home.path;
    } catch (const ScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      if (generation != directoryRequestGeneration_) co_return;
      qCDebug(lcTransfer) << "Could not read the remote home folder:" << e.what();
    }
  }
  if (generation != directoryRequestGeneration_) co_return;
  const std::string option = scope_.bind().mainGetLocalOption(isLocal ? kLocalFolderOption : kRemoteFolderOption);
  if (options.home.empty()) {
    co_await openDirectoryPath("", true);
    co_return;
  }
  const bool windows = options.isWindows;
  std::string preferred;
  std::string downloads;
  if (isLocal) {
    downloads = co_await zantorRemoteLocalDownloads(scope_.window());
    bool blank = option.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    preferred = blank ? downloads : zantorRemoteInitialFolder(options.home, option, windows);
  } else {
    preferred = zantorRemoteInitialFolder(options.home, zantorRemoteRemoteFolder(option), windows);
    downloads = zantorRemoteInitialFolder(options.home, "Downloads", windows);
  }
  if (generation != directoryRequestGeneration_) co_return;
  std::vector<std::string> candidates;
  for (const auto& c : {preferred, downloads, options.home}) addUnique(candidates, c);
  for (const auto& c : candidates) {
    auto open = openDirectoryPath(c, true);
    // A QCoro task runs at once up to its first suspension, so the number read here is the one
    // this open took. Read after the wait, it could belong to a newer open, and the loop would go
    // on over it.
    const int own = directoryRequestGeneration_;
    bool ok = co_await std::move(open);
    if (ok || own != directoryRequestGeneration_) co_return;
  }
}

QCoro::Task<> FileController::close() {
  Corvidex& bind = scope_.bind();
  const std::string dirKey = isLocal ? "local_dir" : "remote_dir";
  const std::string hiddenKey = isLocal ? "local_show_hidden" : "remote_show_hidden";
  const std::string hiddenValue = options.showHidden ? "Y" : "";
  co_await bind.sessionPeerOption(sessionId(), dirKey, directory().path);
  co_await bind.sessionPeerOption(sessionId(), hiddenKey, hiddenValue);
  FileDirectory empty;
  directory.assign(std::move(empty));
  directory.notify();
  options.clear();
}

void FileController::initDirAndHome(const FileDirectory& dir) {
  // A job's file list gives the job its count and size only: it is never copied, sorted or shown.
  if (dir.id > 0 && jobController_ && jobController_->getJob(dir.id) >= 0) {
    JobRow r = jobController_->row(dir.id);
    int64_t total = 0;
    // Sizes come from the peer: a sum past the integer's range stays at its largest.
    for (const auto& e : dir.entries)
      if (__builtin_add_overflow(total, e->size, &total)) total = INT64_MAX;
    r->totalSize = total;
    r->fileCount = static_cast<int>(dir.entries.size());
    qCDebug(lcTransfer) << "update receive details:" << QString::fromStdString(dir.path);
    jobController_->refresh();
    return;
  }
  // A listing whose job id matches no job here is ignored, and so is one that comes when a home is
  // already set.
  if (dir.id > 0 || !options.home.empty() || !fetcher_->isLikelyRemoteHomeResponse(dir.path)) return;
  options.home = dir.path;
  qCDebug(lcTransfer) << "init remote home:" << QString::fromStdString(dir.path);
  // Once an open has begun the home is still noted, but the pane is left to that open.
  if (directoryRequestGeneration_ != 0) return;
  // The fetcher gets the same listing: the pane takes entries of its own, which it formats.
  FileDirectory own;
  own.id = dir.id;
  own.path = dir.path;
  own.entries.reserve(dir.entries.size());
  for (const auto& e : dir.entries) own.entries.push_back(std::make_shared<Entry>(*e));
  own.format(options.isWindows, sortBy());
  directory.assign(std::move(own));
  directory.notify();
}

}  // namespace zr
