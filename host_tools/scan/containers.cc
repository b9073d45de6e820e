#include "host_tools/scan/containers.h"

#include <algorithm>
#include <cstring>

namespace containers {
namespace {

// Work bounded for hostile input: end records looked at, and entries
// checked over all of them.
constexpr std::size_t kMaxEndRecords = 4096;
constexpr std::size_t kMaxEntries = 1u << 20;

std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

constexpr std::uint32_t kLocal = 0x04034b50;
constexpr std::uint32_t kCentral = 0x02014b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kLocator64 = 0x07064b50;

struct Bytes {
  const unsigned char* data;
  std::size_t size;
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= size && n <= size - at; }
};

// The ZIP64 extended information of a central header: the fields whose
// 32-bit (16-bit for the disk) value is all ones, in this order.
bool read_zip64_extra(const unsigned char* extra, std::size_t n, std::uint64_t& size, std::uint64_t& packed,
                      std::uint64_t& offset, bool need_size, bool need_packed, bool need_offset) {
  for (std::size_t at = 0; at + 4 <= n;) {
    std::uint16_t id = le16(extra + at), len = le16(extra + at + 2);
    if (at + 4 + len > n) return false;
    if (id == 0x0001) {
      const unsigned char* f = extra + at + 4;
      std::size_t left = len;
      auto take = [&](std::uint64_t& v) {
        if (left < 8) return false;
        v = le64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (need_size && !take(size)) return false;
      if (need_packed && !take(packed)) return false;
      if (need_offset && !take(offset)) return false;
      return true;
    }
    at += 4 + std::size_t(len);
  }
  return !need_size && !need_packed && !need_offset;
}

// The ZIP whose end record lies at `e`, if the bytes hold one there.
bool read_zip(const Bytes& b, std::uint64_t e, Zip& z, std::size_t& entries_left) {
  if (!b.has(e, 22)) return false;
  const unsigned char* r = b.data + e;
  std::uint16_t comment = le16(r + 20);
  if (!b.has(e + 22, comment)) return false;
  std::uint64_t disk = le16(r + 4), cd_disk = le16(r + 6), on_disk = le16(r + 8), total = le16(r + 10);
  std::uint64_t cd_size = le32(r + 12), cd_offset = le32(r + 16);
  std::uint64_t cd_end = e;
  bool zip64 = on_disk == 0xFFFF || total == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF ||
               (e >= 20 && le32(b.data + e - 20) == kLocator64);
  if (zip64) {
    if (e < 20 + 56 || le32(b.data + e - 20) != kLocator64) return false;
    const unsigned char* loc = b.data + e - 20;
    if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return false;
    // The ZIP64 end record ends where its locator begins.
    std::uint64_t q = e - 20 - 56;
    const unsigned char* z64 = b.data + q;
    if (le32(z64) != kEnd64 || le64(z64 + 4) != 44) return false;
    disk = le32(z64 + 16);
    cd_disk = le32(z64 + 20);
    on_disk = le64(z64 + 24);
    total = le64(z64 + 32);
    cd_size = le64(z64 + 40);
    cd_offset = le64(z64 + 48);
    cd_end = q;
  }
  // An archive of no entries holds nothing to examine.
  if (disk != 0 || cd_disk != 0 || on_disk != total || total == 0) return false;
  if (cd_size > cd_end || total > entries_left || total > cd_size / 46) return false;
  std::uint64_t cd = cd_end - cd_size;
  z = Zip();
  z.shift = std::int64_t(cd) - std::int64_t(cd_offset);
  z.directory = cd;
  z.end_record = e;
  z.end = e + 22;
  z.zip64 = zip64;
  z.start = cd;
  entries_left -= std::size_t(total);

  std::uint64_t at = cd;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (!b.has(at, 46) || le32(b.data + at) != kCentral) return false;
    const unsigned char* h = b.data + at;
    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    std::uint32_t crc = le32(h + 16);
    entry.packed = le32(h + 20);
    entry.size = le32(h + 24);
    std::size_t n = le16(h + 28), m = le16(h + 30), k = le16(h + 32);
    std::uint64_t offset = le32(h + 42);
    if (le16(h + 34) != 0 && le16(h + 34) != 0xFFFF) return false;  // another disk
    if (at + 46 + n + m + k > cd_end) return false;
    bool big_size = entry.size == 0xFFFFFFFF, big_packed = entry.packed == 0xFFFFFFFF,
         big_offset = offset == 0xFFFFFFFF;
    if ((big_size || big_packed || big_offset) &&
        !read_zip64_extra(h + 46 + n, m, entry.size, entry.packed, offset, big_size, big_packed, big_offset))
      return false;
    entry.name.assign(reinterpret_cast<const char*>(h + 46), n);
    entry.crc = crc;
    at += 46 + n + m + k;

    // Its local header, where the directory says.
    std::int64_t local = std::int64_t(offset) + z.shift;
    if (local < 0 || !b.has(std::uint64_t(local), 30)) return false;
    const unsigned char* l = b.data + local;
    if (le32(l) != kLocal) return false;
    std::uint16_t lflags = le16(l + 6), lmethod = le16(l + 8);
    std::uint32_t lcrc = le32(l + 14), lpacked = le32(l + 18), lsize = le32(l + 22);
    std::size_t ln = le16(l + 26), lm = le16(l + 28);
    if (lmethod != entry.method || ln != n || (lflags & 0x0001) != (entry.flags & 0x0001)) return false;
    if (!b.has(std::uint64_t(local) + 30, ln + lm) || std::memcmp(l + 30, h + 46, n) != 0) return false;
    // Without a data descriptor the local header repeats the figures (a
    // ZIP64 one puts its sizes in its extra field).
    if ((lflags & 0x0008) == 0) {
      if (lcrc != crc) return false;
      if (lpacked != 0xFFFFFFFF && lpacked != entry.packed) return false;
      if (lsize != 0xFFFFFFFF && lsize != entry.size) return false;
    }
    entry.local = std::uint64_t(local);
    entry.data = entry.local + 30 + ln + lm;
    if (entry.packed > cd || entry.data > cd - entry.packed) return false;
    z.start = std::min(z.start, entry.local);
    z.entries.push_back(std::move(entry));
  }
  if (at != cd_end) return false;
  // One local header listed twice is one entry.
  std::sort(z.entries.begin(), z.entries.end(),
            [](const ZipEntry& a, const ZipEntry& c) { return a.local < c.local; });
  z.entries.erase(std::unique(z.entries.begin(), z.entries.end(),
                              [](const ZipEntry& a, const ZipEntry& c) { return a.local == c.local; }),
                  z.entries.end());
  return true;
}

}  // namespace

