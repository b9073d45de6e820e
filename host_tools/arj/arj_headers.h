// Reading an ARJ archive's headers, and writing the copy that arj extracts.
//
// The adapter never lets arj see a member's own name: arj 3.10 hangs on
// names that begin with a dot, crashes on long ones and prints them raw.
// Instead it reads the headers itself and hands arj a copy of the archive
// in which every regular member it writes out is named by its number
// ("M0000001"), its extended headers dropped and every other entry
// (directories, links, devices, labels, members it does not write out)
// left out; the data are copied byte for byte, so arj's
// CRC test still covers them. What arj then extracts is mapped back to the
// members by those numbers.
//
// Layout (all numbers little endian):
//   header:  0x60 0xEA, basic header size (2, at most 2600), basic header,
//            its CRC-32 (4), extended headers (each: size (2), bytes,
//            CRC-32 (4)), a size of 0 (2)
//   archive: [anything] main header, members (header, then the member's
//            compressed data), end marker 0x60 0xEA 0x00 0x00 [anything]
//   basic header: first header size (1, at least 30), version, minimum
//            version, host OS, flags, method, file type, garble modifier
//            (1 each), date-time (4), compressed size (4), original size
//            (4), original CRC (4), entry name position (2), access mode
//            (2), first and last chapter (1 each), extra data up to the
//            first header size (a member's first 4 bytes of it: where its
//            part begins in the file, for a part continued from the
//            previous volume), name and NUL, comment and NUL. In the main
//            header the byte of the last chapter is the archive's current
//            chapter (0 for an archive without chapters).
//
// The input is hostile: no size in it is trusted before it is checked
// against the file's size and the format's limits, and reading stops at
// the first header that does not hold together.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_tools/crc32.h"

namespace arj_headers {

// Where the bytes come from: the archive's file, or memory in the tests.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at pos; false when they are not all there.
  virtual bool read(std::uint64_t pos, void* buf, std::size_t n) const = 0;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t pos, void* buf, std::size_t n) const override {
    if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
    std::memcpy(buf, bytes_.data() + pos, n);
    return true;
  }

 private:
  std::string bytes_;
};

constexpr std::size_t kMaxBasic = 2600;   // the format's limit for a basic header
constexpr std::size_t kMinFirst = 30;     // the fixed part of a basic header
constexpr std::uint8_t kMainType = 2;
constexpr std::uint8_t kFlagGarbled = 0x01;
constexpr std::uint8_t kFlagVolume = 0x04;   // continues in the next volume
constexpr std::uint8_t kFlagExtFile = 0x08;  // starts in the previous volume
constexpr std::uint8_t kFlagPathSym = 0x10;  // separators were translated to "/"
// Members are named by numbers of this many digits in the copy.
constexpr int kNumberDigits = 7;
constexpr std::size_t kMaxMembers = 9999999;
// All names together; an archive beyond it is refused, not half read.
constexpr std::size_t kMaxNameBytes = 64u << 20;
// Comments and extended headers kept track of, each kind; beyond: refused.
constexpr std::size_t kMaxTexts = 1000;

// Bytes of the archive's file that belong to a header but are data of
// their own: a comment, or the contents of an extended header.
struct Span {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
};

struct Member {
  std::uint64_t header_pos = 0;  // its header's first byte
  std::uint64_t data_pos = 0;    // its data's first byte
  std::uint64_t packed = 0;      // compressed size
  std::uint64_t original = 0;    // original size
  std::uint32_t header_crc = 0;  // of its basic header, to see it again unchanged
  std::uint8_t host_os = 0, flags = 0, method = 0, file_type = 0;
  std::uint16_t mode = 0;
  // Where this part of a file begins in the file (for a part continued
  // from the previous volume); 0 when the header has no room for it.
  std::uint64_t part_pos = 0;
  std::string name;  // as stored

  bool regular() const { return file_type == 0 || file_type == 1; }
  bool split() const { return (flags & (kFlagVolume | kFlagExtFile)) != 0; }
  bool continues() const { return (flags & kFlagVolume) != 0; }   // in the next volume
  bool continued() const { return (flags & kFlagExtFile) != 0; }  // from the previous one
  // The path as arj lists it: "/" between the parts.
  std::string path() const {
    std::string p = name;
    if ((flags & kFlagPathSym) == 0)
      for (char& c : p)
        if (c == '\\') c = '/';
    return p;
  }
};

