// Report.vir: the report file that SCAN.EXE writes and TELMOX reads. Both
// take its layout from here; nothing else spells it.
//
// Code page 437 text, every line ended by CR LF:
//
//   SCAN.EXE 1.0, virus scanner adapter over libclamav    the program
//   Engine: ENGINE                                        what scanned
//   Date: YYYY-MM-DD  Time: hh:mm:ss                      when the scan began
//   Target: TARGET (HOST PATH)                            what was scanned
//   Options: WORDS                                        the words given
//   Note: TEXT  (or an empty line)                        the set-up's note
//   (an empty line)
//   PATH: SIGNATURE                                       a finding
//   PATH: not examined: REASON                            a part not examined in full
//   SCAN.EXE: TEXT                                        a notice about the engine
//   Summary: COUNTS                                       always the last line
//
// The seven header lines are never copied into the session log. How a body
// line is told apart, whatever its PATH holds (an archive's member names
// may read like any form): a notice is a line that begins with
// "SCAN.EXE: " (no PATH does); a finding is a line whose text after its
// last ": " is one word (a signature's name holds no blank); a part not
// examined is any other line holding ": not examined: ", its PATH ending at
// the last such mark (a reason always holds a blank after its last ": ",
// and never the mark); the summary is only the report's last line.
//
// PATH: the file in the target, its directories separated by "\", then
// "/" and a member's name for each layer of containers inside it
// ("A.ZIP/B.RAR/C.COM"). A file that ARJ.EXE extracted under another name
// than its member's is followed by the member's path: "FILE (MEMBER)"; in
// the file's own path a "(" after a blank is always escaped, so the first
// " (" before the first "/" begins the member's path. A running program's
// file is "[process PID] HOST PATH", one layer. In every name a control
// byte, a byte that is no code page 437 character and the backslash itself
// are escaped "\xNN" (two upper-case hexadecimal digits), so every "\" that
// starts no escape separates directories.
#pragma once

#include <cstddef>

namespace scan_report {

inline constexpr char kLineEnd[] = "\r\n";

// The header: its lines by number, each line's opening text.
inline constexpr int kHeaderLines = 7;
enum HeaderLine { kProgramLine = 1, kEngineLine = 2, kDateLine = 3, kTargetLine = 4, kOptionsLine = 5,
                  kNoteLine = 6 };
// Line 1: kProgramHead, the version, kProgramTail.
inline constexpr char kProgramHead[] = "SCAN.EXE ";
inline constexpr char kProgramTail[] = ", virus scanner adapter over libclamav";
inline constexpr char kEngineHead[] = "Engine: ";
inline constexpr char kDateHead[] = "Date: ";
inline constexpr char kTimeHead[] = "  Time: ";
inline constexpr char kTargetHead[] = "Target: ";
inline constexpr char kOptionsHead[] = "Options: ";
// Line 6 is empty when there is no note.
inline constexpr char kNoteHead[] = "Note: ";

// The body.
inline constexpr char kFindingMark[] = ": ";
inline constexpr char kNotExaminedMark[] = ": not examined: ";
inline constexpr char kNoticeHead[] = "SCAN.EXE: ";
inline constexpr char kSummaryHead[] = "Summary:";

// Paths.
inline constexpr char kDirectorySeparator = '\\';
inline constexpr char kLayerSeparator = '/';
inline constexpr char kMemberOpen[] = " (";
inline constexpr char kMemberClose = ')';
inline constexpr char kProcessHead[] = "[process ";
// An escaped byte: kEscapeHead and two upper-case hexadecimal digits.
inline constexpr char kEscapeHead[] = "\\x";
inline constexpr std::size_t kEscapeLength = 4;

}  // namespace scan_report
