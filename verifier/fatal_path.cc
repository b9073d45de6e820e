// The fatal-error path (fatal_path.h): the platform and the run's record
// alone.

#include "platform/base/decimal.h"
#include "verifier/fatal_path.h"
#include "verifier/report_file.h"
#include "verifier/run_state.h"
#include "verifier/scan_reasons.h"

namespace {
constexpr char kCrLf[] = "\r\n";
}  // namespace

void append_time_and_date(Text<512>& out) {
  dos::Time t = dos::get_time();
  dos::Date d = dos::get_date();
  append_decimal(out, t.hour, 2);
  out.append(':');
  append_decimal(out, t.minute, 2);
  out.append(':');
  append_decimal(out, t.second, 2);
  out.append("  On: ");
  append_decimal(out, d.month, 2);
  out.append('/');
  append_decimal(out, d.day, 2);
  out.append('/');
  append_decimal(out, d.year, 2);
}

// The failure block of the archive in hand, or the error of the write.
dos::Error try_stamp_failure() {
  Text<512> block = kCrLf;
  block.append("Error encountered at: ");
  append_time_and_date(block);
  block.append(kCrLf);
  block.append(run.failure_reason);
  block.append(kCrLf);
  return dos::write(run.log, block);
}

void set_unfinished_reason() {
  run.failure_reason = run.verdict == RunState::Verdict::kFindingsToCopy
                           ? scan_reasons::kFindingsNotCopied
                           : scan_reasons::kAborted;
}

void fatal_error(dos::Error error, const char* place) {
  if (run.verdict != RunState::Verdict::kInLog && run.log.mode == dos::FileMode::kWrite) {
    set_unfinished_reason();
    run.verdict = RunState::Verdict::kInLog;
    // The error that ends the run is the one told; a stamp the log no
    // longer takes is left out.
    (void)try_stamp_failure();
  }
  // A file of the user's that the run set aside goes back under its name,
  // as far as that can be done; what cannot be is put back by the next run.
  if (run.files_set_aside > 0) (void)try_give_back_report_name();
  dos::fatal_io_error(error, place);
}


// The scanner's report goes, and the files set aside from its name come
// back; the first error, if any, is the result.
dos::Error try_give_back_report_name() {
  bool taken = run.report_name_taken;
  bool set_aside = run.files_set_aside > 0;
  run.report_name_taken = false;
  run.files_set_aside = 0;
  // The report is gone already when no scan wrote one; one that cannot be
  // deleted stays, unless it keeps a file set aside from its name.
  dos::Error deleted = dos::kOk;
  if (taken)
    deleted = dos::delete_file(run.in_work_dir ? report_file::kFromWorkDir : report_file::kName);
  if (!set_aside) return dos::kOk;
  dos::Error back = dos::put_back();
  if (back == dos::kOk) return dos::kOk;
  return deleted != dos::kOk && deleted != dos::kFileNotFound ? deleted : back;
}

