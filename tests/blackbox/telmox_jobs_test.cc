// Archives side by side (TELMOX_JOBS): a run with eight jobs shows the
// screens, writes the log and the results file of a run with one job, byte
// for byte (times masked), whatever order the tools end in; an outcome
// that halts the run halts it as with one job; an end signal stops every
// tool and removes every job's directory; a bad setting is refused.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

const std::string kNotCompleted = "Abnormal termination of SCAN.EXE  Verification not completed";

std::string name_of(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "A%02d.ARJ", i);
  return name;
}
std::string file_of(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "F%02d.TXT", i);
  return name;
}
// A plan line for the calls given `key` (an archive, or a file in the
// current directory).
std::string keyed(const std::string& key, const std::string& actions) {
  return "?" + harness::fake_encode(key) + " " + actions;
}
// A pause of a few milliseconds that differs from archive to archive, so
// that the tools side by side end in another order than they started.
std::string nap(int i, int salt) { return "sleep=" + std::to_string((i * 37 + salt * 11) % 45); }

// The first volume, not among the archives of a run over *.ARJ, of a set
// whose later volume is.
const std::string kOutsideFirstVolume = "SET.A00";

// What each archive of the mixed collection does, by its number.
enum class Kind {
  kNotArj,
  kLaterVolume,         // a later volume of the archive after it
  kLaterVolumeOutside,  // a later volume of kOutsideFirstVolume
  kClean,
  kFindings,
  kDamaged,
  kAborted,
  kAbortedWithReasons,  // its report names the parts not examined
  kUnnamedCode,         // ARJ.EXE's code 7, and a scan that finds nothing
  kCrc
};
Kind kind_of(int i) {
  if (i == 0) return Kind::kNotArj;  // the first two are not scanned:
  if (i == 1) return Kind::kLaterVolume;  // the memory check goes to the third
  if (i == 10) return Kind::kLaterVolumeOutside;
  // Nine kinds over eight jobs: each job meets each kind after any other.
  const Kind cycle[] = {Kind::kCrc,         Kind::kClean,   Kind::kClean,
                        Kind::kFindings,    Kind::kDamaged, Kind::kAborted,
                        Kind::kUnnamedCode, Kind::kClean,   Kind::kAbortedWithReasons};
  return cycle[i % 9];
}

// A report of the fake scanner's whose set-up note (its sixth line) names
// the file it was written for, so that which report the note comes from
// shows.
std::string noted_report(int i, const std::string& body) {
  return lines({"SCAN header 1", "2", "3", "4", "5", "Note: the report of " + file_of(i), "7"}) + body;
}

// The fake tools' plans for `count` archives of the mixed collection: each
// tool says something on its console and takes its time.
void mixed_plans(const World& w, int count, const std::vector<std::string>& extra_arj = {}) {
  std::vector<std::string> arj = extra_arj, scan;
  for (int i = 0; i < count; ++i) {
    const std::string say = act("say", "ARJ " + name_of(i) + "\r\n");
    const std::string extract = put_file("@/" + file_of(i), "x") + " " + say + " " + nap(i, 1);
    const std::string scan_say = act("say", "SCAN " + file_of(i) + "\r\n") + " " + nap(i, 2);
    switch (kind_of(i)) {
      case Kind::kNotArj: arj.push_back(keyed(name_of(i), say + " exit=9")); break;
      case Kind::kLaterVolume:
        arj.push_back(keyed(name_of(i), put_file("@/FIRSTVOL.TXT", name_of(i + 1) + "\r\n") + " " + say + " exit=20"));
        break;
      case Kind::kLaterVolumeOutside:
        arj.push_back(
            keyed(name_of(i), put_file("@/FIRSTVOL.TXT", kOutsideFirstVolume + "\r\n") + " " + say + " exit=20"));
        break;
      case Kind::kDamaged: arj.push_back(keyed(name_of(i), say + " " + nap(i, 3) + " exit=2")); break;
      case Kind::kCrc: arj.push_back(keyed(name_of(i), "exit=3")); break;
      case Kind::kUnnamedCode: arj.push_back(keyed(name_of(i), extract + " exit=7")); break;
      default: arj.push_back(keyed(name_of(i), extract)); break;
    }
    switch (kind_of(i)) {
      case Kind::kFindings:
        scan.push_back(keyed(file_of(i), act("report", noted_report(i, lines({file_of(i) + "  infected by Test"}))) +
                                             " " + scan_say + " exit=1"));
        break;
      case Kind::kAborted: scan.push_back(keyed(file_of(i), scan_say + " exit=2")); break;
      case Kind::kAbortedWithReasons:
        scan.push_back(keyed(file_of(i),
                             act("report", noted_report(i, lines({file_of(i) + ": not examined: encrypted member"}))) +
                                 " " + scan_say + " exit=2"));
        break;
      default: scan.push_back(keyed(file_of(i), scan_say + " exit=0")); break;
    }
  }
  // The set of the later volume whose first volume is not in the run.
  arj.push_back(keyed(kOutsideFirstVolume, put_file("@/SET.TXT", "x") + " " +
                                               act("say", "ARJ " + kOutsideFirstVolume + "\r\n") + " sleep=20"));
  scan.push_back(keyed("SET.TXT", act("say", "SCAN SET.TXT\r\n") + " exit=0"));
  w.archive(kOutsideFirstVolume);
  w.arj(arj);
  w.scan(scan);
}

