#include "host_tools/scan/whole_archive.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host_tools/arj/arj_headers.h"
#include "host_tools/arj/written_members.h"
#include "host_tools/crc32.h"
#include "host_tools/scan/containers.h"

namespace whole_archive {
namespace {

class Bytes : public arj_headers::Source {
 public:
  Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t pos, void* buf, std::size_t n) const override {
    if (pos > size_ || n > size_ - pos) return false;
    std::memcpy(buf, data_ + pos, n);
    return true;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// The largest fixed part arj writes: its 30 bytes of figures, the
// extended file position, and the times of last access and of creation.
constexpr std::size_t kKnownFirst = 46;

struct Region {
  std::uint64_t from, to;
  int file = -1;  // the file beside the archive that holds it
  bool piece = false;  // bytes around the archive, a comment or an extended header
};

std::uint32_t crc_of(const unsigned char* p, std::uint64_t n) { return crc::crc32_bulk(p, std::size_t(n)); }

std::string bytes_name(const Region& r) {
  return "[bytes " + std::to_string(r.from) + " to " + std::to_string(r.to) + "]";
}

}  // namespace

bool whole_archive_name(const std::string& name) {
  if (name == "ARCHIVE.ARJ") return true;
  return name.size() == 11 && name.compare(0, 8, "ARCHIVE.") == 0 && std::isdigit((unsigned char)name[8]) &&
         std::isdigit((unsigned char)name[9]) && std::isdigit((unsigned char)name[10]);
}

Plan plan(const unsigned char* data, std::size_t size, const HasFile& has_file) {
  Plan p;
  Bytes src(data, size);
  arj_headers::Layout l = arj_headers::read(src);
  if (!l.found || !l.complete || l.too_many || l.too_many_texts) {
    p.scan_whole = true;
    return p;
  }
  p.is_archive = true;

  // The members: each there as a file, or beyond what the scanner examines
  // (ARJ.EXE writes those out by the same rule).
  written_members::Selection written = written_members::select(l);
  if (written.beyond_scan)
    p.unexamined.push_back({"", "beyond the engine's limits (its members claim " +
                                    std::to_string(written.within_bytes) + " bytes in all)"});
  // Bytes that a file beside the archive holds, or the headers' part.
  std::vector<Region> held;
  arj_headers::detail::Block b;
  std::string headers;
  auto take_header = [&](std::uint64_t pos) {
    std::string why;
    if (!arj_headers::detail::read_block(src, pos, b, why) || b.end_marker) return false;
    // The fixed part's extra bytes beyond the fields arj writes there (the
    // extended file position and two times: 16 bytes), and what follows
    // the comment's end: bytes no reader shows, which no file beside the
    // archive holds. (Any ZIP across them is found in the whole file.)
    const char* basic = reinterpret_cast<const char*>(b.basic);
    std::size_t first = b.basic[0];
    std::size_t extra = std::min<std::size_t>(first, kKnownFirst);
    headers.append(basic + extra, first - extra);
    held.push_back({pos + 4 + extra, pos + 4 + first});
    std::size_t after = std::size_t(b.comment.pos - (pos + 4)) + std::size_t(b.comment.size) + 1;
    if (after < b.size) {
      headers.append(basic + after, b.size - after);
      held.push_back({pos + 4 + after, pos + 4 + b.size});
    }
    return true;
  };
  if (!take_header(l.main_pos)) {
    p.scan_whole = true;
    return p;
  }
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    const arj_headers::Member& m = l.members[i];
    if (!take_header(m.header_pos)) {
      p.scan_whole = true;
      return p;
    }
    if (written.verdicts[i] == written_members::Verdict::kBeyondFileLimit)
      p.unexamined.push_back({"/" + m.path(), "beyond the engine's limits (a claim of " + std::to_string(m.original) +
                                                  " bytes)"});
    if (!written.written(i) || m.original == 0) continue;
    // A part of a member split over the volumes of a multi-volume set: its
    // figures describe that part only, and the file beside it holds the
    // whole member (ARJ.EXE checked that it came out whole), so no file is
    // looked for.
    if (m.split()) continue;
    std::uint32_t crc = arj_headers::detail::le(b.basic + 20, 4);
    int file = has_file(m.original, crc);
    if (file < 0) {
      p.scan_whole = true;
    } else if (m.method == 0) {
      held.push_back({m.data_pos, m.data_pos + m.packed, file});
    }
  }
  // Zeros hold nothing to find.
  if (headers.find_first_not_of('\0') != std::string::npos) p.parts.push_back({"[headers]", std::move(headers)});

  // The bytes around the archive, the comments and the extended headers.
  std::vector<Region> regions;
  if (l.main_pos > 0) regions.push_back({0, l.main_pos});
  if (l.end < size) regions.push_back({l.end, size});
  for (const auto* spans : {&l.comments, &l.extended})
    for (const arj_headers::Span& s : *spans) regions.push_back({s.pos, s.pos + s.size});
  std::vector<Region> outside;  // regions no file holds
  for (Region r : regions) {
    r.piece = true;
    r.file = has_file(r.to - r.from, crc_of(data + r.from, r.to - r.from));
    (r.file >= 0 ? held : outside).push_back(r);
  }

  // The ZIPs that no file beside it holds whole.
  containers::ZipCensus census = containers::find_zips(data, size);
  if (census.incomplete)
    p.unexamined.push_back({"", "beyond the unpacker's limits (too many ZIP end records)"});
  for (const containers::Zip& z : census.zips) {
    std::uint64_t from = z.shift > 0 ? std::min<std::uint64_t>(std::uint64_t(z.shift), z.start) : z.start;
    std::uint64_t to = z.end_record + 22 + (data[z.end_record + 20] | data[z.end_record + 21] << 8);
    bool inside = false;
    for (const Region& r : held)
      if (from >= r.from && to <= r.to) inside = true;
    if (inside) continue;
    Part part{"[ZIP at " + std::to_string(from) + "]", std::string()};
    std::uint64_t padding = 0;
    if (!containers::zip_copy(data, size, z, 1u << 20, part.bytes, padding)) {
      p.unexamined.push_back({"/" + part.name, "cannot be unpacked (a ZIP whose offsets point before the file)"});
      continue;
    }
    // The part holds the bytes from where the ZIP's offsets count to its
    // end record: a region wholly in them is scanned with it. A file that
    // holds such a region from the part's first byte on is the ZIP's first
    // piece (its local part): the part is that file and more, read as the
    // same kind of file, so it is not scanned alone, where it would read as
    // a ZIP cut short. Every other file is scanned as it is.
    std::uint64_t copy_from = z.shift > 0 ? std::uint64_t(z.shift) : 0;
    std::uint64_t copy_to = z.end_record + 22;
    auto within = [&](const Region& r) { return r.from >= copy_from && r.to <= copy_to; };
    for (const Region& r : held)
      if (r.piece && r.file >= 0 && r.from == copy_from && within(r) &&
          std::find(p.held_by_parts.begin(), p.held_by_parts.end(), r.file) == p.held_by_parts.end())
        p.held_by_parts.push_back(r.file);
    outside.erase(std::remove_if(outside.begin(), outside.end(), within), outside.end());
    p.parts.push_back(std::move(part));
  }
  for (const Region& r : outside)
    p.parts.push_back({bytes_name(r), std::string(reinterpret_cast<const char*>(data + r.from), r.to - r.from)});
  return p;
}

}  // namespace whole_archive
