// The outcome reports: one fixed screen each, a reason for the log where
// there is a failure, and the follow-up that either goes on or ends the run.

#include "verifier/pause_number.h"
#include "verifier/results.h"
#include "verifier/run_state.h"
#include "verifier/scan_reasons.h"

namespace {

// What a screen line puts between its two fixed texts.
enum class Fill : std::uint8_t { kNone, kHomeDir, kMissingItem, kFreeMemory };

struct ScreenLine {
  const char* head;
  Fill fill = Fill::kNone;
  const char* tail = "";
};

constexpr ScreenLine kNoViruses[] = {
    {""},
    {""},
    {"   - No viruses we're encountered in the archive."},
    {""},
    {"Verification done."},
    {""},
};

constexpr ScreenLine kVirusesFound[] = {
    {""},
    {""},
    {"   - One or many virii we're discovered in the archive."},
    {"     Consult at once the file TELMOX.LOG"},
    {"     in the directory ", Fill::kHomeDir},
    {""},
};

constexpr ScreenLine kScanAborted[] = {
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

constexpr ScreenLine kNoFileGiven[] = {
    {"    - ERROR(4) : No file specified            For help type [TELMOX /?]"},
    {""},
};

constexpr ScreenLine kUsage[] = {
    {"Usage: TELMOX [filename.ext]"},
    {"Default extension: .ARJ"},
    {""},
    {""},
    {""},
};

constexpr ScreenLine kArchiveNotFound[] = {
    {""},
    {""},
    {"    - ERROR(1):ARJ.EXE was not able to find the specified archive."},
    {"               Verify if the filename entered is correctly spelled."},
    {""},
    {"               It is also possible that the archive is protected"},
    {"               by a password \"File is password encrypted\"."},
    {""},
};

constexpr ScreenLine kArchiverFatal[] = {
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

constexpr ScreenLine kCrcFailure[] = {
    {""},
    {""},
    {"   - One or many files failed ARJ' CRC test."},
    {"     Those files are probably unusable."},
    {""},
    {"   - Also verify your copy of ARJ.EXE if this type of"},
    {"     error happens BEFORE the opening of the archive."},
    {""},
};

constexpr ScreenLine kDiskFull[] = {
    {""},
    {""},
    {"   - ERROR(5):The disk is full or write protected."},
    {"              You need at least two times the size of the archive treated"},
    {"              in free space on your disk to proceed with the verification."},
    {""},
};

constexpr ScreenLine kCannotOpen[] = {
    {""},
    {""},
    {"   - ERROR(6):ARJ could not open the specified file."},
    {""},
};

constexpr ScreenLine kArchiverMemory[] = {
    {""},
    {""},
    {"   - ERROR(8):Not enough free memory to process the archive."},
    {""},
    {"     Free memory: ", Fill::kFreeMemory, " bytes."},
    {""},
};

constexpr ScreenLine kNotArj[] = {
    {""},
    {""},
    {"   - ERROR(9):The archive is not of the type ARJ."},
    {""},
};

constexpr ScreenLine kNotFound[] = {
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

constexpr ScreenLine kBadPath[] = {
    {""},
    {""},
    {"   - ERROR(11):The access path to ", Fill::kMissingItem, "is not valid."},
    {"               Verify your TELMOX.INI file."},
};

constexpr ScreenLine kNoSettings[] = {
    {"   - ERROR(12):the file TELMOX.INI could not be found."},
    {"     Verify that TELMOX.INI is found within the directory"},
    {"     ", Fill::kHomeDir},
};

// Reasons written to the log; some put the archive's name between two texts.
constexpr char kReasonArchiveNotFound[] = "Could not find archive or archive is password protected";
constexpr char kReasonDiskFull[] = "Disk full or write-protected";
constexpr char kReasonArchiverMemory[] =
    "ARJ.EXE has not enough free memory available to process the archive";
constexpr char kReasonNoSettings[] = "TELMOX.INI not found. TELMOX halted";

struct ArchiveReason {
  const char* head;
  const char* tail;
};
constexpr ArchiveReason kReasonArchiverFatal = {"Fatal error. The archive ",
                                                " is damaged or ARJ.EXE is corrupted"};
constexpr ArchiveReason kReasonCrcFailure = {"Some files in the archive ", " failed ARJ's CRC test"};
constexpr ArchiveReason kReasonCannotOpen = {"The file ", " is not manageable by ARJ.EXE"};
constexpr ArchiveReason kReasonNotArj = {"The file ", " is not of the type ARJ"};

constexpr char kToolArchiver[] = " ARJ.EXE ";
constexpr char kToolScanner[] = " SCAN.EXE ";
constexpr char kNotFoundTool[] = " not found. Check TELMOX.INI for incorrect entries";
constexpr char kNotFoundSpec[] = " not found. Check the typing or the path specified";
constexpr char kBadPathHead[] = "The access path to ";
constexpr char kBadPathTail[] = " is not valid. Verify TELMOX.INI";

void append_decimal(Text<512>& out, std::uint64_t n) {
  char digits[24];
  std::size_t len = 0;
  do {
    digits[len++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out.append(digits[--len]);
}

template <std::size_t N>
void show_screen(const ScreenLine (&screen)[N], const char* place) {
  for (const ScreenLine& line : screen) {
    Text<512> text = line.head;
    switch (line.fill) {
      case Fill::kNone: break;
      case Fill::kHomeDir: text.append(run.home_dir); break;
      case Fill::kMissingItem: text.append(run.missing_item); break;
      case Fill::kFreeMemory: append_decimal(text, dos::free_memory()); break;
    }
    text.append(line.tail);
    text.append("\r\n");
    check(dos::console_write(text), place);
  }
}

void set_reason(const char* reason) { run.failure_reason = reason; }

void set_reason(const ArchiveReason& reason) {
  run.failure_reason = reason.head;
  run.failure_reason.append(run.current_archive);
  run.failure_reason.append(reason.tail);
}

// The follow-up of the reports that let the run go on without a scan.
void fail_archive() {
  record_result(Outcome::kFailed);
  stamp_failure();
  run.archive_failed = true;
  pause_screen();
}

// The follow-up of the reports that stop the run once the log is open.
[[noreturn]] void stop_run(int exit_code) {
  record_stop();
  stamp_failure();
  discard_work_dir();
  close_session_log();
  dos::terminate(exit_code);
}

}  // namespace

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

void report_no_viruses() {
  show_screen(kNoViruses, "report_no_viruses");
  record_result(Outcome::kClean);
}

void report_viruses_found() {
  show_screen(kVirusesFound, "report_viruses_found");
  record_result(Outcome::kInfected);
  run.viruses_found = true;
  pause_screen();
}

void report_scan_aborted() {
  show_screen(kScanAborted, "report_scan_aborted");
  record_result(Outcome::kScanAborted);
  set_reason(scan_reasons::kAborted);
  stamp_failure();
  run.verdict = RunState::Verdict::kInLog;
  pause_screen();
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

void report_no_file_given() {
  show_screen(kNoFileGiven, "report_no_file_given");
  dos::terminate(4);
}

void show_usage() {
  show_screen(kUsage, "show_usage");
  dos::terminate(0);
}

void report_archive_not_found() {
  show_screen(kArchiveNotFound, "report_archive_not_found");
  set_reason(kReasonArchiveNotFound);
  fail_archive();
}

void report_archiver_fatal() {
  show_screen(kArchiverFatal, "report_archiver_fatal");
  set_reason(kReasonArchiverFatal);
  fail_archive();
}

void report_crc_failure() {
  show_screen(kCrcFailure, "report_crc_failure");
  set_reason(kReasonCrcFailure);
  fail_archive();
}

void report_disk_full() {
  show_screen(kDiskFull, "report_disk_full");
  set_reason(kReasonDiskFull);
  stop_run(5);
}

void report_cannot_open() {
  show_screen(kCannotOpen, "report_cannot_open");
  set_reason(kReasonCannotOpen);
  fail_archive();
}

void report_archiver_memory() {
  show_screen(kArchiverMemory, "report_archiver_memory");
  set_reason(kReasonArchiverMemory);
  stop_run(8);
}

void report_not_arj() {
  show_screen(kNotArj, "report_not_arj");
  set_reason(kReasonNotArj);
  fail_archive();
}

void report_not_found() {
  show_screen(kNotFound, "report_not_found");
  bool tool = run.missing_item == kToolArchiver || run.missing_item == kToolScanner;
  run.failure_reason = run.missing_item;
  run.failure_reason.append(tool ? kNotFoundTool : kNotFoundSpec);
  stop_run(10);
}

void report_bad_path() {
  show_screen(kBadPath, "report_bad_path");
  run.failure_reason = kBadPathHead;
  run.failure_reason.append(run.missing_item);
  run.failure_reason.append(kBadPathTail);
  stop_run(11);
}

void report_no_settings() {
  show_screen(kNoSettings, "report_no_settings");
  set_reason(kReasonNoSettings);
  stamp_failure();
  close_session_log();
  dos::terminate(12);
}
