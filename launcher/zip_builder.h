#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::launcher::testing {

// Builds zip archives entry by entry, including the malformed ones a package must refuse.
class ZipBuilder {
public:
  struct Entry {
    std::string name;
    std::string data;
    bool deflate = true;
    std::uint32_t unixMode = 0100644;
    std::uint16_t host = 3;          // unix
    std::int64_t declaredSize = -1;  // -1: the data's true size
    bool badCrc = false;
  };
  ZipBuilder& add(Entry entry);
  ZipBuilder& file(const std::string& name, const std::string& data) { return add({name, data}); }
  std::vector<std::uint8_t> build() const;

private:
  std::vector<Entry> entries_;
};

}  // namespace zr::launcher::testing
