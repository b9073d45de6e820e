// The scanner's report name in the start directory. SCAN.EXE writes its
// report there, over whatever has the DOS name REPORT.VIR; the start
// directory is the user's collection, where a file of that name may be the
// user's own. So for the run every file of the user's under the name is
// set aside, as TELMOX00.VIR, TELMOX01.VIR, ... (the first free name), each
// spelt in the case of the name it stands for, letter by letter
// ("Report.vir" as "Telmox00.vir"); at the end the report is deleted and
// the files are put back under their own names. A report that SCAN.EXE
// wrote for an earlier run, one cut short before it could delete it, is the
// run's own and is not set aside. Files set aside by a run that was killed
// are put back by the next run, which says so.

#include <iterator>

#include "verifier/fatal_path.h"
#include "verifier/report_file.h"
#include "verifier/run_state.h"
#include "verifier/scan_options.h"

namespace {

constexpr char kPlace[] = "take_report_name";
constexpr char kSetAsidePlace[] = "set_aside_report";
constexpr char kPutBackPlace[] = "put_back_report";

// The names set aside, "TELMOX" two digits ".VIR", and the report's.
constexpr char kAsidePattern[] = "TELMOX??.VIR";
constexpr char kAsideName[] = "TELMOX00.VIR";
constexpr std::size_t kAsideNumberAt = 6;
constexpr int kAsideNames = 100;
constexpr char kReportName[] = "REPORT.VIR";
// The letters of the two names that stand for each other.
constexpr std::size_t kAsideLetters[] = {0, 1, 2, 3, 4, 5, 9, 10, 11};
constexpr std::size_t kReportLetters[] = {0, 1, 2, 3, 4, 5, 7, 8, 9};
static_assert(sizeof kAsideName - 1 == 12 && sizeof kReportName - 1 == 10);

// What SCAN.EXE writes at the top of a report: its first line, and as its
// fifth the command tail it was given, which for a run of TELMOX's is one
// of the two option texts.
constexpr const auto& kScannerHead = scan_report::kProgramHead;
constexpr const auto& kScannerTail = scan_report::kProgramTail;
constexpr int kOptionsLine = scan_report::kOptionsLine;
constexpr const auto& kOptionsHead = scan_report::kOptionsHead;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `spelling`, a spelling of REPORT.VIR, as the name set aside number n.
Text<12> aside_spelling(const Text<255>& spelling, int n) {
  char name[sizeof kAsideName];
  for (std::size_t i = 0; i < sizeof name; ++i) name[i] = kAsideName[i];
  name[kAsideNumberAt] = char('0' + n / 10);
  name[kAsideNumberAt + 1] = char('0' + n % 10);
  for (std::size_t k = 0; k < std::size(kAsideLetters); ++k)
    if (kReportLetters[k] < spelling.size() && is_lower(spelling[kReportLetters[k]]))
      name[kAsideLetters[k]] = lower(name[kAsideLetters[k]]);
  Text<12> out;
  out.assign(name, sizeof name - 1);
  return out;
}

// The spelling of REPORT.VIR that the name set aside `aside` stands for.
Text<12> report_spelling(const Text<255>& aside) {
  char name[sizeof kReportName];
  for (std::size_t i = 0; i < sizeof name; ++i) name[i] = kReportName[i];
  for (std::size_t k = 0; k < std::size(kAsideLetters); ++k)
    if (kAsideLetters[k] < aside.size() && is_lower(aside[kAsideLetters[k]]))
      name[kReportLetters[k]] = lower(name[kReportLetters[k]]);
  Text<12> out;
  out.assign(name, sizeof name - 1);
  return out;
}

// Whether a DOS name is one of the names set aside (the pattern also
// matches shorter names and other characters).
bool is_aside_name(const char* name) {
  for (std::size_t i = 0; i < sizeof kAsideName; ++i) {
    bool digit = i == kAsideNumberAt || i == kAsideNumberAt + 1;
    if (digit ? name[i] < '0' || name[i] > '9' : name[i] != kAsideName[i]) return false;
  }
  return true;
}

bool starts_with(const char* text, std::size_t len, const char* head) {
  std::size_t n = 0;
  while (head[n] != '\0') ++n;
  if (len < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] != head[i]) return false;
  return true;
}

bool ends_with(const char* text, std::size_t len, const char* tail) {
  std::size_t n = 0;
  while (tail[n] != '\0') ++n;
  return len >= n && starts_with(text + len - n, n, tail);
}

bool is_options_line(const char* line, std::size_t len) {
  std::size_t head = sizeof kOptionsHead - 1;
  if (!starts_with(line, len, kOptionsHead)) return false;
  // The option texts begin with a blank, which the line leaves out.
  for (const char* options : {scan_options::kNoMemory, scan_options::kMemory}) {
    Text<64> text = options + 1;
    if (len - head == text.size() && starts_with(line + head, len - head, text.c_str())) return true;
  }
  return false;
}