// The start time of each results line masked, in either form.
std::string mask_results(const std::string& results) {
  static const std::regex start("\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  static const std::regex json_start("\"run_start\":\"[^\"]*\"");
  return std::regex_replace(std::regex_replace(results, start, "\tSTART\n"), json_start, "\"run_start\":\"START\"");
}

// The entries of the start directory that are a job's directory.
std::vector<std::string> job_dirs(const std::vector<std::string>& entries) {
  std::vector<std::string> dirs;
  for (const std::string& e : entries)
    if (e.compare(0, 8, "TELMOX.J") == 0) dirs.push_back(e);
  return dirs;
}

struct Outcome {
  harness::Result result;
  std::string screen, log, results;
};

// One run over `spec` with TELMOX_JOBS=jobs ("" unset), its log and results
// file taken away afterwards, so that the next run in the world starts
// afresh.
Outcome run_with_jobs(const World& w, const std::string& jobs, bool pty = true,
                      const std::string& spec = "*.ARJ", const std::string& results_name = "results.tsv") {
  harness::Options o = w.options({spec});
  o.pty = pty;
  o.timeout_ms = 120000;
  const std::string results = w.tmp / results_name;
  o.env = {{"TELMOX_RESULTS", results}};
  if (!jobs.empty()) o.env.push_back({"TELMOX_JOBS", jobs});
  Outcome out;
  out.result = harness::run(o);
  out.screen = mask_free_memory(pty ? out.result.console : out.result.out);
  out.log = harness::exists(w.log_path()) ? w.masked_log() : "";
  out.results = harness::exists(results) ? mask_results(harness::read_file(results)) : "";
  harness::remove_tree(w.log_path());
  harness::remove_tree(results);
  return out;
}

// The calls of a fake tool that were given `archive`.
std::size_t calls_with(const std::vector<harness::FakeCall>& calls, const std::string& archive) {
  return std::count_if(calls.begin(), calls.end(), [&](const harness::FakeCall& c) {
    return std::find(c.args.begin(), c.args.end(), archive) != c.args.end();
  });
}

