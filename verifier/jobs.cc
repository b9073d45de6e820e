// Archives side by side (TELMOX_JOBS above 1).
//
// Each job has a directory of its own in the start directory, TELMOX.J01,
// TELMOX.J02, ..., and its work directory in it; ARJ.EXE extracts the job's
// archive there (from the start directory, with that work directory as its
// target) and SCAN.EXE scans it there, writing its report as ..\report.vir
// into the job's directory, where it stays until the archive's turn. Each
// tool runs in the job's slot, on a terminal of its own, so what it writes
// on its console is caught.
//
// The run itself goes on as with one job: the run driver takes the
// archives in order, and for each one its screens, pauses, log entries and
// results line are told by the same operations. Where it would start a
// tool and wait for it, it takes the tool's end from the archive's job
// instead (waiting for it, or starting it now), and the tool's caught
// output is shown there. Meanwhile the jobs run ahead: the archives after
// the one in hand, as far as there are jobs, are extracted and scanned,
// within these rules:
//   - no scan starts before the extraction outcome of every earlier archive
//     is known, so that the memory option text goes with the first scan in
//     the order of the archives, as with one job;
//   - an outcome that ends the run (a tool not found or not started, disk
//     full, no memory, a failure of the job itself) starts nothing more for
//     the archives after it;
//   - an archive whose extraction ended with disk full or no memory while
//     other tools ran beside it is extracted again alone, in its turn, the
//     other jobs stopped and their work directories emptied, before the run
//     is stopped for it (side by side, extractions can fill a disk that each
//     alone would not); the others start again afterwards.
// A tool's caught output waits in its job's buffer; a job whose buffer is
// full stops being read until its turn, so its tool waits (the tool in
// hand is always read, and its output shown as it comes).

#include <cstring>

#include "platform/base/decimal.h"
#include "verifier/run_state.h"
#include "verifier/scan_options.h"