// Whether the file under the report's name is a report that SCAN.EXE wrote
// for a run of TELMOX's. One that cannot be read is not.
bool written_for_a_run() {
  dos::Error e = dos::open_read(run.report_file, report_file::kName);
  if (e == dos::kAccessDenied) return false;
  check(e, kPlace);
  bool written = true;
  for (int i = 1; i <= kOptionsLine; ++i) {
    char line[128];
    std::size_t len = 0;
    check(dos::read_line(run.report_file, line, sizeof line, len), kPlace);
    // A line that fills the buffer may go on beyond it; the lines between
    // (the engine, the date, the target's host path) may be of any length.
    bool whole = len < sizeof line;
    if (i == 1 && !(whole && starts_with(line, len, kScannerHead) && ends_with(line, len, kScannerTail)))
      written = false;
    if (i == kOptionsLine && !(whole && is_options_line(line, len))) written = false;
  }
  check(dos::close(run.report_file), kPlace);
  return written;
}

// Whether the file under the report's name is the empty report TELMOX
// makes before a scan (spelt REPORT.VIR), left by a run cut short before
// the scanner wrote it.
bool emptied_for_a_run(const dos::EntryInfo& info) {
  if (!(info.host_name == "REPORT.VIR")) return false;
  dos::Error e = dos::open_read(run.report_file, report_file::kName);
  if (e == dos::kAccessDenied) return false;
  check(e, kPlace);
  bool empty = false;
  check(dos::at_eof(run.report_file, empty), kPlace);
  check(dos::close(run.report_file), kPlace);
  return empty;
}

// What has the report's name now.
enum class Holder : std::uint8_t {
  kNone,
  kDirectory,  // SCAN.EXE never replaces a directory, nor is it deleted
  kLeftover,   // a report SCAN.EXE wrote for a run: the run's own
  kUsers,      // anything else: set aside
};

Holder report_holder(dos::EntryInfo& info) {
  dos::Error e = dos::entry_info(report_file::kName, info);
  if (e == dos::kFileNotFound) return Holder::kNone;
  check(e, kPlace);
  if (info.kind == dos::EntryKind::kDirectory) return Holder::kDirectory;
  // SCAN.EXE leaves its report as a plain file its owner may write; a link
  // or a FIFO is never opened here.
  if (info.kind == dos::EntryKind::kFile && !info.read_only && (emptied_for_a_run(info) || written_for_a_run()))
    return Holder::kLeftover;
  return Holder::kUsers;
}

void say(const Text<255>& text) { check(dos::console_write(text), kPlace); }

// A name set aside by an earlier run goes back under the name it stands
// for, unless an entry has exactly that name again.
void put_back_left_behind(const char* aside_dos_name) {
  dos::EntryInfo aside;
  dos::Error e = dos::entry_info(aside_dos_name, aside);
  if (e == dos::kFileNotFound) return;
  check(e, kPlace);
  Text<12> name = report_spelling(aside.host_name);
  dos::EntryInfo holder;
  if (report_holder(holder) == Holder::kLeftover) check(dos::delete_file(report_file::kName), kPlace);
  e = dos::rename_to_spelling(aside_dos_name, name.c_str());
  Text<255> note = "TELMOX: ";
  note.append(aside.host_name);
  note.append(", set aside by a run that was cut short, ");
  if (e == dos::kAccessDenied) {
    note.append("stays: ");
    note.append(name);
    note.append(" is there again");
  } else {
    check(e, kPlace);
    note.append("is back as ");
    note.append(name);
  }
  note.append("\r\n");
  say(note);
}

void put_back_all_left_behind() {
  // Directories are never set aside; a FIFO or a device may be.
  dos::Error e = dos::find_first(kAsidePattern, dos::kAttrSystem, run.archive_search);
  for (; e == dos::kOk; e = dos::find_next(run.archive_search))
    if (is_aside_name(run.archive_search.name)) put_back_left_behind(run.archive_search.name);
  if (e != dos::kNoMoreFiles) check(e, kPlace);
}

// Sets the file that has the report's name aside under the first free
// name; false when what has the name may stay where it is.
bool set_aside_one() {
  dos::EntryInfo holder;
  if (report_holder(holder) != Holder::kUsers) return false;
  for (int n = 0; n < kAsideNames; ++n) {
    Text<12> aside = aside_spelling(holder.host_name, n);
    dos::EntryInfo taken;
    dos::Error e = dos::entry_info(aside.c_str(), taken);
    if (e == dos::kOk) continue;
    if (e != dos::kFileNotFound) check(e, kSetAsidePlace);
    check(dos::set_aside(report_file::kName, aside.c_str()), kSetAsidePlace);
    ++run.files_set_aside;
    return true;
  }
  // Every name is taken: the file cannot be kept from the scanner.
  fatal_error(dos::kAccessDenied, kSetAsidePlace);
}

}  // namespace

void take_report_name() {
  put_back_all_left_behind();
  // Side by side, SCAN.EXE writes each report in its job's directory, and
  // nothing here has the report's name for the run.
  if (run.jobs > 1) return;
  // Each file set aside lets the next that differs from the name in case
  // only take it.
  while (set_aside_one()) {
  }
  run.report_name_taken = true;
}

void give_back_report_name() { check(try_give_back_report_name(), kPutBackPlace); }