struct Layout {
  bool found = false;          // a main header was found
  std::uint64_t main_pos = 0;  // the bytes before it are no part of the archive
  std::uint64_t main_end = 0;  // after the main header and its extended headers
  std::uint8_t main_flags = 0;  // kFlagVolume: the set goes on in a next volume
  std::uint8_t chapter = 0;     // the current chapter; 0: no chapters
  std::vector<Member> members;
  // Reading ended at the end marker (`end` is the first byte after it) or
  // exactly at the file's end without one (`end_marker` false). Otherwise
  // `end` is where reading stopped: the header that did not hold together,
  // described by `problem`.
  bool complete = false;
  bool end_marker = false;
  std::uint64_t end = 0;
  std::string problem;
  bool too_many = false;  // members or name bytes beyond the limits above
  // The non-empty comments and extended headers of the headers read, in
  // archive order (the main header's first); more than kMaxTexts of a kind
  // sets `too_many_texts` and the rest is not kept.
  std::vector<Span> comments, extended;
  bool too_many_texts = false;
};

namespace detail {

inline std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

using crc::crc32;

// One header block read at `pos`: its basic header and where it ends.
struct Block {
  bool end_marker = false;
  std::size_t size = 0;  // of the basic header
  unsigned char basic[kMaxBasic];
  std::uint32_t crc = 0;
  std::uint64_t next = 0;  // after the extended headers
  Span comment;                // size 0: none
  std::vector<Span> extended;  // the contents of each extended header
};

// Reads the header block at `pos`; false (with a reason) when it does not
// hold together: a wrong id, a size beyond the limits or the file, a
// wrong CRC.
inline bool read_block(const Source& src, std::uint64_t pos, Block& b, std::string& why) {
  unsigned char id[4];
  if (!src.read(pos, id, 4)) {
    why = "the archive ends inside a header";
    return false;
  }
  if (id[0] != 0x60 || id[1] != 0xEA) {
    why = "no header where one should be";
    return false;
  }
  b.size = le(id + 2, 2);
  if (b.size == 0) {
    b.end_marker = true;
    b.next = pos + 4;
    return true;
  }
  b.end_marker = false;
  if (b.size < kMinFirst || b.size > kMaxBasic) {
    why = "a header of an impossible size";
    return false;
  }
  unsigned char crc[4];
  if (!src.read(pos + 4, b.basic, b.size) || !src.read(pos + 4 + b.size, crc, 4)) {
    why = "the archive ends inside a header";
    return false;
  }
  b.crc = le(crc, 4);
  if (crc32(b.basic, b.size) != b.crc) {
    why = "a header that fails its CRC test";
    return false;
  }
  std::size_t first = b.basic[0];
  if (first < kMinFirst || first > b.size) {
    why = "a header whose fixed part does not fit";
    return false;
  }
  if (std::memchr(b.basic + first, 0, b.size - first) == nullptr) {
    why = "a header without the end of its name";
    return false;
  }
  const unsigned char* name_end =
      static_cast<const unsigned char*>(std::memchr(b.basic + first, 0, b.size - first));
  std::size_t comment_at = static_cast<std::size_t>(name_end - b.basic) + 1;
  std::size_t comment_len = 0;
  while (comment_at + comment_len < b.size && b.basic[comment_at + comment_len] != 0) ++comment_len;
  b.comment = Span{pos + 4 + comment_at, comment_len};
  b.extended.clear();
  // Extended headers, each checked against its CRC.
  std::uint64_t at = pos + 4 + b.size + 4;
  std::vector<unsigned char> ext;
  for (;;) {
    unsigned char sz[2];
    if (!src.read(at, sz, 2)) {
      why = "the archive ends inside a header";
      return false;
    }
    std::size_t n = le(sz, 2);
    at += 2;
    if (n == 0) break;
    ext.resize(n + 4);
    if (!src.read(at, ext.data(), n + 4)) {
      why = "the archive ends inside a header";
      return false;
    }
    if (crc32(ext.data(), n) != le(ext.data() + n, 4)) {
      why = "an extended header that fails its CRC test";
      return false;
    }
    b.extended.push_back(Span{at, n});
    at += n + 4;
  }
  b.next = at;
  return true;
}

// The first offset of a main header: bytes 0x60 0xEA that begin a basic
// header of a possible size whose CRC is right. The first such header is
// the main header only when it says so; then `pos` is set.
inline bool find_main(const Source& src, std::uint64_t& pos, Block& b) {
  constexpr std::size_t kChunk = 1 << 16;
  std::uint64_t size = src.size();
  std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 1, size)));
  for (std::uint64_t base = 0; base + 1 < size; base += kChunk) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 1, size - base));
    if (!src.read(base, buf.data(), n)) return false;
    for (std::size_t i = 0; i + 1 < n && i < kChunk; ++i) {
      if (buf[i] != 0x60 || buf[i + 1] != 0xEA) continue;
      std::string why;
      if (!read_block(src, base + i, b, why) || b.end_marker) continue;
      if (b.basic[6] != kMainType) return false;
      pos = base + i;
      return true;
    }
  }
  return false;
}