// The collection holds every outcome of one archive's turn: not ARJ, a
// CRC failure, clean, findings, damaged, an abnormal scan with and without
// the reasons copied from its report, ARJ.EXE's unnamed code 7 before a
// scan that finds nothing, and ARJ.EXE's code 20 for a later volume whose
// first volume is in the run (it reads in-set) and for one whose first
// volume is not (its set is extracted and scanned at its turn). The
// results file, in either form, and standard error (the scanner's note
// from the first report, the summary line) are those of one job too. A
// Report.vir of the user's in the start directory stays as it is: with
// one job it is set aside and put back, side by side it is not touched.
TEST(TelmoxJobs, EightJobsTellFiftyArchivesAsOneJobDoes) {
  const std::string users_report = "the user's own report";
  for (const std::string results : {"results.tsv", "results.jsonl"}) {
    SCOPED_TRACE(results);
    World w;
    w.settings("MEMCHECK:YES", "0");
    for (int i = 0; i < 50; ++i) w.archive(name_of(i));
    harness::write_file(w.start + "/Report.vir", users_report);
    mixed_plans(w, 50);
    Outcome one = run_with_jobs(w, "", true, "*.ARJ", results);
    ASSERT_EQ(one.result.exit_code, 0) << harness::escape(one.screen);
    EXPECT_EQ(harness::read_file(w.start + "/Report.vir"), users_report);
    std::vector<harness::FakeCall> scans_one = w.scan_calls();

    harness::install_fake_tool(w.tools, "ARJ.EXE");
    harness::install_fake_tool(w.tools, "SCAN.EXE");
    mixed_plans(w, 50);
    Outcome eight = run_with_jobs(w, "8", true, "*.ARJ", results);
    ASSERT_EQ(eight.result.exit_code, 0) << harness::escape(eight.screen);
    EXPECT_EQ(harness::escape(eight.screen), harness::escape(one.screen));
    EXPECT_EQ(harness::escape(eight.log), harness::escape(one.log));
    EXPECT_EQ(eight.results, one.results);
    EXPECT_EQ(eight.result.err, one.result.err);
    EXPECT_EQ(std::count(one.results.begin(), one.results.end(), '\n'), 50);
    EXPECT_NE(one.results.find(results == "results.tsv" ? "\tin-set\t" : "\"outcome\":\"in-set\""), std::string::npos);
    // The screens hold every tool's own output, each archive's in its turn.
    EXPECT_NE(one.screen.find("ARJ A02.ARJ\r\nSCAN F02.TXT\r\n"), std::string::npos);
    EXPECT_NE(one.screen.find("ARJ A10.ARJ\r\n"), std::string::npos);
    EXPECT_NE(one.screen.find("ARJ SET.A00\r\n"), std::string::npos);
    EXPECT_NE(one.screen.find("SCAN SET.TXT\r\n"), std::string::npos);
    EXPECT_NE(one.log.find(file_of(3) + "  infected by Test"), std::string::npos);
    EXPECT_NE(one.log.find(kNotCompleted + "\r\n\r\n" + file_of(8) + ": not examined: encrypted member"),
              std::string::npos);
    EXPECT_NE(one.log.find("(ARJ.EXE exit code 7)"), std::string::npos);
    EXPECT_NE(one.log.find("A later volume of A02.ARJ, which this run verifies"), std::string::npos);
    EXPECT_NE(one.log.find("A later volume of SET.A00, which is verified here"), std::string::npos);
    // The note of the first report a scan left, once.
    EXPECT_EQ(one.result.err.find("SCAN.EXE: the report of " + file_of(3) + "\n"), 0u) << one.result.err;
    EXPECT_NE(one.result.err.find("TELMOX: 49 archives verified: "), std::string::npos) << one.result.err;

    // Every archive extracted once (and the set from its first volume once
    // more), every one extracted whole scanned once, and the memory option
    // text with the first scan of the run (the third archive's) alone.
    std::vector<harness::FakeCall> arj = w.arj_calls(), scans = w.scan_calls();
    EXPECT_EQ(arj.size(), 51u);
    EXPECT_EQ(calls_with(arj, kOutsideFirstVolume), 1u);
    EXPECT_EQ(scans.size(), scans_one.size());
    for (const harness::FakeCall& c : scans) {
      bool memory = c.args.size() > 1 && c.args[1].find("/m/") != std::string::npos;
      bool third = std::find(c.entries.begin(), c.entries.end(), file_of(2)) != c.entries.end();
      EXPECT_EQ(memory, third) << harness::escape(c.cwd);
    }
    // Each job extracts into its own work directory, in its own directory,
    // with the start directory current; nothing of them is left.
    EXPECT_EQ(harness::read_file(w.start + "/Report.vir"), users_report);
    for (const harness::FakeCall& c : arj) {
      EXPECT_NE(std::find(c.entries.begin(), c.entries.end(), "Report.vir"), c.entries.end());
      ASSERT_EQ(c.args.size(), 4u);
      EXPECT_TRUE(std::regex_match(c.args[3], std::regex("TELMOX\\.J0[1-8]\\\\" + kWorkDir))) << c.args[3];
      EXPECT_EQ(c.cwd, w.start);
    }
    for (const harness::FakeCall& c : scans)
      EXPECT_TRUE(std::regex_match(c.cwd, std::regex(w.start + "/TELMOX\\.J0[1-8]/" + kWorkDir))) << c.cwd;
    EXPECT_EQ(job_dirs(harness::entries(w.start)), std::vector<std::string>{});
    EXPECT_FALSE(harness::exists(w.work_dir()));
  }
}

