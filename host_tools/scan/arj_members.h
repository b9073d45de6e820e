// The encrypted (garbled) members of an ARJ archive, read from its headers.
// clamd raises no alert for them and calls such an archive clean; SCAN.EXE
// names them itself when the file it scans is an ARJ archive.
#pragma once

#include <string>
#include <vector>

namespace scan {

// The names of the garbled members of the ARJ archive open as `fd` (its
// main header at the start of the file). Empty when the file is no ARJ
// archive or none is garbled. Damaged headers end the reading: what was
// read up to them counts.
std::vector<std::string> garbled_arj_members(int fd);

}  // namespace scan
