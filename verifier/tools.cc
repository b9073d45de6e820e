// The two outside programs: ARJ.EXE extracts, SCAN.EXE examines.

#include "verifier/report_file.h"
#include "verifier/run_state.h"
#include "verifier/scan_options.h"

namespace {

// A launch failure that is neither "file not found" nor "path not found"
// (not executable, not a program, no memory, a command tail too long) means
// the settings name something that cannot be run. There is no exit status
// of this tool to act on, so the run stops as for a path that is not valid.
void check_launch(dos::Error launch) {
  if (launch == dos::kOk) return;
  report(launch == dos::kFileNotFound ? Report::kToolNotFound : Report::kBadPath);
}

}  // namespace

void run_archiver() {
  Text<270> archive_path = run.archive_dir;
  archive_path.append(run.archive_name);
  const char* words[] = {"E", "-y", archive_path.c_str(), run.work_dir.c_str()};
  dos::Error launch = run.jobs > 1 ? job_tool(Tool::kArchiver)
                                   : dos::exec_program(run.archiver, ini.archiver_path.c_str(), words, 4);
  stop_if_signalled();
  run.missing = RunState::Missing::kArchiver;
  if (launch == dos::kPathNotFound) report(Report::kBadPath);
  check_launch(launch);
  std::uint16_t status = tool_exit_status();
  run.archiver_status = status;
  Report outcome = archiver_outcome(status);
  if (outcome != Report::kCount)
    report(outcome);
  else if (status == kLaterVolumeStatus)
    // A later volume of a multi-volume set, whose set is verified from its
    // first volume.
    run.later_volume = true;
  else
    run.unnamed_archiver_code = static_cast<std::uint8_t>(status);
}

Report archiver_outcome(std::uint16_t status) {
  // An archiver stopped by a signal (Ctrl-C included) or left resident has
  // not finished: what it left in the work directory may be any part of the
  // archive, so it is never scanned as if it were the whole.
  if (status > 0xFF) return Report::kArchiverFatal;
  switch (status) {
    case 1: return Report::kArchiveNotFound;
    case 2: return Report::kArchiverFatal;
    case 3: return Report::kCrcFailure;
    case 5: return Report::kDiskFull;
    case 6: return Report::kCannotOpen;
    case 8: return Report::kArchiverMemory;
    case 9: return Report::kNotArj;
    // 0 is a finished extraction. Any other code names no outcome: the
    // scan follows, so that findings in what was left are shown, but a
    // scan that finds nothing cannot make such an archive clean.
    default: return Report::kCount;
  }
}

void scanner_words(const Text<64>& options, ScannerWords& out) {
  // The option text as words: each blank of it starts a new word.
  out.count = 0;
  std::size_t n = options.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = options[i];
    out.tail[i] = c == ' ' ? '\0' : c;
    if (c == ' ' && out.count < sizeof(out.words) / sizeof(out.words[0])) out.words[out.count++] = out.tail + i + 1;
  }
  out.tail[n] = '\0';
}

void run_scanner() {
  // The settings' memory choice serves the first scan of the run only.
  if (run.scanned_once) run.scan_options = scan_options::kNoMemory;
  ScannerWords command;
  scanner_words(run.scan_options, command);

  // The report of an earlier archive is emptied first: a report with
  // anything in it after the scan is this scan's, never an older one read
  // as its own. (Emptied, not deleted: the scanner then replaces it where
  // it is, and finds it without listing the start directory.) Before the
  // first scan there is none: whatever had the name was set aside. Where
  // it cannot be emptied (a directory of that name), no reasons are copied.
  // Side by side, each job's scan writes its report in the job's own
  // directory, which is emptied before each of its scans (jobs.cc).
  run.report_emptied = !run.scanned_once || run.jobs > 1;
  if (run.scanned_once && run.jobs <= 1) {
    dos::Error emptied = dos::create(run.report_file, report_file::kFreshFromWorkDir);
    if (emptied == dos::kOk) check(dos::close(run.report_file), "run_scanner");
    else if (emptied != dos::kAccessDenied) check(emptied, "run_scanner");
    run.report_emptied = emptied == dos::kOk;
  }

  run.verdict = RunState::Verdict::kScanning;
  dos::Error launch =
      run.jobs > 1 ? job_tool(Tool::kScanner)
                   : dos::exec_program(run.scanner, ini.scanner_path.c_str(), command.words, command.count);
  stop_if_signalled();
  run.missing = RunState::Missing::kScanner;
  if (launch != dos::kOk) run.verdict = RunState::Verdict::kInLog;  // the report that stops says why
  if (launch == dos::kPathNotFound) report(Report::kBadPath);
  check_launch(launch);
  relay_scanner_note();
  // Until the outcome is whole in the log the verdict stays pending: in
  // the log at once for a clean scan, after its stamp for an abnormal
  // scan, and after the report copy for findings.
  std::uint16_t status = tool_exit_status();
  run.scanner_status = status;
  switch (status) {
    case 0:
      // The verdict stays pending until the report's stamp is in the log.
      if (run.unnamed_archiver_code != 0) {
        report(Report::kUnnamedArchiverCode);
        break;
      }
      run.verdict = RunState::Verdict::kInLog;
      report(Report::kNoViruses);
      break;
    case 1:
      run.verdict = RunState::Verdict::kFindingsToCopy;
      report(Report::kVirusesFound);
      break;
    // Any other status (an exit code without a meaning, a scanner stopped
    // by a signal) says nothing about the files: the scan did not complete.
    default:
      report(Report::kScanAborted);
      // What was not examined, and why, is in the report a scanner that
      // ended with 2 wrote; the log gets it after the failure block.
      run.reasons_to_copy = status == 2 && run.report_emptied;
      break;
  }
  run.scanned_once = true;
}