// A later volume whose first volume is not in the run, before the first
// scan: its set's scan, at its turn, gets the memory option text, as with
// one job; the archives after it are not scanned ahead with it meanwhile.
TEST(TelmoxJobs, ALaterVolumeBeforeTheFirstScanKeepsTheMemoryCheckForItsSet) {
  World w;
  w.settings("MEMCHECK:YES", "0");
  w.archive("A00.ARJ");
  w.archive(kOutsideFirstVolume);
  std::vector<std::string> arj = {
      keyed("A00.ARJ", put_file("@/FIRSTVOL.TXT", kOutsideFirstVolume + "\r\n") + " sleep=200 exit=20"),
      keyed(kOutsideFirstVolume, put_file("@/SET.TXT", "x"))};
  for (int i = 1; i < 6; ++i) {
    w.archive(name_of(i));
    arj.push_back(keyed(name_of(i), put_file("@/" + file_of(i), "x")));
  }
  Outcome runs[2];
  std::vector<harness::FakeCall> scans[2];
  for (int n = 0; n < 2; ++n) {
    harness::install_fake_tool(w.tools, "ARJ.EXE");
    harness::install_fake_tool(w.tools, "SCAN.EXE");
    w.arj(arj);
    w.scan({"exit=0"});
    runs[n] = run_with_jobs(w, n == 0 ? "" : "8");
    ASSERT_EQ(runs[n].result.exit_code, 0) << harness::escape(runs[n].screen);
    scans[n] = w.scan_calls();
  }
  EXPECT_EQ(harness::escape(runs[1].screen), harness::escape(runs[0].screen));
  EXPECT_EQ(harness::escape(runs[1].log), harness::escape(runs[0].log));
  EXPECT_EQ(runs[1].results, runs[0].results);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n == 0 ? "one job" : "eight jobs");
    ASSERT_EQ(scans[n].size(), 6u);
    for (const harness::FakeCall& c : scans[n]) {
      bool memory = c.args.size() > 1 && c.args[1].find("/m/") != std::string::npos;
      bool set = std::find(c.entries.begin(), c.entries.end(), "SET.TXT") != c.entries.end();
      EXPECT_EQ(memory, set) << harness::escape(c.cwd);
    }
  }
}

