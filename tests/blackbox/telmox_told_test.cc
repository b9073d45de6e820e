// What TELMOX tells beside its screens, with the fake tools: the summary
// line at a run's end, the lines that explain the first fatal errors, the
// scanner's note said once per run, and --version.

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  EXPECT_NE(realpath(path.c_str(), buf), nullptr) << path;
  return buf;
}

std::string summary(const std::string& counts, const std::string& log) {
  return "TELMOX: " + counts + "; the log is " + log + "\n";
}

// A report with a note in its sixth line, as SCAN.EXE writes one.
std::string report_with_note(const std::string& note, const std::string& findings = "") {
  return lines({"SCAN header 1", "2", "3", "4", "5", note, ""}) + findings;
}

// ------------------------------------------------ the summary line

TEST(TelmoxSummary, CountsEachArchiveOnceAndNamesTheLogWhereItLies) {
  struct Case {
    const char* what;
    std::vector<std::string> archives;
    std::vector<std::string> arj, scan;  // the fakes' plans, a line a call
    bool log_linked;                     // TELMOX.LOG a link to a log elsewhere
    int exit_code;
    std::string counts;
  };
  const std::string infected = act("report", report_file("GAME.TXT infected\r\n")) + " exit=1";
  const Case cases[] = {
      {"a mixed run",
       {"ABORT.ARJ", "CLEAN.ARJ", "CRC.ARJ", "INFECT.ARJ", "NOTARJ.ARJ"},
       {"exit=0", "exit=0", "exit=3", "exit=0", "exit=9"},
       {"exit=2", "exit=0", infected},
       false,
       0,
       "5 archives verified: 1 clean, 1 infected, 1 not examined in full, 2 failed"},
      // The turn the full disk cut short is not examined in full; the
      // archive after it is not verified at all.
      {"stopped by a full disk",
       {"A.ARJ", "B.ARJ", "C.ARJ"},
       {"exit=0", "exit=5"},
       {"exit=0"},
       true,
       5,
       "2 archives verified: 1 clean, 0 infected, 1 not examined in full, 0 failed"},
      {"nothing matches", {}, {"exit=0"}, {"exit=0"}, false, 10,
       "0 archives verified: 0 clean, 0 infected, 0 not examined in full, 0 failed"},
      {"one archive", {"ONE.ARJ"}, {"exit=0"}, {"exit=0"}, false, 0,
       "1 archive verified: 1 clean, 0 infected, 0 not examined in full, 0 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const std::string& a : c.archives) w.archive(a);
    w.arj(c.arj);
    w.scan(c.scan);
    std::string log = w.log_path();
    if (c.log_linked) {
      make_dir(w.tmp / "var");
      log = w.tmp / "var/TELMOX.LOG";
      ASSERT_EQ(symlink(log.c_str(), w.log_path().c_str()), 0);
    }
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, c.exit_code) << harness::escape(r.console);
    EXPECT_EQ(r.err, summary(c.counts, real_path(log)));
    EXPECT_NE(harness::read_file(log).find("[End of report]"), std::string::npos);
  }
}

// ------------------------------------------------ the first fatal errors

// A directory that the run's user may not write: as root, the run is a
// plain user's; as a plain user, the directory is closed to writes.
void closed_to_writes(const std::string& dir, harness::Options& o) {
  if (geteuid() == 0)
    o.run_as = "nobody";
  else
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
}

TEST(TelmoxSetUpErrors, NameTheHostPathTheReasonAndWhatToDo) {
  struct Case {
    const char* what;
    int exit_code;
    const char* place;
    std::string err;  // the line, `HOME`, `START` and `TMP` standing for the world's paths
  };
  const Case cases[] = {
      {"work directory left behind", 5, "make_work_dir",
       "TELMOX: the work directory START/" + kWorkDir +
           " cannot be made: File exists. A run that was cut short left it behind: remove it (rm -r) "
           "once no other run works in this directory.\n"},
      // Side by side: the job's directory that is in the way; those made
      // before it are removed again.
      {"a job's directory left behind", 5, "make_work_dir",
       "TELMOX: the work directory START/TELMOX.J03"
       " cannot be made: File exists. A run that was cut short left it behind: remove it (rm -r) "
       "once no other run works in this directory.\n"},
      {"start directory not writable", 5, "make_work_dir",
       "TELMOX: the work directory START/" + kWorkDir +
           " cannot be made: Permission denied. telmox makes its work directory in the current "
           "directory: cd to a directory you may write and run telmox there (the specification may "
           "name archives anywhere).\n"},
      {"log missing, home not writable", 5, "open_session_log",
       "TELMOX: the log HOME/TELMOX.LOG cannot be opened: Permission denied. TELMOX makes it when it "
       "is missing: ask for write access to its directory, or have it made for you with write "
       "access.\n"},
      {"log read-only", 5, "open_session_log",
       "TELMOX: the log TMP/var/TELMOX.LOG cannot be opened: READ_ONLY. Ask for write "
       "access to it (TELMOX appends every run's session to it; for the package's log: sudo adduser "
       "USER telmox, then log in again), or run telmox as a user who may write it.\n"},
      {"results file in a missing directory", 3, "open_results",
       "TELMOX: the results file TMP/gone/results.tsv cannot be opened: No such file or directory. A "
       "directory on the way is missing: make it, or name another file in TELMOX_RESULTS.\n"},
      {"results file a directory", 5, "open_results",
       "TELMOX: the results file TMP cannot be opened: Is a directory. TELMOX_RESULTS must name a "
       "regular file that you may write (made when missing): name another, or ask for write access "
       "to it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("GAME.ARJ");
    harness::Options o = w.options({"*.ARJ"});
    const std::string what = c.what;
    if (what == "work directory left behind") make_dir(w.work_dir());
    if (what == "a job's directory left behind") {
      make_dir(w.start + "/TELMOX.J03");
      o.env = {{"TELMOX_JOBS", "4"}};
    }
    if (what == "start directory not writable") {
      // A log the run's user may append to, so that the run gets as far.
      harness::write_file(w.log_path(), "");
      ASSERT_EQ(chmod(w.log_path().c_str(), 0666), 0);
      closed_to_writes(w.start, o);
    }
    if (what == "log missing, home not writable") closed_to_writes(w.home, o);
    if (what == "log read-only") {
      // Through the link a package lays out: the line names the file itself.
      make_dir(w.tmp / "var");
      harness::write_file(w.tmp / "var/TELMOX.LOG", "older sessions", 0444);
      ASSERT_EQ(symlink((w.tmp / "var/TELMOX.LOG").c_str(), w.log_path().c_str()), 0);
    }
    if (what == "results file in a missing directory")
      o.env = {{"TELMOX_RESULTS", w.tmp / "gone/results.tsv"}};
    if (what == "results file a directory") o.env = {{"TELMOX_RESULTS", w.tmp.path}};
    harness::Result r = harness::run(o);
    std::string err = c.err;
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"HOME", w.home},
                                     {"START", w.start}, {"TMP", w.tmp.path}}) {
      std::size_t at = err.find(name);
      if (at != std::string::npos && (at == 0 || err[at - 1] == ' ')) err.replace(at, name.size(), real_path(path));
    }
    // Root may write any file, so the layer refuses a read-only one itself.
    if (std::size_t at = err.find("READ_ONLY"); at != std::string::npos)
      err.replace(at, 9, geteuid() == 0 ? "the file is read-only" : "Permission denied");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, std::string("Runtime error 00") + std::to_string(c.exit_code) + " at " + c.place + ".\r\n");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(w.arj_calls().empty());
    if (what == "a job's directory left behind") {
      EXPECT_EQ(harness::entries(w.start), (std::vector<std::string>{"GAME.ARJ", "TELMOX.J03"}));
    }
  }
}

