// SCAN.EXE's report as it is written: the lines of the layout that
// common/scan_report.h fixes, made so that TELMOX reads each as what it is,
// whatever names and engine messages they carry.
#pragma once

#include <string>
#include <vector>

namespace scan::report {

// The adapter's version, and its first header line (also its --version).
inline constexpr char kVersion[] = "1.0";
std::string program_line();

struct Header {
  std::string engine;          // after "Engine: "
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string target;          // as given, in report form
  std::string target_host;     // its host path in report form; "" when it has none
  std::string options;         // the words as given, in report form
  std::string note;            // the note on the set-up; "" for none
};

// The seven header lines.
std::vector<std::string> header(const Header& h);

// One file's name in the target, in report form (text.h), with every "("
// after a blank escaped: only the member's path after it opens with " (".
std::string file_name(const std::string& raw);
// A file's path joined with the name of one in its directory.
std::string in_directory(const std::string& dir, const std::string& name);
// A file's path in report form followed by the path of the member it was
// extracted from (raw, as the archive names it).
std::string with_member(const std::string& file, const std::string& member_raw);
// A path one layer down: a member (raw) of the container `where` names.
std::string layer(const std::string& where, const std::string& member_raw);

// A finding; the signature's blanks, colons and control bytes escaped.
std::string finding(const std::string& where, const std::string& signature);
// A part not examined in full, with its reason.
std::string not_examined(const std::string& where, const std::string& why);
// A line about the engine itself (one left out, say).
std::string notice(const std::string& text);

struct Tally {
  unsigned files = 0;        // regular files scanned (or tried)
  unsigned infected = 0;     // files with a finding
  unsigned unexamined = 0;   // files with a part not examined in full
  unsigned skipped = 0;      // entries that are not regular files
  unsigned programs = 0;     // process program files scanned
  unsigned unreadable = 0;   // processes whose program file could not be opened
};
// The summary; `memory`: the program files of the processes were scanned.
std::string summary(const Tally& t, bool memory);

// The whole report: the header, the body lines, the summary, each ended
// by CR LF.
std::string text(const std::vector<std::string>& head, const std::vector<std::string>& body,
                 const std::string& summary);

}  // namespace scan::report
