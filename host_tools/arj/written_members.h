// Which regular members of an ARJ archive ARJ.EXE writes out, for ARJ.EXE
// (which leaves the others out of the copy arj extracts) and for SCAN.EXE
// (which reads the headers of the archive's whole copy, ARCHIVE.ARJ, and
// reports each member that was not written as not examined).
//
// The rule, over the members' claimed (original) sizes:
//   - a regular member that claims more than scan_limits::kMaxFileSize is
//     never written out: the scanner could examine only part of it;
//   - when the regular members within that limit together claim more than
//     scan_limits::kMaxScanSize, none of them is written out either;
//   - every other regular member is written out.
// Entries other than regular files (directories, links, devices, labels)
// are never written out. The sizes are claims: whether they are true is
// checked elsewhere (by the ratio check before, and by the size of what
// arj extracts after).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_tools/arj/arj_headers.h"
#include "host_tools/scan_limits.h"

namespace written_members {

enum class Verdict : std::uint8_t {
  kNotRegular,       // not a regular file: nothing to write
  kWritten,          // written out
  kBeyondFileLimit,  // claims more than one file may hold for the scanner
  kBeyondScanLimit,  // within that, but the members together claim too much
};

struct Selection {
  std::vector<Verdict> verdicts;  // by member, in archive order
  // What the regular members within the file limit claim together.
  std::uint64_t within_bytes = 0;
  bool beyond_scan = false;  // within_bytes > kMaxScanSize: none written
  // The members written out: how many, their claimed bytes, the largest.
  std::uint64_t files = 0, bytes = 0, largest = 0;

  bool written(std::size_t index) const { return verdicts[index] == Verdict::kWritten; }
};

// The selection among `members` (the members of one archive, or the
// files of a multi-volume set: a split member once, with its whole size).
inline Selection select(const std::vector<arj_headers::Member>& members) {
  Selection s;
  s.verdicts.assign(members.size(), Verdict::kNotRegular);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const arj_headers::Member& m = members[i];
    if (!m.regular()) continue;
    if (m.original > scan_limits::kMaxFileSize) {
      s.verdicts[i] = Verdict::kBeyondFileLimit;
      continue;
    }
    s.verdicts[i] = Verdict::kWritten;
    s.within_bytes += m.original;  // at most kMaxMembers of at most 100 MiB: no overflow
  }
  s.beyond_scan = s.within_bytes > scan_limits::kMaxScanSize;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (s.verdicts[i] != Verdict::kWritten) continue;
    if (s.beyond_scan) {
      s.verdicts[i] = Verdict::kBeyondScanLimit;
      continue;
    }
    ++s.files;
    s.bytes += members[i].original;
    if (members[i].original > s.largest) s.largest = members[i].original;
  }
  return s;
}

inline Selection select(const arj_headers::Layout& l) { return select(l.members); }

}  // namespace written_members
