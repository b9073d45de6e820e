// SCAN.EXE's report lines (report.h), by the layout of common/scan_report.h.
#include "host_tools/scan/report.h"

#include <cstdio>
#include <cstring>

#include "common/scan_report.h"
#include "host_tools/scan/text.h"

namespace scan::report {
namespace {

using namespace scan_report;

// Pads to two digits, 7 giving "07"; a larger number keeps all its digits.
std::string two(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

// The buffer leaves five characters for kEscapeHead beside the two hex digits and the NUL; a
// longer head would be cut silently.
std::string escaped(unsigned char c) {
  char b[8];
  std::snprintf(b, sizeof b, "%s%02X", kEscapeHead, c);
  return b;
}

// A reason as no reader takes its line for a finding or its text for part
// of the path: it holds no mark of a part not examined, and a blank after
// its last ": ".
std::string words(std::string t) {
  // sizeof counts the closing NUL, hence the 1 taken off; this holds only while the mark is a char
  // array, not a pointer.
  const std::size_t mark = sizeof kNotExaminedMark - 1;
  // Each search restarts at the beginning, so a mark formed across a replacement's edge is found
  // too. The loop ends only if the replacement text itself never contains the mark.
  for (std::size_t at; (at = t.find(kNotExaminedMark)) != std::string::npos;)
    t.replace(at, mark, " - not examined - ");
  if (t.empty()) return "no reason given";
  std::size_t sep = t.rfind(kFindingMark);
  std::size_t tail = sep == std::string::npos ? 0 : sep + sizeof kFindingMark - 1;
  // With ": " as the mark, "read error: EIO" has no blank in its tail and gets the suffix, while
  // "error: no space" stays as it is.
  if (t.find(' ', tail) == std::string::npos) t += " (as reported)";
  return t;
}

// A finding's or part's path as no reader takes its line for a notice.
std::string path_text(const std::string& where) {
  // Only a match at the very start counts, so escaping the first byte is enough to break it.
  if (where.compare(0, sizeof kNoticeHead - 1, kNoticeHead) != 0) return where;
  return escaped(static_cast<unsigned char>(where[0])) + where.substr(1);
}

}  // namespace

std::string program_line() { return std::string(kProgramHead) + kVersion + kProgramTail; }

// A missing note still yields an empty line, which keeps the number of lines and their positions
// fixed.
std::vector<std::string> header(const Header& h) {
  std::string target = kTargetHead + h.target;
  if (!h.target_host.empty()) target += " (" + h.target_host + ")";
  return {
      program_line(),
      kEngineHead + h.engine,
      kDateHead + std::to_string(h.year) + "-" + two(h.month) + "-" + two(h.day) + kTimeHead + two(h.hour) +
          ":" + two(h.minute) + ":" + two(h.second),
      target,
      kOptionsHead + h.options,
      h.note.empty() ? std::string() : kNoteHead + h.note,
      "",
  };
}

std::string file_name(const std::string& raw) {
  std::string shown = display_name(raw);
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Looks back in the shown text, not in the output: "a (b)" has its parenthesis escaped, "a(b)"
    // does not.
    if (shown[i] == '(' && i > 0 && shown[i - 1] == ' ')
      out += escaped('(');
    else
      out += shown[i];
  }
  return out;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + kDirectorySeparator + name;
}

std::string with_member(const std::string& file, const std::string& member_raw) {
  return file + kMemberOpen + display_name(member_raw) + kMemberClose;
}

// Only the new member goes through display_name; `where` is already in report form, so a result
// can be passed back in for the next layer down.
std::string layer(const std::string& where, const std::string& member_raw) {
  return where + kLayerSeparator + display_name(member_raw);
}

std::string finding(const std::string& where, const std::string& signature) {
  std::string name;
  for (unsigned char c : signature) {
    // The unsigned type matters: as negative chars, bytes from 0x80 up would fall under the blank
    // and be escaped, whereas here they pass unchanged.
    if (c <= ' ' || c == ':' || c == 0x7F)
      name += escaped(c);
    else
      name += char(c);
  }
  return path_text(where) + kFindingMark + (name.empty() ? std::string("(unnamed)") : name);
}

std::string not_examined(const std::string& where, const std::string& why) {
  return path_text(where) + kNotExaminedMark + words(why);
}

std::string notice(const std::string& text) { return kNoticeHead + text; }

std::string summary(const Tally& t, bool memory) {
  std::string s = std::string(kSummaryHead) + " " + std::to_string(t.files) + " files scanned, " +
                  std::to_string(t.infected) + " infected, " + std::to_string(t.unexamined) +
                  " not examined in full, " + std::to_string(t.skipped) + " other entries skipped";
  // Without `memory` the two process counts are left out, even when they are not zero.
  if (memory)
    s += "; memory: " + std::to_string(t.programs) + " program files scanned, " + std::to_string(t.unreadable) +
         " processes not readable";
  return s;
}

// Line ends are added here alone, so the lines and the summary must come without their own.
std::string text(const std::vector<std::string>& head, const std::vector<std::string>& body,
                 const std::string& summary) {
  std::string out;
  for (const std::string& l : head) out += l + kLineEnd;
  for (const std::string& l : body) out += l + kLineEnd;
  return out + summary + kLineEnd;
}

}  // namespace scan::report
