// The scanner's two command tails.
#pragma once

namespace scan_options {

// The extracted files in ".", the report into the start directory.
inline constexpr char kNoMemory[] = " . /a/nobreak/nomem/nopause/noexpire/report ..\\report.vir";
// The same, with the computer's memory examined as well.
inline constexpr char kMemory[] = " . /a/m/chkhi/nobreak/nopause/noexpire/report ..\\report.vir";

static_assert(sizeof(kNoMemory) - 1 == 57);
static_assert(sizeof(kMemory) - 1 == 59);

}  // namespace scan_options
