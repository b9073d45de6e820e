// The scanner's report file, as TELMOX names it: SCAN.EXE writes it from
// the work directory as "..\report.vir", into the start directory. Its
// layout is common/scan_report.h.
#pragma once

#include "common/scan_report.h"

namespace report_file {

// From the start directory.
inline constexpr char kName[] = "Report.vir";
// From the work directory.
inline constexpr char kFromWorkDir[] = "..\\Report.vir";
// From the work directory, as made before a scan when it is not there:
// its DOS name in upper case, the spelling the scanner looks up first.
inline constexpr char kFreshFromWorkDir[] = "..\\REPORT.VIR";
// The lines of its header, which are never copied into the log.
inline constexpr int kHeaderLines = scan_report::kHeaderLines;

}  // namespace report_file
