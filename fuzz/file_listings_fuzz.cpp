// A peer's file listings (the "file_dir" and "empty_dirs" events, the recursive reads): whatever
// the text, a listing is read or refused, and formatting and every sort keep each entry once.
#include "transfer/entries.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zr::FileDirectory dir;
  try {
    dir = zr::FileDirectory::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  const std::size_t count = dir.entries.size();
  for (bool windows : {false, true}) {
    zr::FileDirectory copy = dir;
    copy.format(windows, zr::SortBy::name);
    if (copy.entries.size() != count) std::abort();
    for (auto sort : {zr::SortBy::name, zr::SortBy::type, zr::SortBy::modified, zr::SortBy::size})
      for (bool ascending : {true, false}) {
        copy.changeSortStyle(sort, ascending);
        if (copy.entries.size() != count) std::abort();
      }
  }
  return 0;
}