inline Member member_of(const Block& b, std::uint64_t pos) {
  Member m;
  m.header_pos = pos;
  m.data_pos = b.next;
  m.header_crc = b.crc;
  m.host_os = b.basic[3];
  m.flags = b.basic[4];
  m.method = b.basic[5];
  m.file_type = b.basic[6];
  m.packed = le(b.basic + 12, 4);
  m.original = le(b.basic + 16, 4);
  m.mode = static_cast<std::uint16_t>(le(b.basic + 26, 2));
  if (b.basic[0] >= kMinFirst + 4) m.part_pos = le(b.basic + kMinFirst, 4);
  const char* name = reinterpret_cast<const char*>(b.basic) + b.basic[0];
  m.name.assign(name, std::strlen(name));  // a NUL is there: read_block checked it
  return m;
}

// Keeps the comment and the extended headers of the header block just read.
inline void keep_texts(const Block& b, Layout& l) {
  if (b.comment.size > 0) {
    if (l.comments.size() < kMaxTexts) l.comments.push_back(b.comment);
    else l.too_many_texts = true;
  }
  for (const Span& e : b.extended) {
    if (l.extended.size() < kMaxTexts) l.extended.push_back(e);
    else l.too_many_texts = true;
  }
}

}  // namespace detail

// Reads the headers of the archive in `src`.
inline Layout read(const Source& src) {
  Layout l;
  detail::Block b;
  std::uint64_t pos = 0;
  if (!detail::find_main(src, pos, b)) {
    l.problem = "no main header";
    return l;
  }
  l.found = true;
  l.main_pos = pos;
  l.main_end = b.next;
  l.main_flags = b.basic[4];
  l.chapter = b.basic[29];
  detail::keep_texts(b, l);
  pos = b.next;
  std::size_t name_bytes = 0;
  for (;;) {
    if (pos == src.size()) {
      // No end marker, but nothing is cut: arj judges that itself.
      l.complete = true;
      l.end = pos;
      return l;
    }
    std::string why;
    if (!detail::read_block(src, pos, b, why)) {
      l.end = pos;
      l.problem = why;
      return l;
    }
    if (b.end_marker) {
      l.complete = l.end_marker = true;
      l.end = b.next;
      return l;
    }
    if (std::size_t{b.basic[0]} + 1 + kNumberDigits + 2 > kMaxBasic) {
      l.end = pos;
      l.problem = "a header with no room for a name";
      return l;
    }
    Member m = detail::member_of(b, pos);
    if (m.packed > src.size() || m.data_pos > src.size() - m.packed) {
      l.end = pos;
      l.problem = "a member whose data run past the archive's end";
      return l;
    }
    if (l.members.size() >= kMaxMembers || m.name.size() > kMaxNameBytes - name_bytes) {
      l.end = pos;
      l.too_many = true;
      l.problem = "more members than the adapter takes";
      return l;
    }
    name_bytes += m.name.size();
    detail::keep_texts(b, l);
    pos = m.data_pos + m.packed;
    l.members.push_back(std::move(m));
  }
}

// The name a member has in the copy: "M" and its number (1 = the first).
inline std::string number_name(std::size_t index) {
  std::string s(1 + kNumberDigits, '0');
  s[0] = 'M';
  for (std::size_t v = index + 1, i = s.size() - 1; v > 0 && i > 0; v /= 10, --i)
    s[i] = static_cast<char>('0' + v % 10);
  return s;
}

// The member number of a name made by number_name(); -1 for any other.
inline long number_of(const char* name, std::size_t n) {
  if (n != 1 + kNumberDigits || name[0] != 'M') return -1;
  long v = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
  }
  return v >= 1 ? v - 1 : -1;
}

