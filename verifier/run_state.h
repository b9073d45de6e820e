// TELMOX, the archive verifier: the program-wide record and its operations.
//
// The program is a set of plain operations over one record, RunState, and
// the Settings read from TELMOX.INI. Every operation takes no arguments and
// works on these two records. An outcome is handled where it is found: a
// report shows its screen and either returns or ends the program with its
// exit code, as its row in the outcome table says; a file, directory or
// console operation that fails without a handler of its own ends the
// program at once as a fatal I/O error.
#pragma once

#include <cstdint>

#include "platform/base/fixed_text.h"
#include "common/settings.h"
#include "platform/dos.h"
#include "verifier/results.h"
#include "verifier/report_file.h"

struct RunState {
  // Directory of the program file, ending in a backslash; empty when the
  // host reports no path. TELMOX.INI and TELMOX.LOG live there.
  Text<255> home_dir;
  // Argument 1, with ".ARJ" added when it has no extension part.
  Text<255> archive_spec;
  // The directory part of the specification, put in front of each archive.
  Text<255> archive_dir;
  // Bare name of the archive being verified: its DOS name, as the search
  // found it.
  Text<12> current_archive;
  // The same archive as ARJ.EXE is given it after archive_dir: a name that
  // reaches exactly the entry found, however the directory has changed.
  Text<255> archive_name;
  bool archive_gone = false;     // the archive is no longer there
  // ARJ.EXE found the archive to be a later volume of a multi-volume
  // archive, and named the DOS name of its first volume, beside it.
  bool later_volume = false;
  Text<12> first_volume;
  // The work directory's fixed name, relative to the start directory.
  Text<12> work_dir;
  // The scanner's command tail: one of the two option texts.
  Text<64> scan_options;
  // What the not-found and bad-path reports name: the specification, or
  // the tool being started.
  enum class Missing : std::uint8_t { kSpecification, kArchiver, kScanner };
  Missing missing = Missing::kSpecification;
  // One-line reason of the latest failure.
  Text<255> failure_reason;
  // A line of the log on the archive in hand that is no failure.
  Text<255> note;
  bool archive_failed = false;   // the extraction failed: no scan
  // An exit code of ARJ.EXE that no outcome names (4, 7, 10 to 255): the
  // scan follows, but a scan that finds nothing does not make the archive
  // clean. 0 otherwise.
  std::uint8_t unnamed_archiver_code = 0;
  // The exit status words of this archive's runs of ARJ.EXE and SCAN.EXE
  // (as dos::exit_status gives them), for the results file; kNoStatus
  // while the tool has not ended in this archive's turn.
  static constexpr std::int32_t kNoStatus = -1;
  std::int32_t archiver_status = kNoStatus;
  std::int32_t scanner_status = kNoStatus;
  bool viruses_found = false;    // copy the scanner's report into the log
  bool reasons_to_copy = false;  // an abnormal scan: copy what its report says, if it wrote one
  bool report_emptied = false;   // the report was emptied before the scan
  bool scanned_once = false;     // the scanner has run in this run
  // A scan of the archive in hand whose outcome is not yet whole in the
  // log: whatever stops the run now says so there first.
  enum class Verdict : std::uint8_t { kInLog, kScanning, kFindingsToCopy };
  Verdict verdict = Verdict::kInLog;
  std::int16_t pause_seconds = 0;

  // The run's archives by outcome, for the summary line at its end.
  struct Tally {
    std::uint32_t verified = 0, clean = 0, infected = 0, not_in_full = 0, failed = 0;
  };
  Tally tally;
  bool archive_counted = true;   // the archive in hand has its outcome in the tally
  // The scanner's note on its set-up has been looked for in a report.
  bool scanner_note_taken = false;

  // Where the run stands, so that a halting report knows what to undo.
  bool work_dir_made = false;    // the work directory exists
  bool in_work_dir = false;      // the work directory is current
  // The scanner's report name in the start directory is the run's own
  // from take_report_name on: what stands there at the end is deleted.
  bool report_name_taken = false;
  // Files that stood under that name, set aside until the end of the run.
  std::uint8_t files_set_aside = 0;

