#pragma once
// The value types of the file browser: one entry, one listing, a side's options, the
// selection of a side, and the sort keys with their rules.

#include "bridge/outside_json.h"
#include "foundation/core/observable.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

using OJson = nlohmann::ordered_json;

// One file, folder or drive. Entries are compared by identity (the selection relies on it),
// so listings hold them by shared pointer.
struct Entry {
  // Numbered by the core: 0 folder, 2 link to a folder, 3 drive, 4 file, 5 link to a file.
  int entryType = 4;
  int64_t modifiedTime = 0;
  std::string name;
  // Set by FileDirectory::format, never read from JSON.
  std::string path;
  int64_t size = 0;

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }

  // Throws when a key is missing or of another type.
  static std::shared_ptr<Entry> fromJson(const OJson& j);
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, type, modified, size };
std::string sortByText(SortBy s);

// A new list holding every entry of `list`, ordered by `sortBy` with the browser's rules.
std::vector<EntryPtr> sortList(const std::vector<EntryPtr>& list, SortBy sortBy, bool ascending);

struct FileDirectory {
  std::vector<EntryPtr> entries;
  // 0 a plain read, a positive job id for a recursive read, -58 the remote Desktop.
  int id = 0;
  std::string path;

  static FileDirectory fromJson(const OJson& j);
  static FileDirectory parse(const std::string& text) { return fromJson(parseOutsideJson(text, kLargeJsonBytes)); }
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sort, bool ascending = true) { entries = sortList(entries, sort, ascending); }
  void clear() {
    entries.clear();
    id = 0;
    path.clear();
  }
};

inline constexpr int zantorRemoteDesktopResponse = -58;
inline constexpr const char* zantorRemoteDesktopRequest = "__zantorremote_desktop_v1__";

struct DirectoryOptions {
  std::string home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() {
    home.clear();
    showHidden = false;
    isWindows = false;
  }
};

// What a side hands to the other for a transfer: its current objects.
struct DirectoryData {
  const DirectoryOptions* options = nullptr;
  const FileDirectory* directory = nullptr;
};

class SelectedItems {
public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}
  const bool isLocal;
  Observable<std::vector<EntryPtr>> items;

  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear();
  void selectAll(const std::vector<EntryPtr>& entries);
  // Keeps the selected entries that the new listing still has with the same kind.
  void reconcile(const std::vector<EntryPtr>& entries);
  static bool valid(const std::vector<EntryPtr>& items);
};

}  // namespace zr
