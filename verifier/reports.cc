// The outcome reports: one row each in the outcome table below, which says
// what the report shows, what the results file and the log get, what
// follows, and whether the run ends there.

#include <iterator>
#include <optional>

#include "platform/base/decimal.h"
#include "verifier/pause_number.h"
#include "verifier/results.h"
#include "verifier/run_state.h"
#include "verifier/scan_reasons.h"

namespace {

// What a line puts after a fixed text.
enum class Fill : std::uint8_t { kNone, kHomeDir, kMissingItem, kArchive, kFreeMemory, kArchiverCode, kFirstVolume };

// One line of a screen, or a reason for the log: its fixed texts with a
// fill after each of the first two.
struct Line {
  const char* head;
  Fill fill = Fill::kNone;
  const char* tail = "";
  Fill then = Fill::kNone;
  const char* end = "";
};

constexpr Line kNoViruses[] = {
    {""},
    {""},
    {"   - No viruses we're encountered in the archive."},
    {""},
    {"Verification done."},
    {""},
};

constexpr Line kVirusesFound[] = {
    {""},
    {""},
    {"   - One or many virii we're discovered in the archive."},
    {"     Consult at once the file TELMOX.LOG"},
    {"     in the directory ", Fill::kHomeDir},
    {""},
};

constexpr Line kScanAborted[] = {
    {""},
    {""},
    {"   - There was an abnormal termination of SCAN.EXE."},
    {"     Verify the integrity of your copy of SCAN.EXE."},
    {""},
    {"     It is also possible that you do not have enough free"},
    {"     memory left to execute SCAN.EXE \"Not enough Memory\"."},
    {""},
    {"     Free memory: ", Fill::kFreeMemory, " bytes."},
    {""},
};

constexpr Line kNoFileGiven[] = {
    {"    - ERROR(4) : No file specified            For help type [TELMOX /?]"},
    {""},
};

constexpr Line kUsage[] = {
    {"Usage: TELMOX [filename.ext]"},
    {"Default extension: .ARJ"},
    {""},
    {""},
    {""},
};

constexpr Line kArchiveNotFound[] = {
    {""},
    {""},
    {"    - ERROR(1):ARJ.EXE was not able to find the specified archive."},
    {"               Verify if the filename entered is correctly spelled."},
    {""},
    {"               It is also possible that the archive is protected"},
    {"               by a password \"File is password encrypted\"."},
    {""},
};

constexpr Line kArchiverFatal[] = {
    {""},
    {""},
    {"    - ERROR(2):ARJ.EXE has encountered a fatal error."},
    {"               Verify that your copy of ARJ.EXE is"},
    {"               not corrupted or damaged in any way."},
    {""},
    {"               It is also possible that the treated archive"},
    {"               is corrupted or damaged (\"Bad header\")."},
    {""},
};

constexpr Line kCrcFailure[] = {
    {""},
    {""},
    {"   - One or many files failed ARJ' CRC test."},
    {"     Those files are probably unusable."},
    {""},
    {"   - Also verify your copy of ARJ.EXE if this type of"},
    {"     error happens BEFORE the opening of the archive."},
    {""},
};

constexpr Line kDiskFull[] = {
    {""},
    {""},
    {"   - ERROR(5):The disk is full or write protected."},
    {"              You need at least two times the size of the archive treated"},
    {"              in free space on your disk to proceed with the verification."},
    {""},
};

constexpr Line kCannotOpen[] = {
    {""},
    {""},
    {"   - ERROR(6):ARJ could not open the specified file."},
    {""},
};

constexpr Line kArchiverMemory[] = {
    {""},
    {""},
    {"   - ERROR(8):Not enough free memory to process the archive."},
    {""},
    {"     Free memory: ", Fill::kFreeMemory, " bytes."},
    {""},
};

constexpr Line kNotArj[] = {
    {""},
    {""},
    {"   - ERROR(9):The archive is not of the type ARJ."},
    {""},
};

constexpr Line kNotFound[] = {
    {""},
    {""},
    {"   - ERROR(10): ", Fill::kMissingItem, " not found. Verify the path leading to"},
    {"                ", Fill::kMissingItem, " or if the name is correctly typed."},
    {""},
    {"                 In the case of SCAN.EXE or ARJ.EXE verify that"},
    {"                 their path is correct in the TELMOX.INI file."},
    {""},
    {"                 It's also possible that the file is password encrypted"},
};

constexpr Line kBadPath[] = {
    {""},
    {""},
    {"   - ERROR(11):The access path to ", Fill::kMissingItem, "is not valid."},
    {"               Verify your TELMOX.INI file."},
};

constexpr Line kNoSettings[] = {
    {"   - ERROR(12):the file TELMOX.INI could not be found."},
    {"     Verify that TELMOX.INI is found within the directory"},
    {"     ", Fill::kHomeDir},
};

constexpr Line kLaterVolume[] = {
    {""},
    {""},
    {"   - ", Fill::kArchive, " is a later volume of a multi-volume archive."},
    {"     It is verified with its first volume, ", Fill::kFirstVolume, "."},
    {""},
};

constexpr Line kSetFromFirstVolume[] = {
    {""},
    {""},
    {"   - ", Fill::kArchive, " is a later volume of a multi-volume archive."},
    {"     Its first volume, ", Fill::kFirstVolume, ", is verified with all its volumes."},
    {""},
};

// Reasons written to the log.
constexpr Line kReasonArchiveNotFound = {"Could not find archive or archive is password protected"};
constexpr Line kReasonArchiverFatal = {"Fatal error. The archive ", Fill::kArchive,
                                       " is damaged or ARJ.EXE is corrupted"};
constexpr Line kReasonUnnamedArchiverCode = {"Fatal error. The archive ", Fill::kArchive,
                                             " is damaged or ARJ.EXE is corrupted (ARJ.EXE exit code ",
                                             Fill::kArchiverCode, ")"};
constexpr Line kReasonCrcFailure = {"Some files in the archive ", Fill::kArchive,
                                    " failed ARJ's CRC test"};
constexpr Line kReasonCannotOpen = {"The file ", Fill::kArchive, " is not manageable by ARJ.EXE"};
constexpr Line kReasonNotArj = {"The file ", Fill::kArchive, " is not of the type ARJ"};
constexpr Line kReasonDiskFull = {"Disk full or write-protected"};
constexpr Line kReasonArchiverMemory = {
    "ARJ.EXE has not enough free memory available to process the archive"};
constexpr Line kReasonNothingMatches = {"", Fill::kMissingItem,
                                        " not found. Check the typing or the path specified"};
constexpr Line kReasonToolNotFound = {"", Fill::kMissingItem,
                                      " not found. Check TELMOX.INI for incorrect entries"};
constexpr Line kReasonBadPath = {"The access path to ", Fill::kMissingItem,
                                 " is not valid. Verify TELMOX.INI"};
constexpr Line kReasonNoSettings = {"TELMOX.INI not found. TELMOX halted"};
constexpr Line kReasonScanAborted = {scan_reasons::kAborted};
constexpr Line kNoReason = {nullptr};

// Lines of the log on an archive that are no failure.
constexpr Line kNoteLaterVolume = {"A later volume of ", Fill::kFirstVolume,
                                   ", which this run verifies with all its volumes"};
constexpr Line kNoteSetFromFirstVolume = {"A later volume of ", Fill::kFirstVolume,
                                          ", which is verified here with all its volumes"};
constexpr Line kNoNote = {nullptr};

// A screen: its lines, in order.
struct Screen {
  template <std::size_t N>
  constexpr Screen(const Line (&screen_lines)[N]) : lines(screen_lines), count(N) {}  // NOLINT
  const Line* lines;
  std::size_t count;
};

// What follows once the screen is shown, the results file has the status
// and the log the reason.
enum class FollowUp : std::uint8_t {
  kNone,          // nothing more
  kCopyFindings,  // the scanner's findings go into the log next; a pause
  kScanInLog,     // the scan's outcome is whole in the log; a pause
  kSkipScan,      // the archive is not scanned; a pause
  kNotScanned,    // the archive is not scanned (its set is)
  kEndSession,    // the work directory is discarded and the log closed
};

constexpr int kGoesOn = -1;  // the exit code of a row that does not end the run

struct Row {
  Report report;
  const char* place;  // what the fatal I/O error names when the screen cannot be shown
  Screen screen;
  // The results file's word for the archive in hand; none for a row that
  // has nothing to tell it.
  std::optional<Outcome> status;
  Line reason;  // stamped into the log, unless its head is null
  FollowUp follow_up;
  int exit_code;  // the run ends with it, unless it is kGoesOn
  Line note = kNoNote;  // a line of its own in the log, unless its head is null
};

// clang-format off
constexpr Row kRows[] = {
    // report                      place                       screen            status                 reason                      follow-up                exit code
    {Report::kNoViruses,           "report_no_viruses",        kNoViruses,       Outcome::kClean,       kNoReason,                  FollowUp::kNone,         kGoesOn},
    {Report::kVirusesFound,        "report_viruses_found",     kVirusesFound,    Outcome::kInfected,    kNoReason,                  FollowUp::kCopyFindings, kGoesOn},
    {Report::kScanAborted,         "report_scan_aborted",      kScanAborted,     Outcome::kScanAborted, kReasonScanAborted,         FollowUp::kScanInLog,    kGoesOn},
    {Report::kNoFileGiven,         "report_no_file_given",     kNoFileGiven,     std::nullopt,          kNoReason,                  FollowUp::kNone,         4},
    {Report::kUsage,               "show_usage",               kUsage,           std::nullopt,          kNoReason,                  FollowUp::kNone,         0},
    {Report::kArchiveNotFound,     "report_archive_not_found", kArchiveNotFound, Outcome::kFailed,      kReasonArchiveNotFound,     FollowUp::kSkipScan,     kGoesOn},
    {Report::kArchiverFatal,       "report_archiver_fatal",    kArchiverFatal,   Outcome::kFailed,      kReasonArchiverFatal,       FollowUp::kSkipScan,     kGoesOn},
    // A scan that found nothing in what ARJ.EXE left with an exit code that names no outcome.
    {Report::kUnnamedArchiverCode, "report_archiver_fatal",    kArchiverFatal,   Outcome::kFailed,      kReasonUnnamedArchiverCode, FollowUp::kScanInLog,    kGoesOn},
    {Report::kCrcFailure,          "report_crc_failure",       kCrcFailure,      Outcome::kFailed,      kReasonCrcFailure,          FollowUp::kSkipScan,     kGoesOn},
    {Report::kDiskFull,            "report_disk_full",         kDiskFull,        Outcome::kNotExamined, kReasonDiskFull,            FollowUp::kEndSession,   5},
    {Report::kCannotOpen,          "report_cannot_open",       kCannotOpen,      Outcome::kFailed,      kReasonCannotOpen,          FollowUp::kSkipScan,     kGoesOn},
    {Report::kArchiverMemory,      "report_archiver_memory",   kArchiverMemory,  Outcome::kNotExamined, kReasonArchiverMemory,      FollowUp::kEndSession,   8},
    {Report::kNotArj,              "report_not_arj",           kNotArj,          Outcome::kFailed,      kReasonNotArj,              FollowUp::kSkipScan,     kGoesOn},
    {Report::kNothingMatches,      "report_not_found",         kNotFound,        Outcome::kNotExamined, kReasonNothingMatches,      FollowUp::kEndSession,   10},
    {Report::kToolNotFound,        "report_not_found",         kNotFound,        Outcome::kNotExamined, kReasonToolNotFound,        FollowUp::kEndSession,   10},
    {Report::kBadPath,             "report_bad_path",          kBadPath,         Outcome::kNotExamined, kReasonBadPath,             FollowUp::kEndSession,   11},
    {Report::kNoSettings,          "report_no_settings",       kNoSettings,      std::nullopt,          kReasonNoSettings,          FollowUp::kEndSession,   12},
    // report                     place                           screen               status          reason     follow-up               exit code  note
    {Report::kLaterVolume,         "report_later_volume",          kLaterVolume,        Outcome::kInSet, kNoReason, FollowUp::kNotScanned,  kGoesOn,   kNoteLaterVolume},
    {Report::kSetFromFirstVolume,  "report_set_from_first_volume", kSetFromFirstVolume, std::nullopt,    kNoReason, FollowUp::kNone,        kGoesOn,   kNoteSetFromFirstVolume},
};
// clang-format on

// What every row must hold, checked when the program is built: it stands
// in its report's place and has lines to show; a row that closes the log,
// or tells the results file that the run stopped, ends the run; one that
// pauses goes on; one that ends the run after a stamp in the log closes
// the log; an exit code is one a process can give.
constexpr bool row_sound(const Row& row, std::size_t index) {
  bool ends = row.exit_code != kGoesOn;
  bool closes = row.follow_up == FollowUp::kEndSession;
  bool pauses = row.follow_up == FollowUp::kCopyFindings || row.follow_up == FollowUp::kScanInLog ||
                row.follow_up == FollowUp::kSkipScan;
  bool stamps = row.reason.head != nullptr;
  return row.report == static_cast<Report>(index) && row.place != nullptr && row.screen.count > 0 &&
         (!closes || ends) && (row.status != Outcome::kNotExamined || ends) && !(pauses && ends) &&
         !(ends && stamps && !closes) && (!ends || (row.exit_code >= 0 && row.exit_code <= 255));
}

constexpr bool rows_sound() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (!row_sound(kRows[i], i)) return false;
  return std::size(kRows) == static_cast<std::size_t>(Report::kCount);
}
static_assert(rows_sound(), "a row for each report, and each row whole");

