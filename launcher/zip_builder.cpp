/*
 * Writes the queued entries out as an in-memory zip archive: local records first, then the central
 * directory, then the end record. build() passes over the entries once, sending each local header
 * and body to the output while the matching directory record collects in a second buffer that is
 * appended at the end. Headers are written field by field in little-endian order, so the order of
 * the put calls is the file format itself.
 */
#include "zip_builder.h"

#include <zlib.h>

namespace zr::launcher::testing {

ZipBuilder& ZipBuilder::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first: 0x04034b50 goes out as the bytes 50 4b 03 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Negative window bits give a bare deflate stream without the zlib header and trailer, which is
// the form zip stores. The buffer holds at least deflateBound() bytes, so a single Z_FINISH call
// can take the whole input.
std::string rawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<std::uint8_t> ZipBuilder::build() const {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> central;
  for (const Entry& e : entries_) {
    const std::string body = e.deflate ? rawDeflate(e.data) : e.data;
    std::uint32_t crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // The checksum covers the uncompressed data for both methods; flipping all its bits guarantees
    // a mismatch.
    if (e.badCrc) crc ^= 0xFFFFFFFFu;
    const std::uint32_t size =
        e.declaredSize < 0 ? static_cast<std::uint32_t>(e.data.size()) : static_cast<std::uint32_t>(e.declaredSize);
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint16_t method = e.deflate ? 8 : 0;

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), body.begin(), body.end());

    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // Host 3 keeps the mode in the upper half: 0100644 is 0x81A4, which gives 0x81A40000. Other
    // hosts get a DOS attribute, 0x10 for a folder and 0x20 for a file.
    put32(central, e.host == 3 ? (e.unixMode << 16) : (e.name.ends_with("/") ? 0x10u : 0x20u));
    put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const std::uint32_t dirOffset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, dirOffset);
  put16(out, 0);
  return out;
}

}  // namespace zr::launcher::testing
