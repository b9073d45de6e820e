// The readers after the second unpacker: programs packaged in Debian that
// decode what libarchive cannot (7zz for the 7z filters and coders it
// lacks and ZIP methods such as Shrink, unar for RAR variants it rejects).
//
// Where libarchive's words on a container mean that it cannot decode that
// kind (second_unpacker.h, reader_gap), the container goes to the reader
// for its kind, run as a program of its own within the same limits: its
// own fresh directory, no network (a network namespace of its own where
// the host allows one; no inherited socket in any case), no terminal,
// standard input from /dev/null, no descriptor but the container's, no
// core file, processor time and file size limited, a deadline of wall
// time, and the members' sizes and count watched while it runs. Its exit
// status and its words decide: anything but a clean end with no error
// word is a failure. Its listing of names is never used for a path: what
// it wrote is walked without following links, regular files only, and
// each file is handed on like a member of the second unpacker.
#pragma once

#include <string>
#include <vector>

#include "host_tools/scan/second_unpacker.h"

namespace unpack {

struct Reader {
  const char* name;  // as reasons name it
  const char* path;  // absolute: never looked up along a PATH
};

// The reader for a kind of container; null when there is none.
const Reader* reader_for(Kind kind);

// Has `reader` extract the container open as `fd` (from `offset` on) and
// hands on each regular file it wrote, named `DISPLAY/path`, within
// `limits`; the display names in `skip` (members handed on whole already)
// are passed over, one file each. `failure` comes back empty when the
// reader read the container whole, else with its words (or why it could
// not be run). The outcome holds the limits reached and what could not be
// read back.
Outcome read_with(const Reader& reader, Kind kind, int fd, std::uint64_t offset, const std::string& display,
                  const std::string& temp_dir, const Limits& limits, const std::vector<std::string>& skip,
                  const MemberFn& on_member, std::string& failure);

// The second unpacker, then, where libarchive cannot decode the container
// (a Problem marked as a gap), the reader for its kind. When that reader
// reads it whole, libarchive's problems give way to the reader's own;
// else they stay, each gap's reason with the reader's words added.
Outcome unpack_all(int fd, const std::string& display, const std::string& temp_dir, const Limits& limits, Kind kind,
                   const MemberFn& on_member);

}  // namespace unpack
