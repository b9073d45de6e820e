// The results file that TELMOX_RESULTS names: one line per archive for the
// programs that call TELMOX. Each line is built whole in a fixed buffer and
// written with one write under a lock of its own, so runs sharing the file
// never mix their lines and a failing write leaves no part of one.

#include "verifier/results.h"

#include <cstring>

#include "platform/base/decimal.h"
#include "verifier/report_file.h"
#include "verifier/results_json.h"
#include "verifier/run_state.h"

namespace {

constexpr char kVariable[] = "TELMOX_RESULTS";
constexpr char kJsonLinesEnding[] = ".jsonl";
constexpr const auto& kSummaryHead = scan_report::kSummaryHead;
constexpr const auto& kNotExamined = scan_report::kNotExaminedMark;
constexpr const auto& kNoticeHead = scan_report::kNoticeHead;

constexpr const char* kWords[] = {"clean",  "infected",     "scan-aborted", "failed",
                                  "not-examined", "not-found", "in-set"};

constexpr std::size_t kPathRoom = 4 * 4096;

struct Results {
  bool on = false;
  bool json = false;           // JSON Lines: the path kept as the host's own bytes
  bool archive_begun = false;  // an archive's turn has begun in this run
  bool line_due = false;       // and its line is not written yet
  char started[20] = {};       // the run's start, "YYYY-MM-DDThh:mm:ss"
  char path[kPathRoom];        // the current archive's host path, escaped
  std::size_t path_len = 0;
  dos::TextFile file;
  dos::TextFile report;
};

Results g_results;
char g_line[kPathRoom + 64];

// Date and time read so that they belong to one moment: a date that
// changed while the time was read is taken with the time read after it.
void note_start() {
  dos::Date d = dos::get_date();
  dos::Time t = dos::get_time();
  dos::Date again = dos::get_date();
  if (again.day != d.day || again.month != d.month || again.year != d.year) {
    d = again;
    t = dos::get_time();
  }
  char* s = g_results.started;
  decimal::put(s, d.year, 4);
  s[4] = '-';
  decimal::put(s + 5, d.month, 2);
  s[7] = '-';
  decimal::put(s + 8, d.day, 2);
  s[10] = 'T';
  decimal::put(s + 11, t.hour, 2);
  s[13] = ':';
  decimal::put(s + 14, t.minute, 2);
  s[16] = ':';
  decimal::put(s + 17, t.second, 2);
  s[19] = '\0';
}

// Findings the scanner named in its report: the lines after its header
// other than empty ones, the summary, the parts not examined in full and
// SCAN.EXE's notices about its engine ("SCAN.EXE: ...").
// Member names are the archive's and may read like either, so the summary
// is only the report's last line, and a line "PATH: not examined: REASON"
// only one whose text after its last ": " is not a single word, as a
// signature's name is: "PATH: SIGNATURE" stays a finding whatever PATH is.
// No report (the scanner wrote none) counts none.
unsigned count_findings() {
  dos::TextFile& f = g_results.report;
  // The scan reports are given in the work directory.
  dos::Error e = dos::open_read(f, report_file::kFromWorkDir);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound) return 0;
  check(e, "count_findings");
  for (int i = 0; i < report_file::kHeaderLines; ++i) {
    char skipped[1];
    std::size_t len = 0;
    check(dos::read_line(f, skipped, sizeof skipped, len), "count_findings");
  }
  constexpr std::size_t kMark = sizeof kNotExamined - 1;
  constexpr std::size_t kSummaryLen = sizeof kSummaryHead - 1;
  constexpr std::size_t kNoticeLen = sizeof kNoticeHead - 1;
  constexpr std::size_t kHead = kSummaryLen > kNoticeLen ? kSummaryLen : kNoticeLen;
  unsigned count = 0;
  std::size_t length = 0;
  bool marked = false, after_cr = false;
  bool pending_summary = false;  // a summary-like line, a finding unless it is the last
  bool separated = false;        // a ": " was in the line
  bool tail_words = false;       // a space after the last ": "
  char prev = '\0';
  char head[kHead] = {};
  char window[kMark] = {};  // the line's last bytes, oldest first
  for (;;) {
    char c;
    check(dos::read_char(f, c), "count_findings");
    if (c == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = false;
    bool end = c == '\x1A';
    if (end || c == '\r') {
      if (length > 0) {
        if (pending_summary) ++count;
        bool summary = length >= kSummaryLen && std::memcmp(head, kSummaryHead, kSummaryLen) == 0;
        bool notice = length >= kNoticeLen && std::memcmp(head, kNoticeHead, kNoticeLen) == 0;
        bool unexamined = marked && !(separated && !tail_words);
        pending_summary = summary;
        if (!summary && !unexamined && !notice) ++count;
      }
      length = 0;
      marked = separated = tail_words = false;
      prev = '\0';
      after_cr = c == '\r';
      if (end) break;
      continue;
    }
    if (length < kHead) head[length] = c;
    std::memmove(window, window + 1, kMark - 1);
    window[kMark - 1] = c;
    ++length;
    if (length >= kMark && std::memcmp(window, kNotExamined, kMark) == 0) marked = true;
    if (c == ' ' && prev == ':') {
      separated = true;
      tail_words = false;
    } else if (c == ' ') {
      tail_words = true;
    }
    prev = c;
  }
  check(dos::close(f), "count_findings");
  return count;
}

void write_line(Outcome outcome, unsigned findings) {
  if (g_results.json) {
    results_json::Turn turn{outcome, g_results.path, g_results.path_len,
                            outcome != Outcome::kNotFound, g_results.started};
    std::size_t len = 0;
    const char* record = results_json::record(turn, len);
    check(dos::write_locked(g_results.file, record, len), "write_results");
    g_results.line_due = false;
    return;
  }
  std::size_t n = g_results.path_len;
  std::memcpy(g_line, g_results.path, n);
  g_line[n++] = '\t';
  const char* word = kWords[static_cast<int>(outcome)];
  std::size_t word_len = std::strlen(word);
  std::memcpy(g_line + n, word, word_len);
  n += word_len;
  g_line[n++] = '\t';
  n += decimal::put(g_line + n, findings);
  g_line[n++] = '\t';
  std::memcpy(g_line + n, g_results.started, 19);
  n += 19;
  g_line[n++] = '\n';
  check(dos::write_locked(g_results.file, g_line, n), "write_results");
  g_results.line_due = false;
}

// The path of the archive or specification: escaped for the tab-separated
// form, the host's own bytes for JSON Lines.
void take_path(const char* dos_path) {
  if (g_results.json)
    (void)dos::host_path_bytes(dos_path, g_results.path, results_json::kHostPathBytes,
                               g_results.path_len);
  else
    (void)dos::host_path_text(dos_path, g_results.path, sizeof g_results.path, g_results.path_len);
}

}  // namespace