  // Archives side by side (TELMOX_JOBS): how many jobs verify archives at
  // once; 1 is the run one archive at a time. The held directory of the
  // work directory in hand: 0 with one job, else that of the archive's job.
  std::uint8_t jobs = 1;
  int work_held = 0;
  // The scanner's report from the start directory: Report.vir, or side by
  // side the one in the directory of the archive's job.
  const char* report_path = report_file::kName;

  // Records of the platform, kept here so the footprint stays fixed.
  dos::TextFile log;             // TELMOX.LOG, open from open_session_log on
  dos::TextFile settings_file;   // TELMOX.INI while it is read
  dos::TextFile report_file;     // Report.vir while it is copied
  dos::TextFile volume_file;     // ARJ.EXE's name of a first volume while it is read
  dos::SearchRec archive_search; // the archive search, alive for the loop
  dos::Program archiver;         // ARJ.EXE, looked up at its first start
  dos::Program scanner;          // SCAN.EXE, likewise
};

extern RunState run;
extern settings::Settings ini;

// The fatal I/O error; a scan whose outcome is not yet in the log is first
// stamped there as not completed, as far as the log still takes it.
[[noreturn]] void fatal_error(dos::Error error, const char* place);

// Ends the program with a fatal I/O error when `error` is not 0.
inline void check(dos::Error error, const char* place) {
  if (error != dos::kOk) fatal_error(error, place);
}

// Run driver.
void show_banner();
void parse_command_line();
void verify_archive();
// The turn of a later volume of a multi-volume archive, after ARJ.EXE has
// named its first volume: with that volume among the run's archives, it is
// verified with them at that volume's turn and has no verdict of its own;
// otherwise the whole archive is verified now, from its first volume.
void verify_later_volume();
// Takes the archive the archive search stands on: its DOS name, a name
// that reaches exactly that entry (for ARJ.EXE after archive_dir, beside a
// target of `target_len` characters), and whether it is gone; the error of
// a search that could not tell.
dos::Error take_found_archive(Text<12>& name, Text<255>& reach, bool& gone, std::size_t target_len);

// Settings.
void read_settings();

// Work directory.
void make_work_dir();
void enter_work_dir();
void leave_work_dir();
void remove_work_dir();
void empty_work_dir();
void discard_work_dir();

// The two tools.
void run_archiver();
void run_scanner();
enum class Tool : std::uint8_t { kArchiver, kScanner };
// The report that an exit status word of ARJ.EXE calls for; kCount for
// none (the extraction is finished, and the scan follows).
enum class Report : std::uint8_t;
Report archiver_outcome(std::uint16_t status);
// ARJ.EXE's code for a later volume of a multi-volume archive (no outcome
// of archiver_outcome's): it extracted nothing and named the first volume
// in the work directory.
constexpr std::uint16_t kLaterVolumeStatus = 20;
// SCAN.EXE's words: the option text, each blank of it starting a new word.
struct ScannerWords {
  char tail[65];
  const char* words[8];
  std::size_t count = 0;
};
void scanner_words(const Text<64>& options, ScannerWords& out);
// The exit status word of the tool that ran last, read once.
std::uint16_t tool_exit_status();

// Archives side by side (jobs.cc). With TELMOX_JOBS above 1 each job has
// a directory of its own in the start directory, TELMOX.J01, TELMOX.J02,
// ..., and in it its work directory, where its archive is extracted and
// scanned and beside which SCAN.EXE writes its report; up to that many
// archives are extracted and scanned at once, each tool on a terminal of
// its own. What the run tells (the tools' console output, the screens, the
// pauses, the log and the results file) is told for each archive in its
// turn, in the order of the search, exactly as with one job.
constexpr std::size_t kJobsMax = 64;
// TELMOX_JOBS, read once: a bad value ends the run with its line on
// standard error and exit code 13.
void read_jobs_setting();
// In place of the work directory: the jobs' directories.
void make_job_dirs();
void remove_job_dirs();
// Stops every job's tool and empties and removes every job's directory.
void discard_job_dirs();
// In place of taking the search's archive and advancing the search: the
// next archive in order, from its job.
void take_job_archive();
bool next_job_archive();
// In place of starting a tool and waiting for it: the archive's job has
// run the tool, or runs it now; its caught console output is shown now.
dos::Error job_tool(Tool which);

