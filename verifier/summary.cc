// The summary line: how the run's archives fared and where the log lies,
// on standard error once the log is closed, so that an infected archive
// in a long run does not scroll past unseen:
//
//   TELMOX: 5 archives verified: 2 clean, 1 infected, 1 not examined in full, 1 failed; the log is /var/log/telmox/TELMOX.LOG
//
// An archive is counted once, by the first outcome a report gives it; one
// whose turn the run's end cut short is not examined in full. The line is
// a courtesy: a standard error that cannot take it stops nothing.

#include "platform/base/decimal.h"
#include "verifier/run_state.h"

namespace {

constexpr char kLogName[] = "TELMOX.LOG";

// The log's real host path (a log laid out as a link named where it
// lies), escaped as the results file escapes paths.
char g_log_path[4 * 4096];
std::size_t g_log_path_len = 0;

void append_count(Text<255>& line, std::uint32_t n, const char* what) {
  append_decimal(line, n);
  line.append(what);
}

}  // namespace

void begin_archive_count() {
  // The archive before it has had its outcome: every turn ends in a report.
  ++run.tally.verified;
  run.archive_counted = false;
}

void count_outcome(Outcome outcome) {
  if (run.archive_counted) return;
  run.archive_counted = true;
  switch (outcome) {
    case Outcome::kClean: ++run.tally.clean; break;
    case Outcome::kInfected: ++run.tally.infected; break;
    case Outcome::kScanAborted:
    case Outcome::kNotExamined: ++run.tally.not_in_full; break;
    case Outcome::kFailed: ++run.tally.failed; break;
    case Outcome::kNotFound: break;
    // A later volume verified with its set, at its first volume's turn:
    // no archive of its own.
    case Outcome::kInSet: --run.tally.verified; break;
  }
}

void take_log_path() {
  g_log_path_len = 0;
  if (dos::open_file_path_text(run.log, g_log_path, sizeof g_log_path, g_log_path_len) == dos::kOk)
    return;
  Text<270> path = run.home_dir;
  path.append(kLogName);
  (void)dos::host_real_path_text(path.c_str(), g_log_path, sizeof g_log_path, g_log_path_len);
}

void say_summary() {
  count_outcome(Outcome::kNotExamined);
  const RunState::Tally& t = run.tally;
  Text<255> line = "TELMOX: ";
  append_count(line, t.verified, t.verified == 1 ? " archive verified: " : " archives verified: ");
  append_count(line, t.clean, " clean, ");
  append_count(line, t.infected, " infected, ");
  append_count(line, t.not_in_full, " not examined in full, ");
  append_count(line, t.failed, " failed; the log is ");
  (void)dos::error_write_naming(line.data(), line.size(), g_log_path, g_log_path_len, "\n", 1);
}
