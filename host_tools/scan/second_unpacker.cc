#include "host_tools/host_calls.h"
#include "host_tools/scan/second_unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstring>

#include "host_tools/scan/text.h"

namespace unpack {
namespace {

// libarchive is opened the first time a container needs it, not when the
// program starts: loading it and the libraries it needs takes milliseconds
// at every launch, most of which unpack nothing.
#define LIBARCHIVE_FUNCTIONS(X) \
    X(archive_entry_filetype) X(archive_entry_hardlink) \
    X(archive_entry_is_data_encrypted) X(archive_entry_pathname) \
    X(archive_entry_pathname_utf8) X(archive_entry_size) \
    X(archive_entry_size_is_set) X(archive_error_string) \
    X(archive_filter_count) X(archive_format) X(archive_read_data) \
    X(archive_read_free) X(archive_read_new) X(archive_read_next_header) \
    X(archive_read_open1) X(archive_read_set_callback_data) \
    X(archive_read_set_read_callback) X(archive_read_set_seek_callback) \
    X(archive_read_set_skip_callback) \
    X(archive_read_support_filter_bzip2) X(archive_read_support_filter_gzip) \
    X(archive_read_support_filter_lz4) X(archive_read_support_filter_lzip) \
    X(archive_read_support_filter_lzma) X(archive_read_support_filter_zstd) \
    X(archive_read_support_format_7zip) X(archive_read_support_format_ar) \
    X(archive_read_support_format_cab) X(archive_read_support_format_cpio) \
    X(archive_read_support_format_iso9660) X(archive_read_support_format_tar) \
    X(archive_read_support_format_rar) X(archive_read_support_format_rar5) \
    X(archive_read_support_format_raw) X(archive_read_support_format_zip_seekable) \
    X(archive_set_error)

struct Api {
#define LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  LIBARCHIVE_FUNCTIONS(LIBARCHIVE_POINTER)
#undef LIBARCHIVE_POINTER
  std::string error;  // why it cannot be used; empty once loaded
};
Api la;

std::once_flag g_open_once;

bool open_library(std::string& error) {
  // Files are looked into side by side: the first to need it opens it.
  std::call_once(g_open_once, [] {
    void* lib = sys::dlopen(LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      la.error = std::string("the unpacker's library cannot be loaded: ") + (why ? why : LIBARCHIVE_SONAME);
    }
#define LIBARCHIVE_RESOLVE(name)                                                \
    if (lib && la.error.empty()) {                                              \
      la.name = reinterpret_cast<decltype(la.name)>(dlsym(lib, #name));         \
      if (!la.name) la.error = "the unpacker's library " LIBARCHIVE_SONAME " lacks " #name; \
    }
    LIBARCHIVE_FUNCTIONS(LIBARCHIVE_RESOLVE)
#undef LIBARCHIVE_RESOLVE
  });
  error = la.error;
  return la.error.empty();
}

constexpr std::size_t kBlock = 64 * 1024;

bool starts(const unsigned char* head, std::size_t size, const char* magic, std::size_t n) {
  return size >= n && std::memcmp(head, magic, n) == 0;
}

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

// An lzma stream of the old stand-alone form has no magic: its header is
// the usual properties byte, a dictionary size of 2^n or 2^n + 2^(n-1),
// and an unpacked size that is unknown (all ones) or plausible.
bool lzma_alone(const unsigned char* head, std::size_t size) {
  if (size < 13 || head[0] != 0x5D) return false;
  std::uint32_t dict = le32(head + 1);
  bool shape = false;
  for (int n = 12; n < 32 && !shape; ++n)
    shape = dict == (1u << n) || dict == (1u << n) + (1u << (n - 1));
  std::uint64_t unpacked = le64(head + 5);
  return shape && (unpacked == ~std::uint64_t(0) || unpacked < (std::uint64_t(1) << 40));
}

// The end-of-central-directory record: searched from the end over the
// largest comment a ZIP can carry, and taken only where its comment ends
// the file and its directory lies before it (so that the same four bytes
// inside some program are not taken for a ZIP).
long find_end_record(const unsigned char* data, std::size_t size) {
  if (size < 22) return -1;
  std::size_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  for (std::size_t at = size - 22 + 1; at-- > lowest;) {
    const unsigned char* e = data + at;
    if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6) continue;
    std::uint64_t directory_size = std::uint64_t(e[12] | e[13] << 8) | std::uint64_t(e[14] | e[15] << 8) << 16;
    if (at + 22 + std::size_t(e[20] | e[21] << 8) == size && directory_size <= at) return long(at);
  }
  return -1;
}

struct Writer {
  int fd = -1;
  ~Writer() {
    if (fd >= 0) sys::close(fd);
  }
};

// The archive as libarchive reads it: the file from `base` on, so that an
// archive after a self-extractor's program reads as one of its own.
struct Source {
  int fd;
  off_t base;
  off_t size;  // from base to the end of the file
  off_t pos = 0;
  std::vector<char> buf = std::vector<char>(kBlock);
};

la_ssize_t source_read(struct archive* a, void* data, const void** block) {
  auto* s = static_cast<Source*>(data);
  ssize_t n;
  do n = sys::pread(s->fd, s->buf.data(), s->buf.size(), s->base + s->pos);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    la.archive_set_error(a, errno, "read error");
    return ARCHIVE_FATAL;
  }
  s->pos += n;
  *block = s->buf.data();
  return n;
}

la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  la_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos + offset : s->size + offset;
  if (to < 0) return ARCHIVE_FATAL;
  s->pos = off_t(to);
  return to;
}

la_int64_t source_skip(struct archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  la_int64_t n = std::min<la_int64_t>(request, std::max<la_int64_t>(0, s->size - s->pos));
  s->pos += off_t(n);
  return n;
}

std::string reason(struct archive* a, const char* fallback) {
  const char* msg = la.archive_error_string(a);
  return scan::display_message(msg && *msg ? msg : fallback);
}

// Member names as the archive spells them, in report form.
std::string member_name(struct archive_entry* e, unsigned ordinal) {
  const char* name = la.archive_entry_pathname_utf8(e);
  if (!name || !*name) name = la.archive_entry_pathname(e);
  if (!name || !*name) return "[member " + std::to_string(ordinal) + "]";
  return scan::display_name(name);
}

// False when a reader would need a program of the host (libarchive falls
// back to one where it was built without the library).
bool enable_formats(struct archive* a, Kind kind) {
  switch (kind) {
    case Kind::kRar:
      la.archive_read_support_format_rar(a);
      la.archive_read_support_format_rar5(a);
      break;
    case Kind::kSevenZip:
      la.archive_read_support_format_7zip(a);
      break;
    case Kind::kZip:
      // By the central directory, as the engine and unzip read a ZIP.
      la.archive_read_support_format_zip_seekable(a);
      break;
    case Kind::kAr:
      la.archive_read_support_format_ar(a);
      break;
    case Kind::kTar:
      la.archive_read_support_format_tar(a);
      break;
    case Kind::kCpio:
      la.archive_read_support_format_cpio(a);
      break;
    case Kind::kIso:
      la.archive_read_support_format_iso9660(a);
      break;
    case Kind::kCab:
      la.archive_read_support_format_cab(a);
      break;
    case Kind::kStream:
      // Only filters built into the library: none that starts a program.
      la.archive_read_support_filter_zstd(a);
      la.archive_read_support_filter_lz4(a);
      la.archive_read_support_filter_lzma(a);
      la.archive_read_support_filter_lzip(a);
      // gzip and bzip2, which the engine reads too, come here when it
      // would read them only in part: a bzip2 file of several streams, a
      // stream cut short.
      if (la.archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
          la.archive_read_support_filter_bzip2(a) != ARCHIVE_OK)
        return false;
      // The whole stream as one member: the engine opens a tar inside
      // itself, where libarchive would take leading zero blocks for the
      // end of an empty tar and never read the rest.
      la.archive_read_support_format_raw(a);
      break;
    case Kind::kNone:
      break;
  }
  return true;
}

// The 7z start header: the signature (6), the version (2), its CRC (4),
// then the next header's offset after the start header (8), size (8) and
// CRC (4).
bool seven_zip_header_within(const unsigned char* head, std::size_t size, std::uint64_t file_size) {
  if (size < 32 || file_size < 32) return false;
  std::uint64_t offset = le64(head + 12), length = le64(head + 20);
  std::uint64_t room = file_size - 32;
  return offset <= room && length <= room - offset;
}

// RAR 5 marks a member encrypted by a record in its header's extra area,
// and the unpacker's library of this host (libarchive before 3.7) reads
// past that record and hands the stored bytes out as the member's, so the
// headers are read here as well: for each file header in order, whether
// it carries an encryption record; whether the headers themselves are
// encrypted (an archive encryption header); and whether a directory's
// header has data after it, which no reader writes out (damage, or bytes
// hidden from every reader). A header that cannot be read ends the walk;
// what was read stands, but the first header, which must be the main
// archive header (or the archive encryption header), must be read: where
// it cannot be, readers that go on anyway read what they make up.
struct Rar5Encryption {
  bool headers = false;
  bool directory_with_data = false;
  bool first_unreadable = false;
  std::vector<bool> members;
};

bool rar5_vint(const unsigned char* p, std::size_t size, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < size; shift += 7) {
    unsigned char b = p[at++];
    value |= std::uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

Rar5Encryption rar5_encryption(int fd, off_t start, off_t file_size, std::uint32_t max_headers) {
  Rar5Encryption found;
  found.first_unreadable = true;  // until it is read
  constexpr std::uint64_t kMaxHeader = 2 * 1024 * 1024;  // the format's own bound
  std::vector<unsigned char> header;
  std::uint64_t at = std::uint64_t(start) + 8;
  for (std::uint32_t n = 0; n <= max_headers && at < std::uint64_t(file_size); ++n) {
    unsigned char lead[4 + 10];
    ssize_t got = sys::pread(fd, lead, sizeof lead, off_t(at));
    if (got < 5) break;
    std::size_t pos = 4;
    std::uint64_t length;
    if (!rar5_vint(lead, std::size_t(got), pos, length) || length == 0 || length > kMaxHeader) break;
    std::uint64_t body = at + pos;
    if (length > std::uint64_t(file_size) - std::min(body, std::uint64_t(file_size))) break;
    header.resize(std::size_t(length));
    if (sys::pread(fd, header.data(), header.size(), off_t(body)) != ssize_t(header.size())) break;
    std::size_t h = 0;
    std::uint64_t type, flags, extra = 0, data = 0;
    if (!rar5_vint(header.data(), header.size(), h, type) || !rar5_vint(header.data(), header.size(), h, flags)) break;
    if ((flags & 0x01) && !rar5_vint(header.data(), header.size(), h, extra)) break;
    if ((flags & 0x02) && !rar5_vint(header.data(), header.size(), h, data)) break;
    if (n == 0) {
      if (type != 1 && type != 4) break;
      found.first_unreadable = false;
    }
    if (type == 4) {  // everything after it is encrypted
      found.headers = true;
      break;
    }
    if (type == 5) break;  // the end of the archive
    if (type == 2) {
      std::uint64_t file_flags = 0;
      if (rar5_vint(header.data(), header.size(), h, file_flags) && (file_flags & 0x01) && data > 0)
        found.directory_with_data = true;
      bool encrypted = false;
      if (extra > 0 && extra <= header.size() - h) {
        for (std::size_t r = header.size() - std::size_t(extra); r < header.size();) {
          std::uint64_t record, record_type;
          std::size_t inside = r;
          if (!rar5_vint(header.data(), header.size(), inside, record) || record == 0 ||
              record > header.size() - inside)
            break;
          std::size_t record_end = inside + std::size_t(record);
          if (!rar5_vint(header.data(), record_end, inside, record_type)) break;
          if (record_type == 0x01) encrypted = true;
          r = record_end;
        }
      }
      found.members.push_back(encrypted);
    }
    at = body + length;
    if (data > std::uint64_t(file_size) - std::min(at, std::uint64_t(file_size))) break;
    at += data;
  }
  return found;
}

}  // namespace

Kind identify(const unsigned char* head, std::size_t size) {
  if (starts(head, size, "Rar!\x1a\x07\x00", 7) || starts(head, size, "Rar!\x1a\x07\x01\x00", 8)) return Kind::kRar;
  if (starts(head, size, "7z\xbc\xaf\x27\x1c", 6)) return Kind::kSevenZip;
  if (starts(head, size, "PK\x03\x04", 4) || starts(head, size, "PK\x05\x06", 4)) return Kind::kZip;
  if (starts(head, size, "!<arch>\n", 8)) return Kind::kAr;
  if (starts(head, size, "\x28\xb5\x2f\xfd", 4) || starts(head, size, "\x04\x22\x4d\x18", 4) ||
      starts(head, size, "\x02\x21\x4c\x18", 4) || starts(head, size, "LZIP", 4) || lzma_alone(head, size))
    return Kind::kStream;
  return Kind::kNone;
}

bool engine_lacks(const unsigned char* data, std::size_t size) {
  Kind kind = locate(data, size).kind;
  if (kind == Kind::kRar || kind == Kind::kSevenZip || kind == Kind::kAr || kind == Kind::kStream) return true;
  static const std::uint16_t kEngineMethods[] = {0, 6, 8, 9, 12};
  for (std::uint16_t m : zip_methods(data, size))
    if (std::find(std::begin(kEngineMethods), std::end(kEngineMethods), m) == std::end(kEngineMethods))
      return true;
  return false;
}

Kind engine_reads(const unsigned char* data, std::size_t size) {
  if (size >= 263 && std::memcmp(data + 257, "ustar", 5) == 0) return Kind::kTar;
  if (starts(data, size, "070707", 6) || starts(data, size, "070701", 6) || starts(data, size, "070702", 6) ||
      starts(data, size, "\xC7\x71", 2) || starts(data, size, "\x71\xC7", 2))
    return Kind::kCpio;
  for (std::size_t at : {0x8001u, 0x8801u, 0x9001u})
    if (size >= at + 5 && std::memcmp(data + at, "CD001", 5) == 0) return Kind::kIso;
  if (size >= 36 && starts(data, size, "MSCF\0\0\0\0", 8)) return Kind::kCab;
  return Kind::kNone;
}

Found locate(const unsigned char* data, std::size_t size) {
  Kind kind = identify(data, size);
  if (kind != Kind::kNone || !starts(data, size, "MZ", 2)) return {kind, 0};
  // A self-extractor: the program, then the archive.
  static const struct {
    const char* magic;
    std::size_t n;
    Kind kind;
  } kMarks[] = {{"Rar!\x1a\x07\x00", 7, Kind::kRar},
                {"Rar!\x1a\x07\x01\x00", 8, Kind::kRar},
                {"7z\xbc\xaf\x27\x1c", 6, Kind::kSevenZip}};
  std::size_t window = std::min(size, kSearchWindow);
  Found first{Kind::kNone, 0};
  for (const auto& m : kMarks) {
    const void* at = memmem(data, window, m.magic, m.n);
    std::size_t offset = at ? std::size_t(static_cast<const unsigned char*>(at) - data) : 0;
    if (at && (first.kind == Kind::kNone || offset < first.offset)) first = {m.kind, offset};
  }
  return first;
}

std::vector<std::uint16_t> zip_methods(const unsigned char* data, std::size_t size) {
  std::vector<std::uint16_t> methods;
  auto note = [&](std::uint16_t m) {
    if (std::find(methods.begin(), methods.end(), m) == methods.end()) methods.push_back(m);
  };
  long end = find_end_record(data, size);
  if (end < 0) return methods;
  std::uint64_t entries = le16(data + end + 10);
  std::uint64_t offset = le32(data + end + 16);
  // ZIP64: the real figures are in the ZIP64 end record that the locator
  // just before names.
  if ((entries == 0xFFFF || offset == 0xFFFFFFFF) && end >= 20 && le32(data + end - 20) == 0x07064B50) {
    std::uint64_t at = le64(data + end - 20 + 8);
    if (at <= size && size - at >= 56 && le32(data + at) == 0x06064B50) {
      entries = le64(data + at + 32);
      offset = le64(data + at + 48);
    }
  }
  // Data before the archive (a self-extractor) moves every offset.
  std::uint64_t size_field = le32(data + end + 12);
  if (offset > size) return methods;
  std::uint64_t shift = 0;
  if (offset + size_field < std::uint64_t(end)) shift = std::uint64_t(end) - offset - size_field;
  std::uint64_t at = offset + shift;
  for (std::uint64_t i = 0; i < entries && at <= size && size - at >= 46; ++i) {
    const unsigned char* h = data + at;
    if (le32(h) != 0x02014B50) break;
    note(le16(h + 10));
    at += 46 + std::uint64_t(le16(h + 28)) + le16(h + 30) + le16(h + 32);
  }
  return methods;
}

bool reader_gap(Kind kind, const std::string& words) {
  // libarchive's words, each naming a decoder or a variant it lacks.
  static const char* const kSevenZip[] = {
      "Unexpected codec ID", "Unknown codec ID", "Unsupported filter", "Unsupported form of BCJ2 streams",
      "is encoded with many filters, but currently not supported"};
  static const char* const kZip[] = {"Unsupported ZIP compression method"};
  // The RAR reader rejects valid archives of variants it mishandles with the
  // same words as damage: a reader that checks every member's CRC decides.
  static const char* const kRar[] = {
      "Bad RAR file", "Too small block encountered", "File CRC error", "Declared dictionary size is not supported",
      "Unsupported compression method for RAR file", "No support for RAR VM program filter",
      "Parsing filters is unsupported", "Invalid window size declaration", "Unsupported block header size",
      "Invalid filter", "Unsupported filter", "RAR solid archive support unavailable",
      "Seeking of compressed RAR files is unsupported", "Unsupported header version", "Invalid symbol",
      "Invalid prefix code in bitstream", "Unexpected error when decoding huffman tables", "Internal error extracting RAR file",
      "Invalid sequence", "Unsupported extra type"};
  auto any = [&](const auto& list) {
    for (const char* w : list)
      if (words.find(w) != std::string::npos) return true;
    return false;
  };
  // Encryption is never a gap, whatever else the words say.
  if (words.find("ncrypt") != std::string::npos || words.find("assword") != std::string::npos) return false;
  switch (kind) {
    case Kind::kSevenZip: return any(kSevenZip);
    case Kind::kZip: return any(kZip);
    case Kind::kRar: return any(kRar);
    default: return false;
  }
}

Outcome unpack(int fd, const std::string& display, const std::string& temp_dir, const Limits& limits, Kind kind,
               const MemberFn& on_member) {
  Outcome out;
  auto fail = [&](const std::string& where, const std::string& why) { out.unexamined.push_back({where, why}); };
  // libarchive's own words, which may mean a kind it cannot decode.
  auto fail_with = [&](const std::string& where, const char* form, const std::string& words) {
    out.unexamined.push_back({where, std::string(form) + " (" + words + ")", reader_gap(out.kind, words)});
  };

  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    fail(display, std::string("cannot be read (") + std::strerror(errno) + ")");
    return out;
  }
  std::vector<unsigned char> head(std::size_t(std::min<off_t>(st.st_size, off_t(kSearchWindow))));
  ssize_t got = head.empty() ? 0 : sys::pread(fd, head.data(), head.size(), 0);
  if (got < 0) {
    fail(display, std::string("cannot be read (") + std::strerror(errno) + ")");
    return out;
  }
  Found found = kind != Kind::kNone ? Found{kind, 0} : locate(head.data(), std::size_t(got));
  // Marker bytes inside a program may be no archive at all: after a
  // program, only what does read as an archive counts.
  bool embedded = found.offset > 0;
  if (found.kind == Kind::kNone && st.st_size > 0) {
    // A ZIP after other bytes (a self-extractor) is found by its end.
    std::size_t tail = std::size_t(std::min<off_t>(st.st_size, 22 + 65535));
    std::vector<unsigned char> end(tail);
    if (sys::pread(fd, end.data(), tail, st.st_size - off_t(tail)) == ssize_t(tail) &&
        find_end_record(end.data(), tail) >= 0) {
      found.kind = Kind::kZip;
      embedded = true;
    }
  }
  if (found.kind == Kind::kNone) {
    fail(display, "not a container that can be unpacked");
    return out;
  }
  out.kind = found.kind;
  out.offset = found.offset;
  // A 7z archive's start header names where its header lies and how long
  // it is; the header's parts are read in one piece each, of the size the
  // header claims. A header beyond the file's end is damage, told before
  // libarchive asks for memory of that size.
  if (found.kind == Kind::kSevenZip && !seven_zip_header_within(head.data() + found.offset,
                                                                 std::size_t(got) - found.offset,
                                                                 std::uint64_t(st.st_size) - found.offset)) {
    if (!embedded) fail(display, "cannot be unpacked (damaged archive: its header lies beyond the end of the file)");
    return out;
  }
  // A plain 7z header may begin with archive properties, which
  // libarchive 3.6 reads without skipping their data: it would go on
  // reading that data as the header and call a good archive damaged. Such
  // an archive is left to the next reader, never to libarchive.
  if (found.kind == Kind::kSevenZip) {
    unsigned char first[2];
    std::uint64_t at = found.offset + 32 + le64(head.data() + found.offset + 12);
    if (sys::pread(fd, first, sizeof first, off_t(at)) == ssize_t(sizeof first) && first[0] == 0x01 &&
        first[1] == 0x02) {
      out.unexamined.push_back(
          {display, "cannot be unpacked (archive properties in its header, which the unpacker's library misreads)",
           true});
      return out;
    }
  }
  std::string library_error;
  if (!open_library(library_error)) {
    fail(display, "cannot be unpacked (" + library_error + ")");
    return out;
  }
  struct archive* a = la.archive_read_new();
  if (!a) {
    fail(display, "cannot be unpacked (out of memory)");
    return out;
  }
  if (!enable_formats(a, found.kind)) {
    fail(display, "cannot be unpacked (the unpacker's library has no reader of its own for it)");
    la.archive_read_free(a);
    return out;
  }
  Source source{fd, off_t(found.offset), st.st_size - off_t(found.offset)};
  la.archive_read_set_read_callback(a, source_read);
  la.archive_read_set_seek_callback(a, source_seek);
  la.archive_read_set_skip_callback(a, source_skip);
  la.archive_read_set_callback_data(a, &source);
  if (la.archive_read_open1(a) != ARCHIVE_OK) {
    if (!embedded) fail_with(display, "cannot be unpacked", reason(a, "not a readable archive"));
    la.archive_read_free(a);
    return out;
  }
  // Streams inside streams are undone in one go; each counts as a level.
  int filters = la.archive_filter_count(a);
  if (filters > 1 && std::uint32_t(filters - 1) > limits.max_depth) {
    fail(display, "beyond the unpacker's limits (MaxRecursion)");
    la.archive_read_free(a);
    return out;
  }