void open_results() {
  bool named = false;
  dos::Error e = dos::open_append_named_by(g_results.file, kVariable, named);
  if (e != dos::kOk) explain_set_up_failure(SetUpStep::kResults, e);
  check(e, "open_results");
  g_results.on = named;
  g_results.json = named && dos::named_file_ends_with(kVariable, kJsonLinesEnding);
  if (named) note_start();
}

void begin_archive_result() {
  if (g_results.on && g_results.line_due) write_line(Outcome::kNotExamined, 0);
  // The tools have not run for this archive yet.
  run.archiver_status = RunState::kNoStatus;
  run.scanner_status = RunState::kNoStatus;
  if (!g_results.on) return;
  // The name that reaches exactly the archive the search took (its long
  // host name where there is one); its DOS name once it is gone.
  Text<511> archive = run.archive_dir;
  archive.append(run.archive_gone || run.archive_name.empty() ? run.current_archive.c_str()
                                                               : run.archive_name.c_str());
  // An archive that the search has just returned resolves; should it not,
  // its path is written as the search gave it.
  take_path(archive.c_str());
  g_results.archive_begun = true;
  g_results.line_due = true;
}

void record_result(Outcome outcome) {
  if (!g_results.on) return;
  if (g_results.line_due) {
    // Only a scan that ended with findings wrote the report for this
    // archive; after any other status Report.vir may still hold an earlier
    // archive's.
    write_line(outcome, outcome == Outcome::kInfected ? count_findings() : 0);
  } else if (outcome == Outcome::kNotExamined && !g_results.archive_begun) {
    // The specification matched nothing; it is named as given when its
    // directory does not exist.
    take_path(run.archive_spec.c_str());
    write_line(Outcome::kNotFound, 0);
  }
}

void end_results() {
  if (!g_results.on) return;
  if (g_results.line_due) write_line(Outcome::kNotExamined, 0);
  g_results.on = false;
  check(dos::close(g_results.file), "close_results");
}
