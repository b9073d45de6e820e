// Every outcome of ARJ.EXE and SCAN.EXE over one archive: the screen, the
// log, the exit code, and whether the scan ran.

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

constexpr char kArchive[] = "GAME.ARJ";

// To be called after the run. The report is looked for in the start directory because the scanner,
// working one level below, is told to write it to "..\report.vir".
void expect_clean_end(const World& w) {
  EXPECT_FALSE(harness::exists(w.work_dir())) << "work directory left behind";
  EXPECT_FALSE(harness::exists(w.start + "/report.vir"));
}

// ------------------------------------------------ archiver outcomes

struct ArchiverCase {
  const char* plan;
  std::string screen;  // after the banner
  // Also picks the branch of the expected log: empty means the extraction line, any other text
  // means a failure block.
  std::string reason;  // "" when nothing is stamped
  // The program's own exit code, not the archiver's. Together with a reason, 0 means that the run
  // goes on after the failure and any other value that it stops there.
  int exit_code;
  bool scanned;
};

std::vector<ArchiverCase> archiver_cases() {
  return {
      {"exit=1", kArchiveNotFoundScreen + kCrLf,
       "Could not find archive or archive is password protected", 0, false},
      {"exit=2", kArchiverFatalScreen + kCrLf,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted", 0, false},
      {"exit=3", kCrcScreen + kCrLf, "Some files in the archive GAME.ARJ failed ARJ's CRC test", 0,
       false},
      {"exit=6", kCannotOpenScreen + kCrLf, "The file GAME.ARJ is not manageable by ARJ.EXE", 0,
       false},
      {"exit=9", kNotArjScreen + kCrLf, "The file GAME.ARJ is not of the type ARJ", 0, false},
      {"exit=5", kDiskFullScreen, "Disk full or write-protected", 5, false},
      {"exit=8", kArchiverMemoryScreen,
       "ARJ.EXE has not enough free memory available to process the archive", 8, false},
      // A finished extraction: the scan follows (and finds nothing).
      {"exit=0", kNoVirusesScreen, "", 0, true},
      // A code that names no outcome: the scan follows, and when it finds
      // nothing the archive is damaged all the same (see also
      // UnnamedCodesAreNeverCalledClean).
      {"exit=4", kArchiverFatalScreen,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted (ARJ.EXE exit code 4)", 0, true},
      {"exit=10", kArchiverFatalScreen,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted (ARJ.EXE exit code 10)", 0, true},
      // Ended by a signal (Ctrl-C included): the extraction did not finish,
      // whatever the low byte (1, 2, 9) says, and nothing is scanned.
      {"signal=1", kArchiverFatalScreen + kCrLf,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted", 0, false},
      {"signal=2", kArchiverFatalScreen + kCrLf,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted", 0, false},
      {"signal=9", kArchiverFatalScreen + kCrLf,
       "Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted", 0, false},
  };
}

TEST(TelmoxArchiver, EachExitStatusGivesItsReport) {
  for (const ArchiverCase& c : archiver_cases()) {
    SCOPED_TRACE(c.plan);
    World w;
    w.archive(kArchive);
    w.arj({std::string("file=@/GAME.TXT:x ") + c.plan});
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(mask_free_memory(r.console), kBanner + c.screen) << harness::escape(r.console);

    // A scanned archive has its check mark before any stamp; one that was
    // not has the failed form after it.
    std::string log = session_header() + parameter_line("*.ARJ") + heading(kArchive);
    if (c.scanned) log += extracted(kArchive);
    if (!c.reason.empty()) log += failure_block(c.reason);
    if (!c.scanned && c.exit_code == 0) log += kFailedResult;
    log += kEndBlock;
    EXPECT_EQ(w.masked_log(), log) << harness::escape(w.log());

    EXPECT_EQ(w.scan_calls().size(), c.scanned ? 1u : 0u);
    ASSERT_EQ(w.arj_calls().size(), 1u);
    EXPECT_EQ(w.arj_calls()[0].cwd, w.start);
    EXPECT_EQ(w.arj_calls()[0].args, (std::vector<std::string>{"E", "-y", kArchive, kWorkDir}));
    expect_clean_end(w);
  }
}

// An ARJ.EXE exit code that names no outcome says the extraction may not be
// whole: the scan still runs and its findings are shown as ever, but a scan
// that finds nothing gives ERROR(2), naming the code, and never "clean".
TEST(TelmoxArchiver, UnnamedCodesAreNeverCalledClean) {
  const std::string findings = lines({"GAME.TXT  infected by Test-Virus"});
  struct ScanCase {
    std::string plan;
    bool viruses_screen;
    std::string screen;    // otherwise
    std::string log_tail;  // after the extraction result; "@" stands for the code
    std::string results;   // word and findings
  };
  const ScanCase scans[] = {
      {"exit=0", false, kArchiverFatalScreen,
       failure_block("Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted (ARJ.EXE exit code @)"),
       "failed\t0"},
      {act("report", report_file(findings)) + " exit=1", true, "", kCrLf + findings, "infected\t1"},
      {"exit=2", false, kScanAbortedScreen,
       failure_block("Abnormal termination of SCAN.EXE  Verification not completed"), "scan-aborted\t0"},
  };
  for (const char* code : {"4", "7", "12", "255"}) {
    for (const ScanCase& c : scans) {
      SCOPED_TRACE(std::string("ARJ.EXE exit code ") + code + ", SCAN.EXE " + c.plan);
      World w;
      w.archive(kArchive);
      w.arj({std::string("file=@/GAME.TXT:x exit=") + code});
      w.scan({c.plan});
      harness::Options o = w.options({"*.ARJ"});
      const std::string results = w.tmp / "results.tsv";
      o.env = {{"TELMOX_RESULTS", results}};
      harness::Result r = harness::run(o);
      EXPECT_EQ(r.exit_code, 0);
      std::string screen = c.viruses_screen ? viruses_found_screen(w.home_dos()) : c.screen;
      EXPECT_EQ(mask_free_memory(r.console), kBanner + screen) << harness::escape(r.console);
      std::string tail = std::regex_replace(c.log_tail, std::regex("@"), code);
      EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading(kArchive) +
                                    extracted(kArchive) + tail + kEndBlock)
          << harness::escape(w.log());
      // The line less its start time, "YYYY-MM-DDThh:mm:ss" and LF.
      std::string line = harness::read_file(results);
      ASSERT_GT(line.size(), 20u);
      EXPECT_EQ(line.substr(0, line.size() - 20), w.start + "/GAME.ARJ\t" + c.results + "\t")
          << harness::escape(line);
      EXPECT_EQ(w.scan_calls().size(), 1u);
      expect_clean_end(w);
    }
  }
}

// ------------------------------------------------ later volumes

std::string later_volume_screen(const std::string& volume, const std::string& first) {
  return lines({"", "", "   - " + volume + " is a later volume of a multi-volume archive.",
                "     It is verified with its first volume, " + first + ".", ""});
}

std::string set_from_first_volume_screen(const std::string& volume, const std::string& first) {
  return lines({"", "", "   - " + volume + " is a later volume of a multi-volume archive.",
                "     Its first volume, " + first + ", is verified with all its volumes.", ""});
}

// ARJ.EXE's code 20: the archive is a later volume of a multi-volume
// archive, whose first volume it names in the work directory. With that
// volume among the run's archives, the later volume's entry says so and
// reads "in-set", and nothing is scanned at its turn; without it, the whole
// archive is verified from the first volume at the later volume's turn,
// under the first volume's heading, and the later volume's line gets that
// verdict. A code 20 without a first volume's name, or with one that is no
// plain name, or one that the first volume gives again, is ERROR(2).
TEST(TelmoxArchiver, ALaterVolumeIsVerifiedWithItsSet) {
  const std::string names_first = put_file("@/FIRSTVOL.TXT", "SET.ARJ\r\n") + " exit=20";
  const std::string extracts = "file=@/GAME.TXT:x exit=0";
  const std::string in_set_note = kCrLf + "A later volume of SET.ARJ, which this run verifies with all its volumes";
  const std::string here_note = kCrLf + "A later volume of SET.ARJ, which is verified here with all its volumes";
  const std::string fatal_a01 = "Fatal error. The archive SET.A01 is damaged or ARJ.EXE is corrupted";
  struct Case {
    const char* what;
    const char* spec;
    std::vector<std::string> arj_plan;
    std::string screen;
    std::string log;  // the archives' entries
    std::vector<std::string> archives;  // as ARJ.EXE was given them
    std::size_t scans;
    std::string results;  // the words, in order
  } cases[] = {
      {"the first volume in the run", "*.*", {names_first, extracts},
       later_volume_screen("SET.A01", "SET.ARJ") + kCrLf + kNoVirusesScreen,
       heading("SET.A01") + in_set_note + kFailedResult + heading("SET.ARJ") + extracted("SET.ARJ"),
       {"SET.A01", "SET.ARJ"}, 1, "in-set clean "},
      {"the first volume not in the run", "SET.A01", {names_first, extracts},
       set_from_first_volume_screen("SET.A01", "SET.ARJ") + kNoVirusesScreen,
       heading("SET.A01") + here_note + heading("SET.ARJ") + extracted("SET.ARJ"), {"SET.A01", "SET.ARJ"}, 1,
       "clean "},
      {"no first volume named", "SET.A01", {"exit=20"}, kArchiverFatalScreen + kCrLf,
       heading("SET.A01") + failure_block(fatal_a01) + kFailedResult, {"SET.A01"}, 0, "failed "},
      {"a path named", "SET.A01", {put_file("@/FIRSTVOL.TXT", "..\\SET.ARJ\r\n") + " exit=20"},
       kArchiverFatalScreen + kCrLf, heading("SET.A01") + failure_block(fatal_a01) + kFailedResult, {"SET.A01"},
       0, "failed "},
      {"the first volume a later volume too", "SET.A01", {names_first},
       set_from_first_volume_screen("SET.A01", "SET.ARJ") + kArchiverFatalScreen + kCrLf,
       heading("SET.A01") + here_note + heading("SET.ARJ") +
           failure_block("Fatal error. The archive SET.ARJ is damaged or ARJ.EXE is corrupted") + kFailedResult,
       {"SET.A01", "SET.ARJ"}, 0, "failed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("SET.A01");
    w.archive("SET.ARJ");
    w.arj(c.arj_plan);
    harness::Options o = w.options({c.spec});
    o.env = {{"TELMOX_RESULTS", w.tmp / "results.tsv"}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, kBanner + c.screen) << harness::escape(r.console);
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line(c.spec) + c.log + kEndBlock)
        << harness::escape(w.log());
    std::vector<std::string> given;
    for (const harness::FakeCall& call : w.arj_calls()) {
      ASSERT_EQ(call.args.size(), 4u);
      EXPECT_EQ(call.args[3], kWorkDir);
      given.push_back(call.args[2]);
    }
    EXPECT_EQ(given, c.archives);
    EXPECT_EQ(w.scan_calls().size(), c.scans);
    std::string words, results = harness::read_file(w.tmp / "results.tsv");
    for (std::size_t at = 0; (at = results.find('\t', at)) != std::string::npos;) {
      std::size_t end = results.find('\t', at + 1);
      words += results.substr(at + 1, end - at - 1) + " ";
      at = results.find('\n', end);
    }
    EXPECT_EQ(words, c.results) << results;
    expect_clean_end(w);
  }
}

// ------------------------------------------------ scanner outcomes

struct ScannerCase {
  std::string plan;
  // The screen contains the home directory, known only once the case's own World exists, so the
  // table holds a flag and the loop builds the text.
  bool viruses_screen;   // the viruses-found screen (needs the home directory)
  std::string screen;    // otherwise: the screen after the banner
  // Empty after a scan without findings: the extraction line is then followed directly by the end
  // block.
  std::string log_tail;  // after the extraction result
};

TEST(TelmoxScanner, EachExitStatusGivesItsReport) {
  // Only these lines are expected in the log, after one line end; what report_file puts around
  // them must not be copied.
  const std::string findings = lines({"GAME.TXT  infected by Test-Virus"});
  std::vector<ScannerCase> cases = {
      {"exit=0", false, kNoVirusesScreen, ""},
      {act("report", report_file(findings)) + " exit=1", true, "", kCrLf + findings},
      {"exit=2", false, kScanAbortedScreen,
       failure_block("Abnormal termination of SCAN.EXE  Verification not completed")},
  };
  // Every other status means the scan did not complete: an exit code
  // without a meaning, or a scanner ended by a signal (whatever its number:
  // SIGHUP 1 and SIGINT 2 look like the codes 1 and 2 in the low byte).
  for (const char* plan : {"exit=3", "exit=255", "signal=1", "signal=2", "signal=9", "signal=11",
                           "signal=15"}) {
    // With these seven the table has ten rows, and only exit=1 leads to the viruses screen. The
    // program's exit code stays 0 in all ten, so callers cannot tell an infected or unfinished
    // scan by it.
    cases.push_back({plan, false, kScanAbortedScreen,
                     failure_block("Abnormal termination of SCAN.EXE  Verification not completed")});
  }
  for (const ScannerCase& c : cases) {
    SCOPED_TRACE(c.plan);
    World w;
    w.archive(kArchive);
    w.arj({"file=@/GAME.TXT:x"});
    w.scan({c.plan});
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0);
    std::string screen = c.viruses_screen ? viruses_found_screen(w.home_dos()) : c.screen;
    EXPECT_EQ(mask_free_memory(r.console), kBanner + screen) << harness::escape(r.console);
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading(kArchive) +
                                  extracted(kArchive) + c.log_tail + kEndBlock)
        << harness::escape(w.log());
    auto calls = w.scan_calls();
    ASSERT_EQ(calls.size(), 1u);
    // Unlike the archiver, the scanner runs inside the work directory. That is why it is given "."
    // to scan, and why its report path climbs one level.
    EXPECT_EQ(calls[0].cwd, w.work_dir());
    // The options form one single argument with no blanks between them; the report's path is an
    // argument of its own.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{".", "/a/nobreak/nomem/nopause/noexpire/report", "..\\report.vir"}));
    EXPECT_EQ(calls[0].entries, std::vector<std::string>{"GAME.TXT"});
    expect_clean_end(w);
  }
}

// ------------------------------------------------ tools that cannot be started

struct LaunchCase {
  const char* what;
  // Also decides how far the run gets: with a broken scanner the archiver has already done its
  // work on the first archive.
  bool archiver;  // which tool's setting is broken
  // Kind 0 alone counts as "not found" with exit code 10; kinds 1 to 3 share the bad-path screen
  // and exit code 11.
  int kind;       // 0 missing file, 1 missing directory, 2 not executable, 3 not a program
};

TEST(TelmoxLaunch, ToolsThatCannotBeStartedStopTheRun) {
  const LaunchCase cases[] = {
      {"ARJ.EXE missing", true, 0},         {"ARJ.EXE directory missing", true, 1},
      {"ARJ.EXE not executable", true, 2},  {"ARJ.EXE not a program", true, 3},
      {"SCAN.EXE missing", false, 0},       {"SCAN.EXE directory missing", false, 1},
      {"SCAN.EXE not executable", false, 2}, {"SCAN.EXE not a program", false, 3},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive(kArchive);
    // A second match shows that the run really stops: going on would add another heading to the
    // log and, with a broken scanner, a second archiver call.
    w.archive("MORE.ARJ");
    w.arj({"file=@/GAME.TXT:x"});
    std::string broken;
    switch (c.kind) {
      case 0: broken = w.tools + "/NONE.EXE"; break;
      case 1: broken = w.tools + "/NODIR/TOOL.EXE"; break;
      // The content would run as a script; only the execute permission is missing. Linux refuses
      // such a file even to root.
      case 2:
        broken = w.tools + "/PLAIN.EXE";
        harness::write_file(broken, "#!/bin/sh\nexit 0\n", 0644);
        break;
      // The reverse of kind 2: executable, but with neither a program header nor a "#!" line. The
      // kernel rejects it, whereas a launch that falls back to the shell would try it as a script.
      case 3:
        broken = w.tools + "/TEXT.EXE";
        harness::write_file(broken, "this is no program\n", 0755);
        break;
    }
    if (c.archiver) {
      // The settings lines come in the order scanner, archiver, memory check, number; the broken
      // path takes one tool's place and the other tool stays intact.
      w.settings_lines(w.scanner(), broken, "MEMCHECK:NO", "0");
    } else {
      w.settings_lines(broken, w.archiver(), "MEMCHECK:NO", "0");
    }
    const std::string tool = c.archiver ? "ARJ.EXE" : "SCAN.EXE";
    // The name carries its own blanks, and the text that follows starts with one more, so the log
    // reads " ARJ.EXE  not found." with two blanks before "not".
    const std::string item = " " + tool + " ";
    bool not_found = c.kind == 0;
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, not_found ? 10 : 11);
    EXPECT_EQ(r.console, kBanner + (not_found ? not_found_screen(tool) : bad_path_screen(tool)))
        << harness::escape(r.console);
    std::string reason = not_found ? item + " not found. Check TELMOX.INI for incorrect entries"
                                   : "The access path to " + item + " is not valid. Verify TELMOX.INI";
    // The first archive found is GAME.ARJ; the run stops with it.
    std::string log = session_header() + parameter_line("*.ARJ") + heading(kArchive);
    // A scanner that cannot start is noticed only after the extraction, so that result is already
    // in the log ahead of the failure block.
    if (!c.archiver) log += extracted(kArchive);
    log += failure_block(reason) + kEndBlock;
    EXPECT_EQ(w.masked_log(), log) << harness::escape(w.log());
    EXPECT_EQ(w.arj_calls().size(), c.archiver ? 0u : 1u);
    EXPECT_TRUE(w.scan_calls().empty());
    expect_clean_end(w);
  }
}

// Started by a parent that ignores SIGCHLD (which the child inherits), the
// tools' exit codes must still be read: an infected archive is never called
// clean because the scanner's status got lost.
TEST(TelmoxLaunch, ParentIgnoringChildSignalsChangesNothing) {
  // On POSIX systems, ignoring SIGCHLD lets finished children vanish without a status to wait for,
  // so a later wait fails instead of returning the scanner's 1.
  World w;
  w.archive(kArchive);
  w.arj({"file=@/GAME.TXT:x"});
  w.scan({act("report", report_file("GAME.TXT infected\r\n")) + " exit=1"});
  harness::Options o = w.options({"*.ARJ"});
  // The helper becomes the started program and receives the real one with its pattern as
  // arguments; the other run options stay as World set them.
  o.argv = {harness::test_bin_dir() + "/ignore_sigchld", w.program, "*.ARJ"};
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, kBanner + viruses_found_screen(w.home_dos())) << harness::escape(r.console);
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading(kArchive) +
                                extracted(kArchive) + kCrLf + "GAME.TXT infected\r\n" + kEndBlock);
}

