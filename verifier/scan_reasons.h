// The log's reasons for a scan whose outcome is not complete.
#pragma once

namespace scan_reasons {

// The scanner ended abnormally, or was stopped before its outcome was in.
inline constexpr char kAborted[] = "Abnormal termination of SCAN.EXE  Verification not completed";
// The scanner found viruses, and the run stopped before its report was
// copied into the log.
inline constexpr char kFindingsNotCopied[] =
    "Viruses found; SCAN.EXE's report not copied  Verification not completed";

}  // namespace scan_reasons