  Rar5Encryption rar5;
  if (found.kind == Kind::kRar && std::size_t(got) >= found.offset + 8 &&
      std::memcmp(head.data() + found.offset, "Rar!\x1a\x07\x01\x00", 8) == 0)
    rar5 = rar5_encryption(fd, off_t(found.offset), st.st_size, limits.max_files);
  if (rar5.headers) {
    fail(display, "encrypted member");
    la.archive_read_free(a);
    return out;
  }
  if (rar5.first_unreadable) {
    fail(display, "cannot be unpacked (damaged archive: its main header cannot be read)");
    la.archive_read_free(a);
    return out;
  }
  if (rar5.directory_with_data) {
    fail(display, "cannot be unpacked (damaged archive: a directory's header has data after it)");
    la.archive_read_free(a);
    return out;
  }

  std::vector<char> buf(kBlock);
  Writer member;
  unsigned ordinal = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = la.archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL || rc == ARCHIVE_RETRY) {
      if (!embedded || ordinal > 0) fail_with(display, "cannot be unpacked", reason(a, "damaged archive"));
      break;
    }
    ++ordinal;
    if (ordinal > limits.max_files) {
      fail(display, "beyond the unpacker's limits (MaxFiles)");
      break;
    }
    if (rc == ARCHIVE_FAILED) {
      fail_with(display + "/[member " + std::to_string(ordinal) + "]", "cannot be unpacked",
                reason(a, "damaged entry"));
      continue;
    }
    // A compressed stream with no archive inside stands for the file itself.
    bool stream_only = la.archive_format(a) == ARCHIVE_FORMAT_RAW;
    std::string where = stream_only ? display : display + "/" + member_name(e, ordinal);
    // Directories, links and devices hold no data of their own; a member
    // whose type the archive leaves open (an ar archive written without
    // modes) is taken as a file.
    unsigned type = la.archive_entry_filetype(e);
    // A FIFO, device or socket has no data: one that claims some hides it
    // from every reader, which writes out only the special file.
    if ((type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK) &&
        la.archive_entry_size_is_set(e) && la.archive_entry_size(e) > 0) {
      fail(where, "cannot be unpacked (damaged archive: a special file's entry holds data)");
      continue;
    }
    if ((type != AE_IFREG && type != 0) || la.archive_entry_hardlink(e) != nullptr) continue;
    if (la.archive_entry_is_data_encrypted(e) || (ordinal <= rar5.members.size() && rar5.members[ordinal - 1])) {
      fail(where, "encrypted member");
      continue;
    }
    if (la.archive_entry_size_is_set(e) && std::uint64_t(la.archive_entry_size(e)) > limits.max_file_size) {
      fail(where, "beyond the unpacker's limits (MaxFileSize)");
      break;
    }
    if (out.files >= limits.max_files) {
      fail(display, "beyond the unpacker's limits (MaxFiles)");
      break;
    }

    // One file holds each member in turn.
    if (member.fd < 0) {
      std::string pattern = temp_dir + "/member.XXXXXX";
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      member.fd = sys::mkostemp(name.data(), O_CLOEXEC);
      if (member.fd < 0) {
        fail(where, std::string("cannot be written out (") + std::strerror(errno) + ")");
        break;
      }
      sys::unlink(name.data());  // gone with its descriptor, whatever happens next
    } else if (sys::ftruncate(member.fd, 0) != 0 || sys::lseek(member.fd, 0, SEEK_SET) != 0) {
      fail(where, std::string("cannot be written out (") + std::strerror(errno) + ")");
      break;
    }

    std::uint64_t written = 0;
    bool stop = false;
    bool beyond = false;  // stopped at the limits: nothing of it is scanned, as the engine does
    std::string broken;   // why the member is not whole
    bool gap = false;     // for want of a decoder of libarchive's own
    for (;;) {
      la_ssize_t n = la.archive_read_data(a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        std::string words = reason(a, "damaged data");
        broken = "read error (" + words + ")";
        gap = reader_gap(found.kind, words);
        stop = n == ARCHIVE_FATAL;
        break;
      }
      if (written + std::uint64_t(n) > limits.max_file_size) {
        broken = "beyond the unpacker's limits (MaxFileSize)";
        stop = beyond = true;
        break;
      }
      if (out.bytes + std::uint64_t(n) > limits.max_total_size) {
        broken = "beyond the unpacker's limits (MaxScanSize)";
        stop = beyond = true;
        break;
      }
      if (int e = sys::write_all(member.fd, buf.data(), std::size_t(n))) {
        broken = std::string("cannot be written out (") + std::strerror(e) + ")";
        stop = true;
        break;
      }
      written += std::uint64_t(n);
      out.bytes += std::uint64_t(n);
    }
    // What came out of a damaged member is scanned all the same: a finding
    // in the part is still a finding.
    if (!beyond && (written > 0 || broken.empty())) {
      ++out.files;
      if (sys::lseek(member.fd, 0, SEEK_SET) != 0) {
        fail(where, std::string("cannot be read back (") + std::strerror(errno) + ")");
        break;
      }
      if (broken.empty()) out.whole.push_back(where);
      if (!on_member(member.fd, where)) break;
    }
    if (!broken.empty()) out.unexamined.push_back({where, broken, gap});
    if (stop) break;
  }
  la.archive_read_free(a);
  return out;
}

