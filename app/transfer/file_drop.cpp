/*
 * Checks the paths dropped on a remote view and copies the files to the remote Desktop. The whole
 * drop is checked before anything is asked of the remote side, so one bad path stops it with
 * nothing sent. After that the Desktop listing is read through the model's fetcher, opened in the
 * remote pane and used as the target of a single send from the local controller. Failed checks and
 * an unusable Desktop surface as a FileDropError whose text is ready to show.
 */
#include "transfer/file_drop.h"

#include "bridge/corvidex.h"
#include "transfer/file_fetcher.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_models.h"

#ifdef _WIN32
#include <QFileInfo>
#endif

#include <cctype>
#include <set>

namespace zr {

namespace {

// The local side speaks Windows paths, on every build.
constexpr bool kLocalWindows = true;

// For "C:\a\Report.txt" this is "Report.txt"; a path that splits into no parts gives an empty
// name.
std::string baseName(const std::string& path) {
  const std::vector<std::string> parts = PathUtil::split(path, kLocalWindows);
  return parts.empty() ? std::string() : parts.back();
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values that a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

#ifdef _WIN32
QCoro::Task<std::optional<int64_t>> systemFileSize(std::string path) {
  const QFileInfo info(QString::fromStdString(path));
  std::optional<int64_t> size;
  // A file of zero bytes still gives a size; only a folder or a missing path gives none.
  if (info.isFile()) size = static_cast<int64_t>(info.size());
  co_return size;
}
#else
// The core's listing of the parent names the entry; a plain listing needs no session.
QCoro::Task<std::optional<int64_t>> coreFileSize(Corvidex* bind, std::string path) {
  const std::string name = baseName(path);
  const std::string parent = PathUtil::dirname(path, kLocalWindows);
  std::optional<int64_t> size;
  if (name.empty() || parent.empty()) co_return size;
  std::string text;
  try {
    auto read = bind->sessionReadLocalDirSync(Uuid(), parent, true);
    text = co_await read;
  } catch (const std::exception&) {
    // A parent that can't be listed counts as "no such file", which the caller reports like a
    // dropped folder.
    co_return size;
  }
  FileDirectory dir;
  try {
    dir = FileDirectory::parse(text);
  } catch (const std::exception&) {
    co_return size;
  }
  for (const auto& e : dir.entries)
    // A link to a file counts as the file it names.
    if (lower(e->name) == lower(name) && e->isFile()) size = e->size;
  co_return size;
}
#endif

}  // namespace

LocalFileSize makeLocalFileSize(Corvidex& bind) {
#ifdef _WIN32
  (void)bind;
  return [](std::string path) { return systemFileSize(std::move(path)); };
#else
  // The returned function keeps this pointer, so the bridge must outlive it.
  Corvidex* b = &bind;
  return [b](std::string path) { return coreFileSize(b, std::move(path)); };
#endif
}

QCoro::Task<std::vector<EntryPtr>> zantorRemoteDroppedEntries(LocalFileSize size, std::vector<std::string> files) {
  if (files.empty()) throw FileDropError(drop_text::kNoFiles);
  std::vector<EntryPtr> out;
  std::set<std::string> seenPaths;
  std::set<std::string> seenNames;
  for (const std::string& path : files) {
    // The same path dropped twice is taken once, without an error.
    if (!seenPaths.insert(path).second) continue;
    const std::string name = baseName(path);
    // Names are compared without case because all files land in one folder: "Report.txt" and
    // "report.TXT" from different folders would collide there.
    if (!seenNames.insert(lower(name)).second) throw FileDropError(drop_text::kSameName);
    if (!PathUtil::isAbsolute(path, kLocalWindows)) throw FileDropError(drop_text::kNotLocal);
    auto asked = size(path);
    const std::optional<int64_t> bytes = co_await asked;
    if (!bytes) throw FileDropError(drop_text::kNotFile);
    auto entry = std::make_shared<Entry>();
    entry->entryType = 4;
    entry->path = path;
    entry->name = name;
    entry->size = *bytes;
    out.push_back(std::move(entry));
  }
  co_return out;
}

QCoro::Task<> zantorRemoteSendDroppedFiles(FileTransferModels& model, std::vector<std::string> files) {
  FileController& local = model.localController;
  FileController& remote = model.remoteController;
  auto checked = zantorRemoteDroppedEntries(model.localFileSize, std::move(files));
  std::vector<EntryPtr> entries = co_await checked;
  FileDirectory desktop;
  try {
    auto read = model.fileFetcher.fetchDirectory(zantorRemoteDesktopRequest, false, false);
    desktop = co_await read;
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "remote Desktop read failed:" << e.what();
    // Whatever ended the read, a timeout included, the user sees this one text and the actual
    // cause goes to the log.
    throw FileDropError(drop_text::kUpdateHost);
  }
  if (desktop.id != zantorRemoteDesktopResponse || desktop.path.empty()) throw FileDropError(drop_text::kNoDesktop);
  // The Host names its user's Desktop itself: the path is used as it came.
  desktop.format(remote.options.isWindows);
  auto shown = remote.openDirectory(desktop.path);
  const bool opened = co_await shown;
  // Showing the folder is a courtesy: the send needs only the listing already read, so it goes
  // ahead.
  if (!opened) qCDebug(lcTransfer) << "remote Desktop not shown in the pane";
  SelectedItems chosen(true);
  for (const auto& e : entries) chosen.add(e);
  // The target points at the local `desktop`, so the send is awaited here to keep that listing
  // alive until it ends.
  auto sent = local.sendFiles(chosen, DirectoryData{&remote.options, &desktop});
  co_await sent;
}

}  // namespace zr