// The tools by the names that the reports give them, in the order of
// run.missing; the specification is named as typed.
constexpr const char* kToolNames[] = {nullptr, "ARJ.EXE", "SCAN.EXE"};
static_assert(std::size(kToolNames) == static_cast<std::size_t>(RunState::Missing::kScanner) + 1);

// The item that the not-found and bad-path reports name, between single
// blanks.
Text<255> missing_item() {
  Text<255> item = " ";
  if (run.missing == RunState::Missing::kSpecification)
    item.append(run.archive_spec);
  else
    item.append(kToolNames[static_cast<int>(run.missing)]);
  item.append(' ');
  return item;
}

// A specification typed exactly as a tool's name that matches nothing is
// told as that tool not found, and so sends the user to the settings.
Report as_told(Report which) {
  if (which != Report::kNothingMatches) return which;
  for (const char* tool : kToolNames)
    if (tool != nullptr && run.archive_spec == tool) return Report::kToolNotFound;
  return which;
}

void append_fill(Text<512>& text, Fill fill) {
  switch (fill) {
    case Fill::kNone: break;
    case Fill::kHomeDir: text.append(run.home_dir); break;
    case Fill::kMissingItem: text.append(missing_item()); break;
    case Fill::kArchive: text.append(run.current_archive); break;
    case Fill::kFreeMemory: append_decimal(text, dos::free_memory()); break;
    case Fill::kArchiverCode: append_decimal(text, run.unnamed_archiver_code); break;
    case Fill::kFirstVolume: text.append(run.first_volume); break;
  }
}