namespace {

constexpr char kVariable[] = "TELMOX_JOBS";
constexpr int kBadSettingExit = 13;
constexpr char kJobDirHead[] = "TELMOX.J";  // and the job's number, two digits
constexpr char kReportName[] = "Report.vir";
// A job's caught console output that is not shown yet.
constexpr std::size_t kCaught = 64 * 1024;
constexpr std::size_t kNone = ~std::size_t(0);

static_assert(kJobsMax <= dos::kSlotsMax && 1 + 2 * kJobsMax <= dos::kHeldMax);
static_assert(kJobsMax <= 64, "the slots waited for are bits of one 64-bit mask");

enum class Stage : std::uint8_t {
  kFree,        // no archive
  kWaiting,     // an archive, nothing started
  kExtracting,  // ARJ.EXE runs
  kExtracted,   // ARJ.EXE has ended, or no extraction comes (the archive is gone, a failure)
  kScanning,    // SCAN.EXE runs
  kScanned,     // SCAN.EXE has ended, or could not be started
};

// How a tool's run ended: the launch error and the exit status word.
struct ToolEnd {
  dos::Error launch = dos::kOk;
  std::uint16_t status = 0;
};

struct Job {
  Stage stage = Stage::kFree;
  std::size_t archive = 0;  // the archive's place in the order of the run
  Text<12> current_archive;
  Text<255> archive_name;
  bool archive_gone = false;
  dos::Error take_error = dos::kOk;  // the search could not tell: fatal in its turn
  dos::Error fault = dos::kOk;       // its tool's terminal failed: fatal in its turn
  ToolEnd archiver, scanner;
  bool crowded = false;   // another tool ran while it was extracted
  bool retried = false;   // extracted again alone
  bool memory = false;    // its scan was given the memory option text
  bool dropping = false;  // its tool is being stopped: what it writes is dropped
  bool archiver_told = false;  // its extraction has been told in its turn
  std::size_t fill = 0;            // caught bytes not shown yet
  std::size_t archiver_bytes = 0;  // the first of them that are ARJ.EXE's, once it has ended
  char caught[kCaught];
};

struct Jobs {
  Job job[kJobsMax];
  Text<24> target[kJobsMax];  // a job's work directory from the start directory
  Text<24> report[kJobsMax];  // its report from the start directory
  std::size_t taken = 0;      // archives taken from the search
  std::size_t told = 0;       // archives whose turn has ended
  bool search_ended = false;
  dos::Error search_error = dos::kOk;  // the search's failure, told when its turn comes
  bool memory_first = false;  // the settings ask for the memory check on the first scan
  bool hold = false;          // nothing new starts (an archive extracted again alone, a stop)
  std::size_t live = kNone;   // the job whose tool's output is shown as it comes
  std::uint16_t status = 0;   // the exit status word of the tool told last
};
Jobs g;
char g_chunk[4096];  // output on its way to the console, or dropped

// The held directories of job k: its own and its work directory.
int job_dir(std::size_t k) { return int(1 + 2 * k); }
int work_dir_of(std::size_t k) { return int(2 + 2 * k); }

std::size_t slot_of(std::size_t archive) { return archive % run.jobs; }

void clear(Job& j) {
  j.stage = Stage::kFree;
  j.archive_gone = false;
  j.take_error = j.fault = dos::kOk;
  j.archiver = j.scanner = ToolEnd{};
  j.crowded = j.retried = j.memory = j.dropping = j.archiver_told = false;
  j.fill = j.archiver_bytes = 0;
}

// ---------------------------------------------------------------- what the jobs' ends mean

Report extraction_report(const Job& j) { return archiver_outcome(j.archiver.status); }

// The extraction (or its absence) ends the run in the archive's turn.
bool extraction_halts(const Job& j) {
  if (j.take_error != dos::kOk || j.fault != dos::kOk || j.archiver.launch != dos::kOk) return true;
  if (j.archive_gone) return false;
  Report r = extraction_report(j);
  return r != Report::kCount && report_ends_run(r);
}

// Disk full or no memory while other tools ran beside it: extracted again
// alone in its turn, with an outcome not known before.
bool retry_pending(const Job& j) {
  if (j.take_error != dos::kOk || j.fault != dos::kOk || j.archiver.launch != dos::kOk || j.archive_gone)
    return false;
  Report r = extraction_report(j);
  return r != Report::kCount && report_ends_run(r) && j.crowded && !j.retried;
}

bool extraction_known(const Job& j) { return j.stage >= Stage::kExtracted && !retry_pending(j); }

// A later volume of a multi-volume archive: nothing is scanned for it
// ahead. Its turn either ends at once (its first volume is in the run) or
// extracts and scans its whole set from the first volume.
bool later_volume(const Job& j) {
  return j.stage >= Stage::kExtracted && j.take_error == dos::kOk && j.fault == dos::kOk &&
         j.archiver.launch == dos::kOk && !j.archive_gone && j.archiver.status == kLaterVolumeStatus;
}

bool goes_to_scan(const Job& j) {
  if (j.archive_gone || extraction_halts(j) || later_volume(j)) return false;
  Report r = extraction_report(j);
  return r == Report::kCount || report_lets_scan(r);
}

bool halts(const Job& j) {
  if (j.fault != dos::kOk) return true;
  if (j.stage >= Stage::kExtracted && extraction_halts(j)) return true;
  return j.stage == Stage::kScanned && j.scanner.launch != dos::kOk;
}

// The first archive in hand or ahead whose outcome ends the run; kNone.
std::size_t barrier() {
  for (std::size_t i = g.told; i < g.taken; ++i)
    if (halts(g.job[slot_of(i)])) return i;
  return kNone;
}

// Whether archive i may be scanned now, and with which option text: every
// earlier archive's extraction outcome is known, and the memory option
// text goes to the first archive of the run that is scanned.
bool scan_may_start(std::size_t i, bool& memory) {
  const Job& j = g.job[slot_of(i)];
  if (j.stage != Stage::kExtracted || !extraction_known(j) || !goes_to_scan(j)) return false;
  memory = g.memory_first && !run.scanned_once;
  for (std::size_t m = g.told; m < i; ++m) {
    const Job& before = g.job[slot_of(m)];
    if (!extraction_known(before)) return false;
    if (goes_to_scan(before))
      memory = false;
    else if (memory && later_volume(before))
      return false;  // its turn may scan its set first, with the memory option text
  }
  return true;
}

// ---------------------------------------------------------------- starting tools

bool any_busy() {
  for (std::size_t k = 0; k < run.jobs; ++k)
    if (dos::slot_busy(k)) return true;
  return false;
}

// A tool has started: the extractions under way have others beside them.
void note_crowding() {
  for (std::size_t k = 0; k < run.jobs; ++k)
    if (g.job[k].stage == Stage::kExtracting) g.job[k].crowded = true;
}

void start_extraction(std::size_t k) {
  Job& j = g.job[k];
  j.stage = Stage::kExtracted;
  if (j.take_error != dos::kOk || j.archive_gone) return;
  j.fault = dos::open_slot_terminal(k);
  if (j.fault != dos::kOk) return;
  Text<270> archive_path = run.archive_dir;
  archive_path.append(j.archive_name);
  const char* words[] = {"E", "-y", archive_path.c_str(), g.target[k].c_str()};
  bool beside = any_busy();
  j.archiver.launch = dos::start_in_slot(k, run.archiver, ini.archiver_path.c_str(), words, 4,
                                         dos::kStartDirectory);
  if (j.archiver.launch != dos::kOk) return;
  note_crowding();
  j.crowded = beside;
  j.stage = Stage::kExtracting;
}

void start_scan(std::size_t k, bool memory) {
  Job& j = g.job[k];
  j.stage = Stage::kScanned;
  // The report an earlier scan in this job's directory left goes first, so
  // that a report found there after the scan is this scan's.
  j.fault = dos::empty_held_directory(job_dir(k));
  if (j.fault != dos::kOk) return;
  j.fault = dos::open_slot_terminal(k);
  if (j.fault != dos::kOk) return;
  ScannerWords command;
  scanner_words(Text<64>(memory ? scan_options::kMemory : scan_options::kNoMemory), command);
  j.scanner.launch = dos::start_in_slot(k, run.scanner, ini.scanner_path.c_str(), command.words,
                                        command.count, work_dir_of(k));
  if (j.scanner.launch != dos::kOk) return;
  note_crowding();
  j.memory = memory;
  j.stage = Stage::kScanning;
}

bool tool_runs(const Job& j) { return j.stage == Stage::kExtracting || j.stage == Stage::kScanning; }

// ---------------------------------------------------------------- the jobs' work

// Reads what the job's tool wrote: shown at once when it is the tool in
// hand, dropped when it is being stopped, else kept while there is room.
void read_output(std::size_t k) {
  Job& j = g.job[k];
  if (g.live == k && j.fill > 0) {
    check(dos::console_pass(j.caught, j.fill), "show_tool_output");
    j.fill = 0;
  }
  for (;;) {
    bool passing = g.live == k || j.dropping;
    char* into = passing ? g_chunk : j.caught + j.fill;
    std::size_t room = passing ? sizeof g_chunk : kCaught - j.fill;
    if (room == 0) return;
    std::size_t got = 0;
    dos::Error e = dos::read_slot(k, into, room, got);
    if (e == dos::kBadHandle) return;  // its terminal is closed: all is read
    if (e != dos::kOk) {
      j.fault = e;
      return;
    }
    if (got == 0) return;
    if (g.live == k)
      check(dos::console_pass(g_chunk, got), "show_tool_output");
    else if (!j.dropping)
      j.fill += got;
  }
}

// A tool that is done: its end is noted and its job goes on.
void collect(std::size_t k) {
  Job& j = g.job[k];
  std::uint16_t word = 0;
  dos::Error end_error = dos::kOk;
  if (!dos::slot_done(k, word, end_error)) return;
  ToolEnd& end = j.stage == Stage::kExtracting ? j.archiver : j.scanner;
  end.launch = end_error;
  end.status = word;
  if (j.stage == Stage::kExtracting) {
    j.archiver_bytes = j.fill;
    j.stage = Stage::kExtracted;
  } else {
    j.stage = Stage::kScanned;
  }
}

// One round of the jobs' work without waiting: output read, ends
// collected, and whatever may start started, in the order of the archives.
void pump() {
  for (std::size_t k = 0; k < run.jobs; ++k) {
    if (!tool_runs(g.job[k])) continue;
    read_output(k);
    collect(k);
  }
  if (g.hold) return;
  std::size_t stop = barrier();
  for (std::size_t i = g.told; i < g.taken && (stop == kNone || i <= stop); ++i) {
    std::size_t k = slot_of(i);
    Job& j = g.job[k];
    bool memory = false;
    if (j.stage == Stage::kWaiting)
      start_extraction(k);
    else if (scan_may_start(i, memory))
      start_scan(k, memory);
  }
}

// The slots worth waiting for: tools whose output can be read now.
std::uint64_t reading() {
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < run.jobs; ++k) {
    const Job& j = g.job[k];
    if (tool_runs(j) && (g.live == k || j.dropping || j.fill < kCaught)) mask |= std::uint64_t(1) << k;
  }
  return mask;
}

