// What a run of bytes holds by its own structure, read without unpacking
// anything: the ZIP archives in it, and whether a compressed stream ends
// where it should. The engine's own readers stop silently where these
// structures and what they read differ (a ZIP64 directory, a ZIP after
// other bytes, a second ZIP, a stream cut short, a second bzip2 stream);
// what is found here is what the engine's walk is held against.
//
// A ZIP counts only where it holds together as a reader opens it: an end
// record whose central directory (after at most one constant shift, as
// bytes before the archive give) lists entries whose local headers are
// there, with the same names, methods and sizes. Bytes that merely look
// like a header inside some program are no container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace containers {

struct ZipEntry {
  std::uint64_t local = 0;   // its local header, in the bytes searched
  std::uint64_t data = 0;    // its data
  std::uint64_t packed = 0;  // compressed size
  std::uint64_t size = 0;    // uncompressed size
  std::uint32_t crc = 0;     // CRC-32 of the uncompressed data, as the directory gives it
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::string name;          // as stored
  bool encrypted() const { return (flags & 0x0001) != 0; }
  bool directory() const { return !name.empty() && name.back() == '/'; }
};

struct Zip {
  // Where its recorded offsets count from, against the bytes searched: an
  // archive after other bytes has a positive shift, one cut out of a
  // longer file (offsets counted from further back) a negative one.
  std::int64_t shift = 0;
  std::uint64_t start = 0;   // its first byte: the lowest local header, or the directory
  std::uint64_t directory = 0;  // its central directory
  std::uint64_t end_record = 0;
  std::uint64_t end = 0;     // the first byte after its end record (the comment left out)
  bool zip64 = false;
  std::vector<ZipEntry> entries;  // each local header once, in directory order
  // Whether the bytes [from, to) lie inside the data of one of its entries.
  bool holds(std::uint64_t from, std::uint64_t to) const;
};

struct ZipCensus {
  std::vector<Zip> zips;  // ordered by start; none lies inside another's entry
  // Reading stopped at a limit (too many end records or entries to check):
  // what was found is not all there is.
  bool incomplete = false;
};

// Every ZIP archive that the bytes hold.
ZipCensus find_zips(const unsigned char* data, std::size_t size);

// The compression methods the engine unpacks itself: stored, imploded,
// deflated, deflate64 and bzip2.
bool engine_method(std::uint16_t method);

// A bzip2 file the engine reads only in part: it reads the first stream
// alone, and calls clean what a stream cut short held.
bool bzip2_beyond_first_stream(const unsigned char* data, std::size_t size);

// A gzip file's last four bytes: the size of its (last) member's content,
// modulo 2^32. False when the bytes are no gzip file.
bool gzip_size(const unsigned char* data, std::size_t size, std::uint32_t& content_size);

// The copy of `zip` that a second reader opens: its bytes from where its
// offsets count from to its end record, offsets as recorded, the comment cut off. Bytes before
// its base that the offsets need (offsets counted from further back than
// the bytes go) are zeros, at most `max_padding` of them; false beyond.
bool zip_copy(const unsigned char* data, std::size_t size, const Zip& zip, std::uint64_t max_padding,
              std::string& out, std::uint64_t& padding);

}  // namespace containers
