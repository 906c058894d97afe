/*
 * Parses a zip archive held in memory and hands out readers for the contents of its entries.
 * open() finds the end record from the back, follows it to the central directory, and then visits
 * the local headers to locate each body and check that no two overlap. openEntry() picks a stored
 * or deflate reader by method. Archive and readers only view the caller's bytes, which must
 * outlive them. A caller has to read until got is 0, because the checksum result comes with the
 * end of the data; the declared uncompressed size is not compared here.
 */
#include "zip_reader.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace zr::launcher {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
// Lengths of the fixed parts; names, extra fields and comments follow them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

const char* const kNotZip = "zip: not a valid zip file";
const char* const kCorrupt = "zip: corrupt archive";

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Subtracts instead of adding, since offset + length could wrap around in 64 bits. With total 100
// and offset 90, a length of 10 fits and 11 does not.
bool fits(std::size_t total, std::uint64_t offset, std::uint64_t length) {
  return offset <= total && length <= total - offset;
}

class StoredReader final : public ZipEntryReader {
public:
  StoredReader(std::span<const std::uint8_t> data, std::uint32_t crc) : data_(data), expected_(crc) {}
  Status read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    // A got of 0 is taken as the end of the data, so capacity must be above zero.
    got = std::min(capacity, data_.size() - pos_);
    if (got == 0) return pos_ == data_.size() && crc_ == expected_ ? Status() : Status::failure("zip: checksum error");
    std::memcpy(buffer, data_.data() + pos_, got);
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, buffer, static_cast<uInt>(got)));
    pos_ += got;
    return {};
  }

private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
};

class DeflateReader final : public ZipEntryReader {
public:
  DeflateReader(std::span<const std::uint8_t> data, std::uint32_t crc) : data_(data), expected_(crc) {
    // Zeroed allocator pointers make zlib use its own allocation functions.
    std::memset(&z_, 0, sizeof z_);
    // A constructor cannot return a Status, so a failure is kept in ok_ for read() to report. The
    // destructor uses it too, to end only a stream that was started.
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~DeflateReader() override {
    if (ok_) inflateEnd(&z_);
  }
  Status read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    if (!ok_) return Status::failure("zip: cannot start decompression");
    if (ended_) return crc_ == expected_ ? Status() : Status::failure("zip: checksum error");
    // inflate() can consume input without producing output, for instance while reading block
    // headers. Returning then would look like the end of the data, so the loop goes on until there
    // is a byte to give.
    while (got == 0) {
      if (z_.avail_in == 0) {
        std::size_t chunk = std::min<std::size_t>(data_.size() - pos_, 1 << 20);
        if (chunk == 0) return Status::failure("zip: unexpected end of compressed data");
        z_.next_in = const_cast<Bytef*>(data_.data() + pos_);
        z_.avail_in = static_cast<uInt>(chunk);
        pos_ += chunk;
      }
      z_.next_out = buffer;
      // zlib counts in 32 bits, so a larger buffer is filled only in part; the caller learns the
      // real amount from got.
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
      int rc = inflate(&z_, Z_NO_FLUSH);
      got = static_cast<std::size_t>(z_.next_out - buffer);
      crc_ = static_cast<std::uint32_t>(::crc32(crc_, buffer, static_cast<uInt>(got)));
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // When the stream ends together with some bytes, they are delivered first and the next
        // call checks the checksum. Without bytes this call is itself the end, so it has to check
        // now.
        if (got == 0) return crc_ == expected_ ? Status() : Status::failure("zip: checksum error");
        return {};
      }
      // Z_BUF_ERROR means only that no progress was possible; with the input used up it is not a
      // fault in the data.
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0))
        return Status::failure("zip: invalid compressed data");
    }
    return {};
  }

private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
};