// ------------------------------------------------ the command line and the settings

TEST(TelmoxCommandLine, NoArgumentAndUsageLeaveNoTrace) {
  struct Case {
    std::vector<std::string> args;
    std::string screen;
    int exit_code;
  };
  // An empty argument counts as none. "/?" asks for usage only when it is the whole argument:
  // "/?x" is taken as a file specification in SpecificationForms.
  const Case cases[] = {{{}, kNoFileGivenScreen, 4},
                        {{""}, kNoFileGivenScreen, 4},
                        {{"/?"}, kUsageScreen, 0},
                        {{"--help"}, kUsageScreen, 0},
                        {{"-h"}, kUsageScreen, 0}};
  for (const Case& c : cases) {
    World w;
    w.archive(kArchive);
    w.settings("MEMCHECK:NO", "5");  // the usage screen never waits
    harness::Result r = w.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.console, kBanner + c.screen) << harness::escape(r.console);
    EXPECT_EQ(r.err, "");
    // The limit lies below the 5 set as the waiting time, so a run that did wait would fail here.
    EXPECT_LT(r.seconds, 3);
    // These arguments are dealt with before the log is opened; a specification that merely matches
    // nothing does leave a log.
    EXPECT_FALSE(harness::exists(w.log_path()));
    EXPECT_FALSE(harness::exists(w.work_dir()));
    EXPECT_TRUE(w.arj_calls().empty());
  }
}