Text<512> line_text(const Line& line) {
  Text<512> text = line.head;
  append_fill(text, line.fill);
  text.append(line.tail);
  append_fill(text, line.then);
  text.append(line.end);
  return text;
}

// The screen goes to the console in one piece.
void show_screen(const Screen& screen, const char* place) {
  Text<4096> whole;
  for (std::size_t i = 0; i < screen.count; ++i) {
    Text<512> text = line_text(screen.lines[i]);
    text.append("\r\n");
    if (whole.size() + text.size() > whole.capacity) {
      check(dos::console_write(whole), place);
      whole.clear();
    }
    whole.append(text);
  }
  check(dos::console_write(whole), place);
}

}  // namespace

void report(Report which) {
  const Row& row = kRows[static_cast<std::size_t>(as_told(which))];
  show_screen(row.screen, row.place);
  if (row.status) {
    record_result(*row.status);
    count_outcome(*row.status);
  }
  if (row.reason.head != nullptr) {
    run.failure_reason = line_text(row.reason);
    stamp_failure();
  }
  if (row.note.head != nullptr) {
    run.note = line_text(row.note);
    write_note();
  }
  switch (row.follow_up) {
    case FollowUp::kNone: break;
    case FollowUp::kCopyFindings:
      run.viruses_found = true;
      pause_screen();
      break;
    case FollowUp::kScanInLog:
      run.verdict = RunState::Verdict::kInLog;
      pause_screen();
      break;
    case FollowUp::kSkipScan:
      run.archive_failed = true;
      pause_screen();
      break;
    case FollowUp::kNotScanned:
      run.archive_failed = true;
      break;
    case FollowUp::kEndSession:
      discard_work_dir();
      close_session_log();
      break;
  }
  if (row.exit_code != kGoesOn) dos::terminate(row.exit_code);
}