// Applies the zip64 extended-information field where a 32-bit field holds its marker.
bool applyZip64(ZipEntry& e, const std::uint8_t* extra, std::size_t length, bool offsetMarked) {
  std::size_t pos = 0;
  // Each extra field is a 2-byte id and a 2-byte size followed by its data. Since pos never
  // exceeds length, the subtraction below cannot wrap.
  while (pos + 4 <= length) {
    std::uint16_t id = le16(extra + pos);
    std::uint16_t size = le16(extra + pos + 2);
    pos += 4;
    if (size > length - pos) return false;
    if (id == 0x0001) {
      const std::uint8_t* f = extra + pos;
      std::size_t left = size;
      // The field holds 8-byte values only for the marked fields, in a fixed order. If just the
      // compressed size is marked, the first 8 bytes are that size, so the order of the calls
      // below matters.
      auto take = [&](std::uint64_t& field) {
        if (left < 8) return false;
        field = le64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (e.uncompressedSize == 0xFFFFFFFFu && !take(e.uncompressedSize)) return false;
      if (e.compressedSize == 0xFFFFFFFFu && !take(e.compressedSize)) return false;
      if (offsetMarked && !take(e.localHeaderOffset)) return false;
      return true;
    }
    pos += size;
  }
  // No zip64 field was found, which is acceptable only if nothing was marked.
  return !(e.uncompressedSize == 0xFFFFFFFFu || e.compressedSize == 0xFFFFFFFFu || offsetMarked);
}

}  // namespace

bool ZipEntry::isDirectory() const {
  // A trailing slash decides for any host; the attributes are consulted only without one.
  if (!name.empty() && name.back() == '/') return true;
  const unsigned host = madeBy >> 8;
  if (host == 3 || host == 19)  // unix, macOS: file type bits in the upper half
    return ((externalAttributes >> 16) & 0170000u) == 0040000u;
  if (host == 0 || host == 11 || host == 14)  // FAT, NTFS, VFAT: attribute bits
    return (externalAttributes & 0x10u) != 0;
  return false;
}

bool ZipEntry::isSymlink() const {
  const unsigned host = madeBy >> 8;
  // Mode 0120777 masked with 0170000 leaves 0120000, the link type. Other hosts are reported as
  // having no links.
  if (host == 3 || host == 19) return ((externalAttributes >> 16) & 0170000u) == 0120000u;
  return false;
}

