// The whole ARJ archive that ARJ.EXE leaves beside what it extracted
// (ARCHIVE.ARJ): what of its bytes no other file of the directory holds.
//
// ARJ.EXE extracts the members and writes the bytes before the main
// header, after the end marker, the comments and the extended headers as
// files of their own. What is left over is scanned from the whole file:
// - the bytes of every header that no file holds: the fixed part's extra
//   bytes beyond the fields arj writes there, and what follows the comment
//   (slack), together as one part, "[headers]";
// - every ZIP the file holds (found by its end record, as a reader opens
//   it) that does not lie wholly in one of the files beside it: a ZIP
//   whose parts lie before and after the archive, or in a header's
//   slack, as "[ZIP at OFFSET]";
// - a region that should be a file beside it but is not there (another
//   archiver that does not write them) as "[bytes FROM to TO]".
// A file beside it that a ZIP part holds whole (the local part of a ZIP
// before the archive, say, which alone reads as a damaged ZIP) is named,
// so that it is not scanned again alone.
// Each member must be there as a file of the same size and CRC; members
// ARJ.EXE does not write out because they claim more than the scanner
// examines are "not examined" here. Where a member that should be there
// is not, the whole file goes to the engine as well: nothing is taken on
// trust, whoever made the files. The one exception is a part of a member
// split over the volumes of a multi-volume set (each volume's copy is an
// ARCHIVE file of its own): its header gives that part's figures only,
// and ARJ.EXE extracts a set only when each split member came out whole,
// so no file is looked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace whole_archive {

struct Part {
  std::string name;   // after the archive's display name and "/"
  std::string bytes;
};

struct Plan {
  bool is_archive = false;  // an ARJ archive whose headers read to their end
  bool scan_whole = false;  // the engine scans the file itself too
  std::vector<Part> parts;
  struct Gap {
    std::string where;  // after the archive's display name: "" or "/member"
    std::string why;
  };
  std::vector<Gap> unexamined;
  // The files beside it whose bytes a part holds whole (the pieces of a ZIP
  // that lies across the archive, which are no ZIP alone): they need no
  // scan of their own.
  std::vector<int> held_by_parts;
};

// The file beside the archive of `size` bytes with CRC-32 `crc`: a number
// of the caller's, or -1 when there is none.
using HasFile = std::function<int(std::uint64_t size, std::uint32_t crc)>;

Plan plan(const unsigned char* data, std::size_t size, const HasFile& has_file);

// A name ARJ.EXE gives the whole archive: ARCHIVE.ARJ, or ARCHIVE.000 and
// on when a member took that name; the volumes of a set after the first
// take the next of these names in order.
bool whole_archive_name(const std::string& name);

}  // namespace whole_archive