bool report_lets_scan(Report which) {
  const Row& row = kRows[static_cast<std::size_t>(which)];
  return row.follow_up != FollowUp::kSkipScan && row.follow_up != FollowUp::kNotScanned && row.exit_code == kGoesOn;
}

bool report_ends_run(Report which) { return kRows[static_cast<std::size_t>(which)].exit_code != kGoesOn; }

void pause_screen() {
  run.pause_seconds = pause_number::seconds(ini.pause_line.data(), ini.pause_line.size());
  if (run.pause_seconds == 0) return;
  if (run.pause_seconds < 0 || run.pause_seconds > 10) {
    run.pause_seconds = 0;
    return;
  }
  for (int i = 0; i < run.pause_seconds; ++i) {
    dos::delay(1000);
    stop_if_signalled();
  }
}

void report_verdict_unfinished() {
  if (run.verdict == RunState::Verdict::kInLog || run.log.mode != dos::FileMode::kWrite) return;
  run.verdict = RunState::Verdict::kInLog;
  set_unfinished_reason();
  stamp_failure();
}

void stop_if_signalled() {
  if (dos::end_signal() == 0) return;
  // Findings that are in the scanner's report go into the log as they
  // would have; a scan that was stopped is stamped as not completed.
  if (run.verdict == RunState::Verdict::kFindingsToCopy && run.log.mode == dos::FileMode::kWrite) {
    if (run.in_work_dir) leave_work_dir();
    copy_scanner_report();
  }
  report_verdict_unfinished();
  discard_work_dir();
  close_session_log_cut_short();
  dos::end_by_signal();
}