// A run that halts at the twentieth archive: the same log, results file
// and exit code as with one job, whatever the jobs had done with the
// archives after it, and no job's directory left after a halting report.
TEST(TelmoxJobs, AHaltAtTheTwentiethArchiveEndsAsWithOneJob) {
  struct Case {
    const char* what;
    std::vector<std::string> arj;  // lines before the collection's own
    bool scanner_missing;
    int exit_code;
    const char* out;  // standard output
  };
  const Case cases[] = {
      // The one before it takes its time, so that archive 20 is extracted
      // beside it; it is extracted again alone before the run stops.
      {"disk full",
       {keyed(name_of(18), "sleep=2000"), keyed(name_of(19), "exit=5"), keyed(name_of(19), "exit=5")}, false, 5,
       ""},
      {"too little memory", {keyed(name_of(19), "exit=8"), keyed(name_of(19), "exit=8")}, false, 8, ""},
      {"a read-only file left", {keyed(name_of(19), put_file("@/RO.TXT", "r") + " chmod=@/RO.TXT:444")},
       false, 5, "Runtime error 005 at empty_work_dir.\r\n"},
      // The first archive scanned (the third) halts the run.
      {"SCAN.EXE not found", {}, true, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (int i = 0; i < 50; ++i) w.archive(name_of(i));
    if (c.scanner_missing) w.settings_lines(w.tools + "/NOSCAN.EXE", w.archiver(), "MEMCHECK:NO", "0");
    Outcome runs[2];
    for (int n = 0; n < 2; ++n) {
      harness::install_fake_tool(w.tools, "ARJ.EXE");
      harness::install_fake_tool(w.tools, "SCAN.EXE");
      mixed_plans(w, 50, c.arj);
      runs[n] = run_with_jobs(w, n == 0 ? "1" : "8", false);
      EXPECT_EQ(runs[n].result.exit_code, c.exit_code) << harness::escape(runs[n].result.out);
      EXPECT_EQ(runs[n].result.out.substr(runs[n].result.out.size() - std::string(c.out).size()), c.out);
      if (n == 1 && c.exit_code == 5 && c.out[0] == '\0') {
        EXPECT_EQ(calls_with(w.arj_calls(), name_of(19)), 2u) << "archive 20 not extracted again";
      }
      if (c.out[0] == '\0') {
        EXPECT_EQ(job_dirs(harness::entries(w.start)), std::vector<std::string>{});
        EXPECT_FALSE(harness::exists(w.work_dir()));
      }
    }
    EXPECT_EQ(harness::escape(runs[1].log), harness::escape(runs[0].log));
    EXPECT_EQ(runs[1].results, runs[0].results);
    EXPECT_EQ(harness::escape(runs[1].screen), harness::escape(runs[0].screen));
    if (!c.scanner_missing) {
      EXPECT_NE(runs[0].log.find(heading(name_of(19))), std::string::npos);
    }
    EXPECT_EQ(runs[0].log.find(heading(name_of(20))), std::string::npos);
  }
}

// An archive that fills the disk only side by side: extracted again
// alone, it is verified, and the run goes on as with one job that never
// filled it.
TEST(TelmoxJobs, AnArchiveThatFillsTheDiskSideBySideIsExtractedAgainAlone) {
  World w;
  for (int i = 0; i < 30; ++i) w.archive(name_of(i));
  const std::string alone = put_file("@/" + file_of(19), "x") + " " + act("say", "ARJ alone\r\n");
  Outcome runs[2];
  for (int n = 0; n < 2; ++n) {
    harness::install_fake_tool(w.tools, "ARJ.EXE");
    harness::install_fake_tool(w.tools, "SCAN.EXE");
    // The one before it takes its time, so that archive 20 is extracted
    // beside it, and long before its turn: what that extraction says is not
    // the archive's, and is dropped.
    std::vector<std::string> first = {keyed(name_of(18), "sleep=2000")};
    if (n == 1) first.push_back(keyed(name_of(19), act("say", "ARJ side by side\r\n") + " exit=5"));
    first.push_back(keyed(name_of(19), alone));
    mixed_plans(w, 30, first);
    runs[n] = run_with_jobs(w, n == 0 ? "" : "8");
    EXPECT_EQ(runs[n].result.exit_code, 0) << harness::escape(runs[n].screen);
  }
  EXPECT_EQ(calls_with(w.arj_calls(), name_of(19)), 2u);
  EXPECT_EQ(harness::escape(runs[1].screen), harness::escape(runs[0].screen));
  EXPECT_EQ(harness::escape(runs[1].log), harness::escape(runs[0].log));
  EXPECT_EQ(runs[1].results, runs[0].results);
}

// SIGTERM, and a Ctrl-C (which side by side reaches TELMOX, not the tools),
// in the middle of a run with eight jobs: every tool ends, every job's
// directory is emptied and removed, and the log holds whole entries up to
// the archive in hand, as one job leaves it.
TEST(TelmoxJobs, AnEndSignalStopsEveryToolAndRemovesEveryJobsDirectory) {
  World w;
  for (int i = 0; i < 50; ++i) w.archive(name_of(i));
  mixed_plans(w, 50);
  Outcome whole = run_with_jobs(w, "");
  ASSERT_EQ(whole.result.exit_code, 0);
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "SIGTERM");
    harness::install_fake_tool(w.tools, "ARJ.EXE");
    harness::install_fake_tool(w.tools, "SCAN.EXE");
    // Every tool takes long enough to be found running.
    std::vector<std::string> slow = {keyed(name_of(12), "sleep=600 " + put_file("@/" + file_of(12), "x")),
                                     keyed(file_of(11), "sleep=600 exit=0")};
    mixed_plans(w, 50, slow);
    harness::Options o = w.options({"*.ARJ"});
    o.env = {{"TELMOX_JOBS", "8"}};
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("SCAN F07.TXT"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (interrupt)
      s.interrupt();
    else
      ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    harness::Result r = s.finish(20000);
    if (interrupt)
      EXPECT_EQ(r.exit_code, 255) << harness::escape(r.out);
    else
      EXPECT_EQ(r.signal, SIGTERM) << "exit code " << r.exit_code << " " << harness::escape(r.out);
    EXPECT_EQ(job_dirs(harness::entries(w.start)), std::vector<std::string>{});
    EXPECT_FALSE(harness::exists(w.work_dir()));
    EXPECT_FALSE(harness::program_running(w.archiver()) || harness::program_running(w.scanner()));
    // Whole entries up to the archive in hand: the log of the run without
    // a stop up to its heading, then its whole entry, or nothing, or its
    // extraction and the stamp of a scan stopped; and no end block.
    std::string log = w.masked_log();
    harness::remove_tree(w.log_path());
    std::size_t last = log.rfind(heading(""));
    ASSERT_NE(last, std::string::npos) << harness::escape(log);
    std::string name = log.substr(last + heading("").size(), 7);
    EXPECT_EQ(log.substr(0, last), whole.log.substr(0, last));
    std::size_t from = last + heading(name).size();
    std::string rest = log.substr(from);
    std::string entry = whole.log.substr(from, whole.log.find(heading(""), from) - from);
    EXPECT_TRUE(rest.empty() || rest == entry || rest == extracted(name) + failure_block(kNotCompleted))
        << harness::escape(log.substr(last));
  }
}

