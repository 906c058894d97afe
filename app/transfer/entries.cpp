/*
 * Reads directory listings from JSON, puts their entries in order and keeps a selection in step
 * with a newer listing. fromJson leaves the paths empty; format fills them, and reconcile matches
 * by path, so a listing has to be formatted before it is reconciled. Sorting moves shared pointers
 * and leaves the entries themselves alone, so a selection that compares by pointer survives it.
 * Changes to a selection replace the whole list and then notify.
 */
#include "transfer/entries.h"

#include "transfer/path_util.h"

#include <QString>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zr {

namespace {

const OJson& member(const OJson& j, const char* key) {
  // The test has to come first, since operator[] on a const JSON object is undefined for a missing
  // key.
  if (!j.is_object() || !j.contains(key)) throw std::runtime_error(std::string("missing key ") + key);
  return j[key];
}
int64_t integerOf(const OJson& j, const char* key) {
  const OJson& v = member(j, key);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("not an integer: ") + key);
  return v.get<int64_t>();
}
std::string textOf(const OJson& j, const char* key) {
  const OJson& v = member(j, key);
  if (!v.is_string()) throw std::runtime_error(std::string("not a text: ") + key);
  return v.get<std::string>();
}

// Lower case, compared by UTF-16 code units.
QString key(const std::string& name) { return QString::fromStdString(name).toLower(); }
// Takes what follows the last dot: "a.tar.GZ" gives "gz" and ".profile" gives "profile". A name
// without a dot is its own key, so "Makefile" sorts as "makefile".
QString extension(const std::string& name) {
  QString lower = key(name);
  int dot = lower.lastIndexOf('.');
  return dot < 0 ? lower : lower.mid(dot + 1);
}

// Holds the lower-case key beside the entry so that it is built once and not at every comparison.
struct Keyed {
  EntryPtr e;
  QString k;
};

std::vector<EntryPtr> ordered(std::vector<Keyed> list) {
  // std::sort is not stable: entries with equal keys, such as two "txt" files sorted by type, may
  // come out in either order.
  std::sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) { return QString::compare(a.k, b.k) < 0; });
  std::vector<EntryPtr> out;
  out.reserve(list.size());
  for (auto& k : list) out.push_back(std::move(k.e));
  return out;
}

// Each group is reversed on its own, so the first stays in front in both directions: folders a, b
// and files x, y give b, a, y, x when descending.
std::vector<EntryPtr> combine(std::vector<EntryPtr> a, std::vector<EntryPtr> b, bool ascending) {
  if (!ascending) {
    std::reverse(a.begin(), a.end());
    std::reverse(b.begin(), b.end());
  }
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::shared_ptr<Entry> Entry::fromJson(const OJson& j) {
  auto e = std::make_shared<Entry>();
  e->entryType = static_cast<int>(integerOf(j, "entry_type"));
  e->modifiedTime = integerOf(j, "modified_time");
  e->name = textOf(j, "name");
  e->size = integerOf(j, "size");
  return e;
}

std::string sortByText(SortBy s) {
  switch (s) {
    case SortBy::name: return "Name";
    case SortBy::type: return "Type";
    case SortBy::modified: return "Modified";
    case SortBy::size: return "Size";
  }
  return {};
}

std::vector<EntryPtr> sortList(const std::vector<EntryPtr>& list, SortBy sortBy, bool ascending) {
  // Folders and files are mixed for this key. "Ascending" means newest first: times 100 and 300
  // come out as 300, 100.
  if (sortBy == SortBy::modified) {
    std::vector<EntryPtr> all = list;
    std::sort(all.begin(), all.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->modifiedTime > b->modifiedTime; });
    if (!ascending) std::reverse(all.begin(), all.end());
    return all;
  }
  std::vector<Keyed> folders;
  std::vector<Keyed> files;
  std::vector<EntryPtr> bySize;
  for (const auto& e : list) {
    // Drives land here along with folders, and this group is ordered by name whatever the sort key
    // is.
    if (!e->isFile())
      folders.push_back({e, key(e->name)});
    else if (sortBy == SortBy::type)
      files.push_back({e, extension(e->name)});
    else if (sortBy == SortBy::size)
      bySize.push_back(e);
    else
      files.push_back({e, key(e->name)});
  }
  std::vector<EntryPtr> b;
  if (sortBy == SortBy::size) {
    // Largest first counts as ascending, so sizes 10 and 500 give 500, 10; combine reverses that
    // for descending.
    std::sort(bySize.begin(), bySize.end(), [](const EntryPtr& x, const EntryPtr& y) { return x->size > y->size; });
    b = std::move(bySize);
  } else {
    b = ordered(std::move(files));
  }
  return combine(ordered(std::move(folders)), std::move(b), ascending);
}

FileDirectory FileDirectory::fromJson(const OJson& j) {
  FileDirectory d;
  d.id = static_cast<int>(integerOf(j, "id"));
  d.path = textOf(j, "path");
  const OJson& entries = member(j, "entries");
  if (!entries.is_array()) throw std::runtime_error("entries is not a list");
  // A single malformed entry throws and so rejects the whole listing.
  for (const auto& e : entries) d.entries.push_back(Entry::fromJson(e));
  return d;
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  for (auto& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort);
}

void SelectedItems::add(const EntryPtr& entry) {
  // Null entries and drives are ignored without a notification, as is an entry already selected.
  // Duplicates are found by pointer, so another object with the same path is a different entry.
  if (!entry || entry->isDrive()) return;
  auto list = items();
  if (std::find(list.begin(), list.end(), entry) != list.end()) return;
  list.push_back(entry);
  items.assign(std::move(list));
  items.notify();
}

void SelectedItems::remove(const EntryPtr& entry) {
  auto list = items();
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  items.assign(std::move(list));
  items.notify();
}

void SelectedItems::clear() {
  items.assign({});
  items.notify();
}

void SelectedItems::selectAll(const std::vector<EntryPtr>& entries) {
  items.assign(entries);
  items.notify();
}

void SelectedItems::reconcile(const std::vector<EntryPtr>& entries) {
  if (items().empty()) return;
  std::map<std::string, EntryPtr> byPath;
  for (const auto& e : entries) byPath[e->path] = e;
  std::vector<EntryPtr> kept;
  for (const auto& old : items()) {
    auto it = byPath.find(old->path);
    // The new listing's object replaces the old one, because later lookups go by pointer. A path
    // whose kind changed, say from file (4) to folder (0), is dropped. The order of the selection
    // is kept.
    if (it != byPath.end() && it->second->entryType == old->entryType) kept.push_back(it->second);
  }
  items.assign(std::move(kept));
  items.notify();
}

bool SelectedItems::valid(const std::vector<EntryPtr>& items) {
  // One entry that is not a drive is enough; an empty list gives false.
  return std::any_of(items.begin(), items.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

}  // namespace zr