bool Zip::holds(std::uint64_t from, std::uint64_t to) const {
  for (const ZipEntry& e : entries)
    if (from >= e.data && to <= e.data + e.packed && to > from) return true;
  return false;
}

ZipCensus find_zips(const unsigned char* data, std::size_t size) {
  ZipCensus census;
  Bytes b{data, size};
  std::size_t records = 0, entries_left = kMaxEntries;
  static const unsigned char kMagic[4] = {'P', 'K', 5, 6};
  for (std::size_t from = 0; from + 22 <= size;) {
    const void* hit = memmem(data + from, size - from, kMagic, 4);
    if (!hit) break;
    std::size_t e = std::size_t(static_cast<const unsigned char*>(hit) - data);
    from = e + 1;
    if (++records > kMaxEndRecords || entries_left == 0) {
      census.incomplete = true;
      break;
    }
    Zip z;
    if (read_zip(b, e, z, entries_left)) census.zips.push_back(std::move(z));
  }
  // A ZIP stored inside an entry of another is reached through that entry.
  std::vector<Zip> outer;
  for (const Zip& z : census.zips) {
    bool inside = false;
    for (const Zip& other : census.zips)
      if (&other != &z && other.holds(z.start, z.end)) inside = true;
    if (!inside) outer.push_back(z);
  }
  std::sort(outer.begin(), outer.end(), [](const Zip& a, const Zip& c) {
    return a.start != c.start ? a.start < c.start : a.end_record < c.end_record;
  });
  // Two end records that lead to one directory (a copy in a comment) are one ZIP.
  outer.erase(std::unique(outer.begin(), outer.end(),
                          [](const Zip& a, const Zip& c) { return a.directory == c.directory && a.start == c.start; }),
              outer.end());
  census.zips = std::move(outer);
  return census;
}

bool engine_method(std::uint16_t method) {
  return method == 0 || method == 6 || method == 8 || method == 9 || method == 12;
}

namespace {

// The 48-bit marks of a bzip2 stream: a block's start and the stream's end.
constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
constexpr std::uint64_t kEndMagic = 0x177245385090ull;

bool bzip2_header(const unsigned char* p, std::size_t n) {
  return n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

std::uint64_t be48(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool bzip2_beyond_first_stream(const unsigned char* data, std::size_t size) {
  if (!bzip2_header(data, size)) return false;
  // A second stream starts on a byte boundary with its header, then a
  // block or the end mark, also byte aligned.
  static const unsigned char kHead[3] = {'B', 'Z', 'h'};
  for (std::size_t from = 4; from + 10 <= size;) {
    const void* hit = memmem(data + from, size - from, kHead, 3);
    if (!hit) break;
    std::size_t at = std::size_t(static_cast<const unsigned char*>(hit) - data);
    from = at + 1;
    if (at + 10 <= size && bzip2_header(data + at, 4)) {
      std::uint64_t mark = be48(data + at + 4);
      if (mark == kBlockMagic || mark == kEndMagic) return true;
    }
  }
  // A whole stream ends with its end mark (bit aligned), a 32-bit CRC and
  // at most 7 bits of padding: the mark starts within the last 87 bits.
  if (size < 14) return true;
  std::size_t tail = std::min<std::size_t>(size, 16);
  const unsigned char* t = data + size - tail;
  std::size_t bits = tail * 8;
  for (std::size_t bit = bits >= 87 ? bits - 87 : 0; bit + 80 <= bits; ++bit) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 48; ++i) {
      std::size_t k = bit + i;
      v = v << 1 | ((t[k / 8] >> (7 - k % 8)) & 1);
    }
    if (v == kEndMagic) return false;
  }
  return true;
}

bool gzip_size(const unsigned char* data, std::size_t size, std::uint32_t& content_size) {
  if (size < 18 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8) return false;
  content_size = le32(data + size - 4);
  return true;
}

bool zip_copy(const unsigned char* data, std::size_t size, const Zip& zip, std::uint64_t max_padding,
              std::string& out, std::uint64_t& padding) {
  std::uint64_t from = zip.shift > 0 ? std::uint64_t(zip.shift) : 0;
  padding = zip.shift < 0 ? std::uint64_t(-zip.shift) : 0;
  if (padding > max_padding || zip.end > size || from > zip.end) return false;
  out.assign(std::size_t(padding), '\0');
  out.append(reinterpret_cast<const char*>(data + from), std::size_t(zip.end - from));
  // No comment: the copy ends with its end record.
  out[out.size() - 2] = '\0';
  out[out.size() - 1] = '\0';
  return true;
}

}  // namespace containers