// ------------------------------------------------ the scanner's note

TEST(TelmoxScannerNote, SaidOncePerRunFromTheFirstReportAScanLeft) {
  struct Case {
    const char* what;
    std::vector<std::string> scan;  // a line a call, three archives
    std::string said;               // before the summary line
  };
  const std::string noted = act("report", report_with_note("Note: only the test signatures are loaded"));
  const Case cases[] = {
      {"a note in every report", {noted}, "SCAN.EXE: only the test signatures are loaded\n"},
      // The first scan ended without a report: the next one's is read.
      {"the first scan left none", {"exit=3", noted}, "SCAN.EXE: only the test signatures are loaded\n"},
      // The note is the first report's to give: a later one's is not read.
      {"none in the first report", {act("report", report_with_note("")), noted}, ""},
      {"a sixth line that is no note", {act("report", report_with_note("Notes: x"))}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const char* a : {"A.ARJ", "B.ARJ", "C.ARJ"}) w.archive(a);
    w.scan(c.scan);
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(w.scan_calls().size(), 3u);
    std::size_t summary_at = r.err.find("TELMOX: 3 archives verified");
    ASSERT_NE(summary_at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, summary_at), c.said);
  }
}

// ------------------------------------------------ --version

TEST(TelmoxVersion, ToolsThatTellNothingOrAreMissingAreSaidSoAndTheLogIsLeftAlone) {
  struct Case {
    const char* what;
    bool settings;     // TELMOX.INI there
    bool scanner_there;
    std::string out;   // `HOME_DOS` standing for the home's DOS form, `TOOLS` for the
                       // tools' directory as TELMOX.INI names it
  };
  const Case cases[] = {
      {"silent tools", true, true,
       "TELMOX 2.21\nARJ.EXE: TOOLS/ARJ.EXE\n  told no version (exit code 3)\n"
       "SCAN.EXE: TOOLS/SCAN.EXE\n  told no version (exit code 0)\n"},
      {"scanner missing", true, false,
       "TELMOX 2.21\nARJ.EXE: TOOLS/ARJ.EXE\n  told no version (exit code 3)\n"
       "SCAN.EXE: TOOLS/SCAN.EXE\n  not found\n"},
      {"no settings", false, true,
       "TELMOX 2.21\nTELMOX.INI cannot be read in HOME_DOS (DOS error 2): the tools it names are not "
       "known\n"},
  };
  for (const std::string arg : {"--version", "-V"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(arg + " " + c.what);
      World w;
      w.archive("GAME.ARJ");
      w.arj({"exit=3"});
      if (!c.settings) {
        ASSERT_EQ(unlink((w.home + "/TELMOX.INI").c_str()), 0);
      }
      if (!c.scanner_there) {
        ASSERT_EQ(unlink(w.scanner().c_str()), 0);
      }
      std::string out = c.out;
      for (std::size_t at; (at = out.find("TOOLS/")) != std::string::npos;) out.replace(at, 5, w.tools);
      if (std::size_t at = out.find("HOME_DOS"); at != std::string::npos) out.replace(at, 8, w.home_dos());
      harness::Result r = w.run({arg});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.console, "");
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(harness::exists(w.log_path()));
      EXPECT_FALSE(harness::exists(w.work_dir()));
      for (const harness::FakeCall& call : w.arj_calls()) EXPECT_EQ(call.args, std::vector<std::string>{"--version"});
    }
  }
}

}  // namespace
}  // namespace telmox_test
