// TELMOX.LOG, the session log in the home directory.
//
// Each entry is built whole in a fixed buffer and written with one write,
// which the platform makes whole or nothing, so a failing write never leaves
// half an entry in the file.

#include "platform/base/decimal.h"
#include "verifier/report_file.h"
#include "verifier/fatal_path.h"
#include "verifier/results.h"
#include "verifier/run_state.h"
#include "verifier/scan_reasons.h"

namespace {

constexpr char kLogName[] = "TELMOX.LOG";
constexpr char kCrLf[] = "\r\n";
constexpr char kCheckMark[] = "........[\xFB]";
constexpr std::size_t kNameColumns = 13;  // an archive name and its dots

using Entry = Text<512>;

// Another run holds the log: said once, then the run waits its turn.
void say_waiting_for_log() {
  check(dos::console_write("waiting for TELMOX.LOG, held by another run\r\n"), "open_session_log");
}

void write_entry(const Entry& entry, const char* place) {
  check(dos::write(run.log, entry), place);
}

}  // namespace

void open_session_log() {
  Entry header = kCrLf;
  header.append("Session start: ");
  append_time_and_date(header);
  header.append(kCrLf);

  Text<270> path = run.home_dir;
  path.append(kLogName);
  // Opened for appending, a missing log made new (never one that could not
  // be opened for another reason: that would throw its history away), and
  // held under an exclusive lock until close_session_log, so that runs
  // sharing the home directory wait for each other and never interleave
  // their sessions.
  dos::Error e = dos::open_append_locked(run.log, path.c_str(), say_waiting_for_log);
  if (e != dos::kOk) explain_set_up_failure(SetUpStep::kLog, e);
  check(e, "open_session_log");
  write_entry(header, "open_session_log");
}

void write_parameter_line() {
  Entry line = "Verification parameter : ";
  line.append(run.archive_spec);
  line.append(kCrLf);
  write_entry(line, "write_parameter_line");
}

void write_archive_heading() {
  begin_archive_result();
  Entry heading = kCrLf;
  heading.append("]] Verification of file: ");
  heading.append(run.current_archive);
  write_entry(heading, "write_archive_heading");
}

void write_first_volume_heading() {
  Entry heading = kCrLf;
  heading.append("]] Verification of file: ");
  heading.append(run.current_archive);
  write_entry(heading, "write_first_volume_heading");
}

void write_note() {
  Entry line = kCrLf;
  line.append(run.note);
  write_entry(line, "write_note");
}

void write_extraction_result() {
  Entry result;
  if (!run.archive_failed) {
    std::size_t len = run.current_archive.size();
    std::size_t dots = len < kNameColumns - 1 ? kNameColumns - len : 1;
    for (std::size_t i = 0; i < dots; ++i) result.append('.');
    result.append(kCheckMark);
  }
  result.append(kCrLf);
  write_entry(result, "write_extraction_result");
}

void stamp_failure() { check(try_stamp_failure(), "stamp_failure"); }

// The report copy is gathered here whole, its leading line end included,
// and written with one write, so a failure leaves all of it in the log or
// none. Only a report longer than this goes out in pieces of this size.
namespace {
constexpr std::size_t kCopyStage = 32768;
char g_copy[kCopyStage];
}  // namespace

// Copies the scanner's report, less its first lines, into the log, up to
// its first Ctrl-Z or its end. Control bytes other than CR and LF go in as
// \xNN, as the scanner writes them in names, so no byte of the report can
// act on whoever reads the log on a terminal.
namespace {

// Copies the open report, less its first lines, into the log (see below).
void copy_open_report() {
  for (int i = 0; i < report_file::kHeaderLines; ++i) {
    char skipped[1];
    std::size_t len = 0;
    check(dos::read_line(run.report_file, skipped, sizeof skipped, len), "copy_scanner_report");
  }
  std::size_t fill = 0;
  g_copy[fill++] = '\r';
  g_copy[fill++] = '\n';
  for (;;) {
    char c;
    check(dos::read_char(run.report_file, c), "copy_scanner_report");
    if (c == '\x1A') break;
    if (fill + 4 > kCopyStage) {
      check(dos::write(run.log, g_copy, fill), "copy_scanner_report");
      fill = 0;
    }
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      g_copy[fill++] = '\\';
      g_copy[fill++] = 'x';
      g_copy[fill++] = kHex[byte >> 4];
      g_copy[fill++] = kHex[byte & 15];
    } else {
      g_copy[fill++] = c;
    }
  }
  check(dos::close(run.report_file), "copy_scanner_report");
  check(dos::write(run.log, g_copy, fill), "copy_scanner_report");
}

}  // namespace

void copy_scanner_report() {
  check(dos::open_read(run.report_file, run.report_path), "copy_scanner_report");
  // The report emptied before the scan is still empty: the scanner that
  // says it found something left no report, as if there were no file.
  bool empty = false;
  check(dos::at_eof(run.report_file, empty), "copy_scanner_report");
  if (empty && run.report_emptied) check(dos::kFileNotFound, "copy_scanner_report");
  copy_open_report();
  run.verdict = RunState::Verdict::kInLog;
}

// After an abnormal scan: what the scanner's report says (the parts not
// examined and why, any findings), when the scan wrote one.
void copy_scanner_reasons() {
  dos::Error e = dos::open_read(run.report_file, run.report_path);
  if (e == dos::kFileNotFound || e == dos::kAccessDenied) return;  // none, or a directory of the name
  check(e, "copy_scanner_report");
  // An empty report is the one emptied before the scan: the scanner wrote
  // none.
  bool empty = false;
  check(dos::at_eof(run.report_file, empty), "copy_scanner_report");
  if (empty) {
    check(dos::close(run.report_file), "copy_scanner_report");
    return;
  }
  copy_open_report();
}

// The scanner's report goes, and the files it displaced come back, before
// the log is closed: a failure there is a fatal I/O error, and the session
// then has no end block.
void close_session_log_cut_short() {
  // The archive in hand, if its verdict is not known, reads not-examined.
  end_results();
  give_back_report_name();
  if (run.log.mode != dos::FileMode::kClosed) {
    take_log_path();
    check(dos::close(run.log), "close_session_log");
    say_summary();
  }
}

void close_session_log() {
  end_results();
  give_back_report_name();
  Entry end = kCrLf;
  end.append("[End of report]\r\n\r\n");
  write_entry(end, "close_session_log");
  take_log_path();
  check(dos::close(run.log), "close_session_log");
  say_summary();
}