void wait_for_jobs(bool end_signal_wakes) {
  check(dos::wait_for_slots(reading(), -1, end_signal_wakes), "wait_jobs");
}

// Stops job k's tool, if one runs, and waits until it is done; what it
// wrote is dropped.
void stop_job(std::size_t k) {
  Job& j = g.job[k];
  if (!tool_runs(j)) return;
  bool held = g.hold;
  g.hold = true;
  dos::stop_slot(k);
  j.dropping = true;
  while (tool_runs(j)) {
    pump();
    if (tool_runs(j)) wait_for_jobs(false);
  }
  j.dropping = false;
  j.fill = j.archiver_bytes = 0;
  g.hold = held;
}

// Shows the first `n` caught bytes of the job in hand.
void show(Job& j, std::size_t n) {
  if (n == 0) return;
  check(dos::console_pass(j.caught, n), "show_tool_output");
  std::memmove(j.caught, j.caught + n, j.fill - n);
  j.fill -= n;
}

// Waits until the job in hand has reached `stage`, its tool's output shown
// as it comes; an end signal ends the wait at once (the run then stops).
void wait_in_turn(std::size_t k, Stage stage) {
  Job& j = g.job[k];
  // Only the tool waited for is shown as it comes (a scan started ahead
  // waits while the extraction's turn is told).
  g.live = tool_runs(j) && j.stage < stage ? k : kNone;
  for (;;) {
    pump();
    if (j.stage >= stage || dos::end_signal() != 0) break;
    wait_for_jobs(true);
  }
  g.live = kNone;
}

