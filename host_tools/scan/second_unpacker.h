// The second unpacker of SCAN.EXE (libarchive): opens the containers that
// the virus engine recognises but cannot unpack in this build (RAR 4 and 5,
// 7z with any coder, ZIP members of any method, zstd, lz4, lzma and lzip
// streams, ar archives; the RAR, 7z or ZIP after a self-extractor's
// program), writes each member
// into a private temporary directory and hands it on, so that the engine
// scans it as a file of its own.
//
// It knows no engine: the caller decides which files come here, scans what
// it is handed, and recurses where a member is itself such a container.
// Everything it could not open or write out in full comes back as an item
// with its reason, never as silence: a damaged or truncated archive, an
// encrypted member, a method that libarchive lacks too, a read error in the
// middle, a member or an archive beyond the limits (a bomb stops there; it
// never fills the disk or unpacks for ever).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace unpack {

// What a container may unpack to; the caller passes what is left of its
// own budget for the file being scanned.
struct Limits {
  std::uint64_t max_file_size = 0;   // one member
  std::uint64_t max_total_size = 0;  // all members together
  std::uint32_t max_files = 0;       // members written out
  std::uint32_t max_depth = 0;       // levels of nesting left below the container
};

// What a file's first bytes say about it.
enum class Kind {
  kNone,         // nothing the second unpacker opens
  kRar,          // RAR 4 or RAR 5
  kSevenZip,
  kZip,
  kAr,
  kStream,       // a zstd, lz4, lzma or lzip stream: its content is the one member
  // Containers the engine unpacks itself, which the second unpacker reads
  // through when the engine's walk is to be checked (engine_reads()).
  kTar,
  kCpio,
  kIso,
  kCab,
};

Kind identify(const unsigned char* head, std::size_t size);

// Whether the engine (libclamav, in process or in clamd) cannot unpack in
// full the container these bytes show: RAR, 7z with any coder (which coders
// it uses is itself usually in a compressed header), ar, the streams it
// does not know, and a ZIP (also one after a program or inside a document
// format) with a member method other than stored, imploded, deflated,
// deflate64 and bzip2.
bool engine_lacks(const unsigned char* data, std::size_t size);

// A container the engine unpacks itself but whose reader stops in silence
// at damage (a tar header it cannot read, a CAB block that does not
// decompress, an ISO directory that does not hold together): tar, cpio,
// ISO 9660 and CAB, by their marks. kNone for anything else.
Kind engine_reads(const unsigned char* data, std::size_t size);

// What a second reading finds in such a container, every entry read
// through to its end within `limits`: the sizes of its regular entries, or
// why it cannot be read in full (damage, encryption, a limit).
struct Listing {
  std::vector<std::uint64_t> sizes;
  std::string problem;  // empty: read in full
};
Listing list(int fd, Kind kind, const Limits& limits);

// Where a container begins in a file: at its start, or (a self-extractor)
// after a DOS or Windows program, at the first RAR or 7z marker within
// the first kSearchWindow bytes.
constexpr std::size_t kSearchWindow = 4 * 1024 * 1024;
struct Found {
  Kind kind;
  std::size_t offset;
};
Found locate(const unsigned char* data, std::size_t size);

// The compression methods that a ZIP's central directory names (each once,
// in order of first use); empty when no central directory is found.
std::vector<std::uint16_t> zip_methods(const unsigned char* data, std::size_t size);

struct Problem {
  std::string where;  // display name of the container or the member
  std::string why;    // reason, for "not examined: WHY"
  // libarchive's words mean that it cannot decode this kind of container
  // (a filter, codec or RAR variant it lacks), not that the container is
  // damaged: another reader may (next_reader.h).
  bool gap = false;
};

struct Outcome {
  std::vector<Problem> unexamined;
  std::uint64_t bytes = 0;  // member bytes written out
  std::uint32_t files = 0;  // members handed on
  // What the container was taken for, and where in the file it begins.
  Kind kind = Kind::kNone;
  std::uint64_t offset = 0;
  // The members handed on whole (read to their end without an error), by
  // display name: another reader need not hand them on again.
  std::vector<std::string> whole;
};

// Whether libarchive's words on a container of `kind` mean that it cannot
// decode this kind of container, where a reader of its own may: a 7z
// coder or filter it lacks (ARM64, RISC-V, ...), a ZIP method it lacks,
// and the RAR errors it gives on valid archives of variants it mishandles
// (a large dictionary, blocks it takes for damage, a CRC it miscomputes
// over many blocks). Encryption, truncation and the limits never are.
bool reader_gap(Kind kind, const std::string& words);

// Called with each member written out: a file open for reading at its
// start (the callback neither closes it nor keeps it) and the member's
// display name, `DISPLAY/member path`. Returns false to stop the unpacking
// (an interrupted scan).
using MemberFn = std::function<bool(int fd, const std::string& display)>;

// Unpacks the container open as `fd` (read from its start, not closed),
// shown as `display`. Members are written one at a time into one file in
// `temp_dir`, removed from the directory as soon as it is made.
// `kind` says what the file is taken for; kNone: what its first bytes say.
Outcome unpack(int fd, const std::string& display, const std::string& temp_dir, const Limits& limits, Kind kind,
               const MemberFn& on_member);

}  // namespace unpack