// How many processors this process may run on.
unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return unsigned(CPU_COUNT(&set));
}

// How many jobs: 0 and auto mean one per processor, a huge number the cap
// of 64, 1 the run one at a time with its one work directory.
TEST(TelmoxJobs, HowManyJobs) {
  struct Case {
    const char* value;
    unsigned jobs;  // 0: the work directory of one job, no job directories
  };
  unsigned cores = std::min(processors(), 64u);
  const Case cases[] = {{"1", 0}, {"", 0}, {"3", 3}, {"0", cores}, {"auto", cores}, {"AUTO", cores},
                        {"99999999999999999999999", 64}, {"0064", 64}, {"65", 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    World w;
    w.archive("A.ARJ");
    Outcome r = run_with_jobs(w, c.value, false);
    EXPECT_EQ(r.result.exit_code, 0) << harness::escape(r.result.out);
    std::vector<harness::FakeCall> calls = w.arj_calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> dirs = job_dirs(calls[0].entries);
    EXPECT_EQ(dirs.size(), std::size_t(c.jobs));
    if (c.jobs > 0) {
      EXPECT_EQ(dirs.front(), "TELMOX.J01");
      char last[32];
      std::snprintf(last, sizeof last, "TELMOX.J%02u", c.jobs);
      EXPECT_EQ(dirs.back(), last);
    } else {
      EXPECT_EQ(calls[0].args[3], kWorkDir);
    }
  }
}

// A TELMOX_JOBS that is not a number: its line on standard error, exit
// code 13, and no run (nothing in the log, no directory made).
TEST(TelmoxJobs, ABadSettingIsRefusedBeforeTheRun) {
  for (const char* value : {"many", "-2", "4x", " 4", "2.5"}) {
    SCOPED_TRACE(value);
    World w;
    w.archive("A.ARJ");
    Outcome r = run_with_jobs(w, value, false);
    EXPECT_EQ(r.result.exit_code, 13);
    EXPECT_EQ(r.result.err, std::string("TELMOX: TELMOX_JOBS is \"") + value +
                                "\": give the number of archives to verify side by side (1 to 64), "
                                "or 0 or auto for one per processor\n");
    EXPECT_EQ(r.result.out, kBanner);
    EXPECT_FALSE(harness::exists(w.log_path()));
    EXPECT_EQ(harness::entries(w.start), std::vector<std::string>{"A.ARJ"});
    EXPECT_TRUE(w.arj_calls().empty());
  }
}

}  // namespace
}  // namespace telmox_test