// The archive in hand, extracted again with nothing beside it: the other
// jobs are stopped and their work directories emptied (they start again
// afterwards), and so is what the first extraction left.
void extract_alone(std::size_t k) {
  Job& j = g.job[k];
  g.hold = true;
  for (std::size_t i = g.told + 1; i < g.taken; ++i) {
    std::size_t m = slot_of(i);
    Job& other = g.job[m];
    stop_job(m);
    if (other.stage > Stage::kWaiting) check(dos::empty_held_directory(work_dir_of(m)), "empty_work_dir");
    if (other.take_error == dos::kOk) {
      bool gone = other.archive_gone;
      other.stage = Stage::kWaiting;
      other.fault = dos::kOk;
      other.archiver = other.scanner = ToolEnd{};
      other.crowded = other.retried = other.memory = false;
      other.fill = other.archiver_bytes = 0;
      other.archive_gone = gone;
    }
  }
  check(dos::empty_held_directory(work_dir_of(k)), "empty_work_dir");
  j.archiver = ToolEnd{};
  j.fill = j.archiver_bytes = 0;
  j.retried = true;
  start_extraction(k);
  wait_in_turn(k, Stage::kExtracted);
  g.hold = false;
}

// Takes the archives ahead into the free jobs, in order, as far as nothing
// ends the run before them.
void fill_jobs() {
  while (!g.search_ended && g.taken - g.told < run.jobs && barrier() == kNone) {
    if (g.taken > 0) {
      dos::Error e = dos::find_next(run.archive_search);
      if (e != dos::kOk) {
        g.search_ended = true;
        if (e != dos::kNoMoreFiles) g.search_error = e;
        return;
      }
    }
    std::size_t k = slot_of(g.taken);
    Job& j = g.job[k];
    clear(j);
    j.take_error = take_found_archive(j.current_archive, j.archive_name, j.archive_gone, g.target[k].size());
    j.archive = g.taken++;
    j.stage = Stage::kWaiting;
  }
}

bool parse_jobs(const Text<255>& value, unsigned& n) {
  Text<255> word = value;
  word.upper_case();
  if (word == "AUTO") {
    n = 0;
    return true;
  }
  n = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + unsigned(c - '0');
    if (n > 1000) n = 1000;  // beyond the cap, however long
  }
  return true;
}

// Makes a job's directory, or its work directory; one that cannot be made
// is told as the work directory of one job is, and the jobs' directories
// made before it (empty still) are removed again.
void make_dir(int which, const char* path, int parent) {
  dos::Error e = dos::make_held_directory(which, path, parent);
  if (e == dos::kOk) return;
  explain_set_up_failure(SetUpStep::kWorkDir, e, path);
  for (int made = which - 1; made >= 1; --made) (void)dos::remove_held_directory(made);
  check(e, "make_work_dir");
}

}  // namespace

void read_jobs_setting() {
  Text<255> value;
  dos::environment(kVariable, value);
  if (value.empty()) return;
  unsigned n = 0;
  if (!parse_jobs(value, n)) {
    Text<512> line = "TELMOX: TELMOX_JOBS is \"";
    line.append(value);
    line.append("\": give the number of archives to verify side by side (1 to ");
    append_decimal(line, kJobsMax);
    line.append("), or 0 or auto for one per processor\n");
    (void)dos::error_write(line);
    dos::terminate(kBadSettingExit);
  }
  if (n == 0) n = dos::processor_count();
  run.jobs = std::uint8_t(n < kJobsMax ? n : kJobsMax);
}