// The scanner's report name in the start directory (Report.vir). Takes it
// for the run: files set aside by an earlier run that was cut short are
// put back, then every file of the user's under the name is set aside.
void take_report_name();
// At the end of the run: the scanner's report is deleted and the files set
// aside are put back under their own names.
void give_back_report_name();
// The same without ending the program; the first failure's error.
dos::Error try_give_back_report_name();

// Session log.
void open_session_log();
void write_parameter_line();
void write_archive_heading();
void write_extraction_result();
// The heading of the first volume from which a later volume's archive is
// verified; the results file keeps the later volume's line.
void write_first_volume_heading();
// Writes `note` as a line of its own.
void write_note();
void stamp_failure();
void copy_scanner_report();
void copy_scanner_reasons();
void close_session_log();
// Closes the log without its end block and gives the report name back,
// for a run cut short by an end signal.
void close_session_log_cut_short();
// Writes the failure block of failure_reason; the write's error, if any.
dos::Error try_stamp_failure();

// Outcome reports: each is one row of the outcome table in reports.cc.
enum class Report : std::uint8_t {
  kNoViruses,
  kVirusesFound,
  kScanAborted,
  kNoFileGiven,
  kUsage,
  kArchiveNotFound,
  kArchiverFatal,
  // ARJ.EXE's exit code named no outcome and the scan found nothing: told
  // as kArchiverFatal, the code named in the log.
  kUnnamedArchiverCode,
  kCrcFailure,
  kDiskFull,
  kCannotOpen,
  kArchiverMemory,
  kNotArj,
  kNothingMatches,  // the specification matches no archive
  kToolNotFound,    // the tool that run.missing names
  kBadPath,         // the path to the tool that run.missing names
  kNoSettings,
  kLaterVolume,         // a later volume whose first volume the run verifies
  kSetFromFirstVolume,  // a later volume verified from its first volume now
  kCount,
};
// Shows the report's screen, tells the results file its status, stamps its
// reason into the log and does its follow-up; a row with an exit code then
// ends the run with it, and the call does not return.
void report(Report which);
// Whether the archive goes on to its scan after the report: neither marked
// failed nor the run ended.
bool report_lets_scan(Report which);
// Whether the report ends the run.
bool report_ends_run(Report which);
// The pause after a report whose archive's turn goes on.
void pause_screen();

// The stamp for the archive in hand when its scan's outcome is not yet
// whole in the log (a scan under way or findings not yet copied); nothing
// otherwise.
void report_verdict_unfinished();
// Sets failure_reason to the text of that stamp.
void set_unfinished_reason();
// When SIGTERM or SIGHUP has come: the running tool has ended already;
// findings not yet in the log are copied there, a scan under way is
// stamped as not completed, the work directory emptied and removed, the
// report name given back and the log closed without its end block; then
// TELMOX ends by that signal.
void stop_if_signalled();

// Writes one empty line to the console.
void console_empty_line();

// The summary line on standard error: the start of an archive's turn, each
// report's outcome for it, and the line itself once the log is closed
// (its path taken while it is still open).
void begin_archive_count();
void count_outcome(Outcome outcome);
void take_log_path();
void say_summary();

// The set-up steps whose failures a newcomer meets first: before their
// fatal I/O error, one line on standard error names the host path, the
// host's reason and what to do.
enum class SetUpStep : std::uint8_t { kWorkDir, kLog, kResults };
// A work directory other than run.work_dir (a job's) is named by `dos_path`.
void explain_set_up_failure(SetUpStep step, dos::Error error, const char* dos_path = nullptr);

// TELMOX's version and those its tools report, on standard output; ends
// the run with exit code 0. The log is not touched.
[[noreturn]] void show_versions();

// After a scan: the scanner's note on its set-up (its report's sixth line,
// "Note: TEXT"), said once per run on standard error.
void relay_scanner_note();