TEST(TelmoxCommandLine, NothingMatchesTheSpecification) {
  struct Case {
    std::string arg;
    std::string spec;    // as the log and the screen name it
    // True where the specification is itself a tool's file name: the reason then has the same
    // wording as for a tool missing from its configured path, although no tool was started.
    bool tool_ending;    // the reason sends the user to TELMOX.INI
  };
  // A specification without an extension gets ".ARJ" even when its name part is empty, so "C:\"
  // becomes "C:\.ARJ". One that has an extension is logged as typed.
  const Case cases[] = {
      {"*.ARJ", "*.ARJ", false},
      {"NOSUCH", "NOSUCH.ARJ", false},
      {"C:\\", "C:\\.ARJ", false},
      {"NODIR\\*.ARJ", "NODIR\\*.ARJ", false},
      {"D:*.ARJ", "D:*.ARJ", false},
      {"ARJ.EXE", "ARJ.EXE", true},
      {"SCAN.EXE", "SCAN.EXE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    World w;
    // Only a directory and a hidden file match "*.ARJ".
    make_dir(w.start + "/SUB.ARJ");
    harness::write_file(w.start + "/.HIDDEN.ARJ", "x");
    harness::Result r = w.run({c.arg});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(r.console, kBanner + not_found_screen(c.spec)) << harness::escape(r.console);
    std::string reason = " " + c.spec + " " +
                         (c.tool_ending ? " not found. Check TELMOX.INI for incorrect entries"
                                        : " not found. Check the typing or the path specified");
    EXPECT_EQ(w.masked_log(),
              session_header() + parameter_line(c.spec) + failure_block(reason) + kEndBlock)
        << harness::escape(w.log());
    EXPECT_TRUE(w.arj_calls().empty());
    expect_clean_end(w);
  }
}

TEST(TelmoxCommandLine, SpecificationForms) {
  struct Case {
    std::vector<std::string> args;
    std::string archive_dir;  // relative to the start directory, as created
    std::string file;         // host name of the archive
    std::string spec;         // the parameter line's text
    // Compared exactly as written here. Rows that leave it empty also leave the name empty and end
    // before the comparison.
    std::string arj_arg;      // what the archiver is given ("" = dir + DOS name)
    // Empty marks a row where nothing is found: exit code 10 and no heading are expected.
    std::string name;         // DOS name in the heading
  };
  const Case cases[] = {
      {{"ARCH\\DATA"}, "ARCH", "DATA.ARJ", "ARCH\\DATA.ARJ", "ARCH\\DATA.ARJ", "DATA.ARJ"},
      {{"ABCDEFGHIJ"}, "", "ABCDEFGH.ARJ", "ABCDEFGH.ARJ", "ABCDEFGH.ARJ", "ABCDEFGH.ARJ"},
      // A name ending in a dot has an extension part: no ".ARJ" is added.
      {{"DATA."}, "", "DATA.ARJ", "DATA.", "", ""},
      {{"GAME.ARJ", "OTHER.ARJ"}, "", "GAME.ARJ", "GAME.ARJ", "GAME.ARJ", "GAME.ARJ"},
      {{"in/*.arj"}, "in", "game.arj", "in/*.arj", "in/GAME.ARJ", "GAME.ARJ"},
      {{"/?x"}, "", "", "/?x.ARJ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    World w;
    if (!c.archive_dir.empty()) make_dir(w.start + "/" + c.archive_dir);
    if (!c.file.empty()) {
      std::string dir = c.archive_dir.empty() ? w.start : w.start + "/" + c.archive_dir;
      harness::write_file(dir + "/" + c.file, "ARJ");
    }
    // Present in every row, so a program that used the second argument or searched the wrong
    // directory would find it and make a call the checks below do not expect.
    w.archive("OTHER.ARJ");
    // Status 9 keeps the case short: nothing is scanned, the run still ends with 0, and the
    // failure text repeats the archive's DOS name.
    w.arj({"exit=9"});
    harness::Result r = w.run(c.args);
    if (c.name.empty()) {
      EXPECT_EQ(r.exit_code, 10);
      EXPECT_EQ(w.masked_log(), session_header() + parameter_line(c.spec) +
                                    failure_block(" " + c.spec + "  not found. Check the typing or the path specified") +
                                    kEndBlock);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line(c.spec) + heading(c.name) +
                                  failure_block("The file " + c.name + " is not of the type ARJ") +
                                  kFailedResult + kEndBlock)
        << harness::escape(w.log());
    auto calls = w.arj_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"E", "-y", c.arj_arg, kWorkDir}));
  }
}