void make_job_dirs() {
  for (std::size_t k = 0; k < run.jobs; ++k) {
    Text<12> name = kJobDirHead;
    append_decimal(name, k + 1, 2);
    make_dir(job_dir(k), name.c_str(), dos::kStartDirectory);
    g.target[k] = name;
    g.target[k].append('\\');
    g.target[k].append(run.work_dir);
    make_dir(work_dir_of(k), g.target[k].c_str(), job_dir(k));
    g.report[k] = name;
    g.report[k].append('\\');
    g.report[k].append(kReportName);
  }
  g.memory_first = run.scan_options == scan_options::kMemory;
  check(dos::start_side_by_side(), "make_work_dir");
}

void remove_job_dirs() {
  for (std::size_t k = 0; k < run.jobs; ++k) {
    check(dos::remove_held_directory(work_dir_of(k)), "remove_work_dir");
    // What SCAN.EXE wrote beside the work directory: the job's report.
    check(dos::empty_held_directory(job_dir(k)), "remove_work_dir");
    check(dos::remove_held_directory(job_dir(k)), "remove_work_dir");
  }
}

void discard_job_dirs() {
  g.hold = true;
  for (std::size_t k = 0; k < run.jobs; ++k)
    if (tool_runs(g.job[k])) {
      dos::stop_slot(k);
      g.job[k].dropping = true;
    }
  for (std::size_t k = 0; k < run.jobs; ++k) stop_job(k);
  if (run.in_work_dir) leave_work_dir();
  for (std::size_t k = 0; k < run.jobs; ++k) check(dos::empty_held_directory(work_dir_of(k)), "empty_work_dir");
  remove_job_dirs();
}

void take_job_archive() {
  // The first archive is the one the search stands on.
  if (g.taken == 0) fill_jobs();
  std::size_t k = slot_of(g.told);
  Job& j = g.job[k];
  check(j.take_error, "archive_search");
  run.current_archive = j.current_archive;
  run.archive_name = j.archive_name;
  run.archive_gone = j.archive_gone;
  run.work_held = work_dir_of(k);
  run.report_path = g.report[k].c_str();
  pump();
}

bool next_job_archive() {
  std::size_t k = slot_of(g.told);
  // A tool the turn did not wait for (none, as a rule) goes with it.
  stop_job(k);
  clear(g.job[k]);
  ++g.told;
  fill_jobs();
  pump();
  if (g.told < g.taken) return true;
  check(g.search_error, "archive_search");
  return false;
}

dos::Error job_tool(Tool which) {
  std::size_t k = slot_of(g.told);
  Job& j = g.job[k];
  if (which == Tool::kArchiver) {
    // A second extraction in the same turn: a later volume's set, from the
    // first volume that run.archive_name names now.
    if (j.archiver_told) {
      j.archive_name = run.archive_name;
      j.archiver = ToolEnd{};
      j.crowded = j.retried = j.archiver_told = false;
      j.fill = j.archiver_bytes = 0;
      j.stage = Stage::kWaiting;
    }
    // Its turn has come, whatever stands before it.
    if (j.stage == Stage::kWaiting) start_extraction(k);
    wait_in_turn(k, Stage::kExtracted);
    if (dos::end_signal() != 0) return dos::kOk;
    check(j.fault, "run_archiver");
    // Extracted again alone, what the first extraction wrote and was not
    // shown yet is dropped: the one alone is the archive's.
    if (retry_pending(j)) {
      extract_alone(k);
      if (dos::end_signal() != 0) return dos::kOk;
      check(j.fault, "run_archiver");
    }
    show(j, j.archiver_bytes);
    j.archiver_bytes = 0;
    j.archiver_told = true;
    g.status = j.archiver.status;
    return j.archiver.launch;
  }
  // A scan started ahead with another option text than its turn gives
  // (none, as a rule) is made again.
  bool memory = run.scan_options == scan_options::kMemory;
  if ((j.stage == Stage::kScanning || j.stage == Stage::kScanned) && j.memory != memory) {
    stop_job(k);
    j.stage = Stage::kExtracted;
    j.scanner = ToolEnd{};
    j.fill = 0;
  }
  if (j.stage == Stage::kExtracted) start_scan(k, memory);
  wait_in_turn(k, Stage::kScanned);
  if (dos::end_signal() != 0) return dos::kOk;
  check(j.fault, "run_scanner");
  show(j, j.fill);
  g.status = j.scanner.status;
  return j.scanner.launch;
}

std::uint16_t tool_exit_status() {
  if (run.jobs <= 1) return dos::exit_status();
  std::uint16_t word = g.status;
  g.status = 0;
  return word;
}