// Writes the copy that arj extracts, in pieces, to `sink` (a callable
// taking const char*, size_t and returning false on a write failure):
//   the main header block as it is, then for each regular member that
//   `keep` (a callable taking the member's index) keeps a header naming it
//   by the number that `number` gives it (entry name position 0, no
//   extended headers, CRC recomputed) and its data; then the end marker,
//   or, when reading had stopped at a damaged header, every byte from there
//   on as it is, so arj meets the damage itself.
// Every member is put in the archive's current chapter (its first and last
// chapter both that one), so that arj extracts the files of every chapter
// of a chapter archive, each member once, and not those of the current
// chapter only. A file kept in several chapters is a member for each of
// its versions.
// The archive is read again for it: a header that is no longer the one
// read before (the file changed) ends the copy with kChanged.
enum class CopyResult { kOk, kWriteFailed, kChanged };

template <typename Sink, typename Keep, typename Number>
CopyResult write_copy(const Source& src, const Layout& l, Sink sink, Keep keep, Number number) {
  // Never more than the largest piece copied (a small archive, a small
  // buffer: its pages cost more than reading it).
  std::uint64_t largest = std::max<std::uint64_t>(l.main_end - l.main_pos, l.complete || l.end > src.size() ? 0 : src.size() - l.end);
  for (std::size_t i = 0; i < l.members.size(); ++i)
    if (l.members[i].regular() && keep(i)) largest = std::max(largest, l.members[i].packed);
  std::vector<char> buf(static_cast<std::size_t>(std::clamp<std::uint64_t>(largest, 1, 1 << 20)));
  auto copy_range = [&](std::uint64_t from, std::uint64_t n) {
    while (n > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
      if (!src.read(from, buf.data(), k)) return CopyResult::kChanged;
      if (!sink(buf.data(), k)) return CopyResult::kWriteFailed;
      from += k;
      n -= k;
    }
    return CopyResult::kOk;
  };
  CopyResult r = copy_range(l.main_pos, l.main_end - l.main_pos);
  if (r != CopyResult::kOk) return r;
  detail::Block b;
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    const Member& m = l.members[i];
    if (!m.regular() || !keep(i)) continue;
    std::string why;
    if (!detail::read_block(src, m.header_pos, b, why) || b.end_marker || b.crc != m.header_crc ||
        b.next != m.data_pos) {
      return CopyResult::kChanged;
    }
    // The fixed part as it is, but the entry name position; the number
    // for the name; the comment as far as it goes (cut where the longer
    // name leaves no room for all of it).
    const char* raw = reinterpret_cast<const char*>(b.basic);
    std::size_t first = b.basic[0];
    std::size_t comment_at = first + std::strlen(raw + first) + 1;
    std::size_t comment_len = 0;
    while (comment_at + comment_len < b.size && raw[comment_at + comment_len] != '\0') ++comment_len;
    std::string basic(raw, first);
    basic[24] = basic[25] = '\0';
    basic[28] = basic[29] = static_cast<char>(l.chapter);
    basic += number_name(number(i));
    basic += '\0';
    basic.append(raw + comment_at, std::min(comment_len, kMaxBasic - 1 - basic.size()));
    basic += '\0';
    std::string head = "\x60\xEA";
    head += static_cast<char>(basic.size() & 0xFF);
    head += static_cast<char>(basic.size() >> 8);
    head += basic;
    std::uint32_t crc = detail::crc32(reinterpret_cast<const unsigned char*>(basic.data()), basic.size());
    for (int k = 0; k < 4; ++k) head += static_cast<char>(crc >> (8 * k));
    head += std::string(2, '\0');
    if (!sink(head.data(), head.size())) return CopyResult::kWriteFailed;
    r = copy_range(m.data_pos, m.packed);
    if (r != CopyResult::kOk) return r;
  }
  if (l.end_marker) {
    static const char kEnd[4] = {'\x60', '\xEA', 0, 0};
    return sink(kEnd, 4) ? CopyResult::kOk : CopyResult::kWriteFailed;
  }
  if (l.complete) return CopyResult::kOk;
  return copy_range(l.end, src.size() - l.end);
}

// The copy with the members that `keep` keeps, each named by its own index.
template <typename Sink, typename Keep>
CopyResult write_copy(const Source& src, const Layout& l, Sink sink, Keep keep) {
  return write_copy(src, l, sink, keep, [](std::size_t i) { return i; });
}

// The copy with every regular member in it.
template <typename Sink>
CopyResult write_copy(const Source& src, const Layout& l, Sink sink) {
  return write_copy(src, l, sink, [](std::size_t) { return true; });
}

}  // namespace arj_headers