Status ZipArchive::open(std::span<const std::uint8_t> data, ZipArchive& out) {
  // The result is filled in only after the last check, so a failed open leaves an empty archive.
  out = ZipArchive();
  const std::size_t n = data.size();
  if (n < kEndSize) return Status::failure(kNotZip);

  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  std::size_t endPos = n;
  const std::size_t lowest = n >= kEndSize + 65535 ? n - kEndSize - 65535 : 0;
  // Searches backwards, starting at n - 22. The comment length must reach exactly to the end of
  // the data, so a stray signature in the bytes is not enough to match.
  for (std::size_t p = n - kEndSize + 1; p-- > lowest;) {
    if (le32(data.data() + p) == kEndSig && p + kEndSize + le16(data.data() + p + 20) == n) {
      endPos = p;
      break;
    }
  }
  if (endPos == n) return Status::failure(kNotZip);

  const std::uint8_t* end = data.data() + endPos;
  if (le16(end + 4) != 0 || le16(end + 6) != 0) return Status::failure("zip: multi-disk archives are not supported");
  std::uint64_t count = le16(end + 10);
  std::uint64_t dirSize = le32(end + 12);
  std::uint64_t dirOffset = le32(end + 16);

  // The zip64 locator is 20 bytes long and stands directly before the end record. When present,
  // the 64-bit values of the record it points to replace all three values read above.
  if (endPos >= 20 && le32(data.data() + endPos - 20) == kEnd64LocatorSig) {
    std::uint64_t rec = le64(data.data() + endPos - 20 + 8);
    if (!fits(n, rec, 56) || le32(data.data() + rec) != kEnd64Sig) return Status::failure(kCorrupt);
    const std::uint8_t* r = data.data() + rec;
    count = le64(r + 32);
    dirSize = le64(r + 40);
    dirOffset = le64(r + 48);
  }
  // A directory record takes at least 46 bytes, so 100 bytes can hold two at most. Checking this
  // first keeps a false count from driving the reserve() below to a huge allocation.
  if (!fits(n, dirOffset, dirSize) || count > dirSize / kCentralSize) return Status::failure(kCorrupt);

  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t pos = dirOffset;
  const std::uint64_t dirEnd = dirOffset + dirSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The fixed part is checked before it is read and the full record once its lengths are known,
    // so pos never passes dirEnd.
    if (dirEnd - pos < kCentralSize) return Status::failure(kCorrupt);
    const std::uint8_t* c = data.data() + pos;
    if (le32(c) != kCentralSig) return Status::failure(kCorrupt);
    ZipEntry e;
    e.madeBy = le16(c + 4);
    e.flags = le16(c + 8);
    e.method = le16(c + 10);
    e.crc32 = le32(c + 16);
    e.compressedSize = le32(c + 20);
    e.uncompressedSize = le32(c + 24);
    const std::size_t nameLen = le16(c + 28);
    const std::size_t extraLen = le16(c + 30);
    const std::size_t commentLen = le16(c + 32);
    e.externalAttributes = le32(c + 38);
    e.localHeaderOffset = le32(c + 42);
    const std::uint64_t recordLen = kCentralSize + nameLen + extraLen + commentLen;
    if (dirEnd - pos < recordLen) return Status::failure(kCorrupt);
    e.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
    const bool offsetMarked = e.localHeaderOffset == 0xFFFFFFFFu;
    if ((e.uncompressedSize == 0xFFFFFFFFu || e.compressedSize == 0xFFFFFFFFu || offsetMarked) &&
        !applyZip64(e, c + kCentralSize + nameLen, extraLen, offsetMarked))
      return Status::failure(kCorrupt);
    entries.push_back(std::move(e));
    pos += recordLen;
  }

  // Each entry's local header and data must have bytes of their own: entries that share their data
  // would let a small package write far more than it holds.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries.size());
  for (ZipEntry& e : entries) {
    if (!fits(n, e.localHeaderOffset, kLocalSize)) return Status::failure(kCorrupt);
    const std::uint8_t* l = data.data() + e.localHeaderOffset;
    if (le32(l) != kLocalSig) return Status::failure(kCorrupt);
    // The lengths come from the local header, whose extra field may differ from the one in the
    // directory. A header at 0 with a one-byte name and no extra field puts the data at 31.
    e.dataOffset = e.localHeaderOffset + kLocalSize + le16(l + 26) + le16(l + 28);
    if (!fits(n, e.dataOffset, e.compressedSize) || e.dataOffset + e.compressedSize > dirOffset)
      return Status::failure(kCorrupt);
    spans.emplace_back(e.localHeaderOffset, e.dataOffset + e.compressedSize);
  }
  // After sorting by start, comparing neighbours is enough. (0, 40) and (40, 90) pass, while (0,
  // 40) twice fails because 0 < 40.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return Status::failure("zip: entries overlap");

  out.data_ = data;
  out.entries_ = std::move(entries);
  return {};
}

Status ZipArchive::openEntry(const ZipEntry& entry, std::unique_ptr<ZipEntryReader>& out) const {
  out.reset();
  // Bit 0 of the flags marks an encrypted entry, whose bytes neither reader could decode.
  if (entry.flags & 0x0001) return Status::failure("zip: encrypted entries are not supported");
  // open() checked the bounds; an entry from elsewhere still never reads past the archive.
  if (!fits(data_.size(), entry.dataOffset, entry.compressedSize)) return Status::failure(kCorrupt);
  auto body = data_.subspan(static_cast<std::size_t>(entry.dataOffset), static_cast<std::size_t>(entry.compressedSize));
  switch (entry.method) {
    case 0:
      out = std::make_unique<StoredReader>(body, entry.crc32);
      return {};
    case 8:
      out = std::make_unique<DeflateReader>(body, entry.crc32);
      return {};
    default:
      return Status::failure("zip: unsupported compression method");
  }
}

}  // namespace zr::launcher