Listing list(int fd, Kind kind, const Limits& limits) {
  Listing out;
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    out.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return out;
  }
  std::string library_error;
  if (!open_library(library_error)) {
    out.problem = "cannot be unpacked (" + library_error + ")";
    return out;
  }
  struct archive* a = la.archive_read_new();
  if (!a) {
    out.problem = "cannot be unpacked (out of memory)";
    return out;
  }
  Source source{fd, 0, st.st_size};
  if (!enable_formats(a, kind)) {
    out.problem = "cannot be unpacked (the unpacker's library has no reader of its own for it)";
    la.archive_read_free(a);
    return out;
  }
  la.archive_read_set_read_callback(a, source_read);
  la.archive_read_set_seek_callback(a, source_seek);
  la.archive_read_set_skip_callback(a, source_skip);
  la.archive_read_set_callback_data(a, &source);
  if (la.archive_read_open1(a) != ARCHIVE_OK) {
    out.problem = "cannot be unpacked (" + reason(a, "not a readable archive") + ")";
    la.archive_read_free(a);
    return out;
  }
  std::vector<char> buf(kBlock);
  std::uint64_t total = 0;
  while (out.problem.empty()) {
    struct archive_entry* e = nullptr;
    int rc = la.archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      out.problem = "cannot be unpacked (" + reason(a, "damaged archive") + ")";
      break;
    }
    if (out.sizes.size() >= limits.max_files) {
      out.problem = "beyond the unpacker's limits (MaxFiles)";
      break;
    }
    unsigned type = la.archive_entry_filetype(e);
    // A FIFO, device or socket has no data: one that claims some hides it
    // from every reader, which writes out only the special file.
    if ((type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK) &&
        la.archive_entry_size_is_set(e) && la.archive_entry_size(e) > 0) {
      out.problem = "cannot be unpacked (damaged archive: a special file's entry holds data)";
      break;
    }
    if ((type != AE_IFREG && type != 0) || la.archive_entry_hardlink(e) != nullptr) continue;
    if (la.archive_entry_is_data_encrypted(e)) {
      out.problem = "encrypted member";
      break;
    }
    std::uint64_t size = 0;
    for (;;) {
      la_ssize_t n = la.archive_read_data(a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        out.problem = "read error (" + reason(a, "damaged data") + ")";
        break;
      }
      size += std::uint64_t(n);
      total += std::uint64_t(n);
      if (size > limits.max_file_size || total > limits.max_total_size) {
        out.problem = "beyond the unpacker's limits (MaxScanSize)";
        break;
      }
    }
    if (out.problem.empty() && size > 0) out.sizes.push_back(size);
  }
  la.archive_read_free(a);
  return out;
}

}  // namespace unpack