TEST(TelmoxCommandLine, AbsoluteHostAndDosPatterns) {
  World w;
  make_dir(w.tmp / "in");
  harness::write_file(w.tmp / "in/game.arj", "ARJ");
  harness::write_file(w.tmp / "in/read.arj", "ARJ", 0444);  // read-only archives count too
  Text<255> dos_in;
  ASSERT_EQ(dos::dos_path_of_host((w.tmp / "in").c_str(), dos_in), 0);
  const std::string patterns[] = {w.tmp / "in/*.arj", std::string(dos_in.c_str()) + "\\*.ARJ"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    // Both patterns share one World, so the tool is installed afresh and the log removed; each
    // pass expects exactly two calls of its own.
    harness::install_fake_tool(w.tools, "ARJ.EXE", {"exit=9"});
    harness::remove_tree(w.log_path());
    harness::Result r = w.run({pattern});
    EXPECT_EQ(r.exit_code, 0);
    // Cuts the five characters of "*.arj" or "*.ARJ" and keeps the separator before them, so each
    // pattern expects its own style of path in front of the DOS name.
    std::string dir = pattern.substr(0, pattern.size() - 5);
    auto calls = w.arj_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"E", "-y", dir + "GAME.ARJ", kWorkDir}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"E", "-y", dir + "READ.ARJ", kWorkDir}));
  }
}

TEST(TelmoxSettings, MissingSettingsFileStopsWithError12) {
  World w;
  w.archive(kArchive);
  harness::remove_tree(w.home + "/TELMOX.INI");
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.console, kBanner + no_settings_screen(w.home_dos())) << harness::escape(r.console);
  // The log is opened before the settings are read, so the failure can be recorded, but the run
  // stops before the parameter line is written.
  EXPECT_EQ(w.masked_log(),
            session_header() + failure_block("TELMOX.INI not found. TELMOX halted") + kEndBlock);
  EXPECT_FALSE(harness::exists(w.work_dir()));
  EXPECT_TRUE(w.arj_calls().empty());
}

}  // namespace
}  // namespace telmox_test
