// Runs that stop early: findings are in the log before anything can stop
// the run; SIGTERM and SIGHUP end the running tool, clean up and end TELMOX
// by the signal; a TELMOX killed outright takes its tools with it; a run
// that waits for another run's log says so.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

const std::string kNotCompleted = "Abnormal termination of SCAN.EXE  Verification not completed";

// An infected file that ARJ.EXE leaves read-only: the emptying fails on it
// after the scan, and by then the findings are in the log.
TEST(TelmoxFindingsFirst, ReadOnlyInfectedFileStopsTheEmptyingAfterTheCopy) {
  World w;
  w.archive("RO.ARJ");
  w.archive("ZZZ.ARJ");
  w.arj({"file=@/EVIL.COM:x chmod=@/EVIL.COM:444"});
  const std::string findings = lines({"EVIL.COM  infected by Test-Virus"});
  w.scan({act("report", report_file(findings)) + " exit=1"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at empty_work_dir.\r\n");
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("RO.ARJ") +
                                extracted("RO.ARJ") + kCrLf + findings)
      << harness::escape(w.log());
  EXPECT_EQ(w.arj_calls().size(), 1u);
}

bool gone_within(const std::string& program, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (!harness::program_running(program)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !harness::program_running(program);
}

struct SignalCase {
  const char* what;
  int sig;
  std::vector<std::string> arj, scan;
  const char* pause;
  const char* marker;    // on the console when the signal is sent
  std::string log_tail;  // after the first archive's heading
};

TEST(TelmoxEndSignal, TermAndHangupEndTheToolCleanUpAndEndByTheSignal) {
  const std::string findings = lines({"GAME.TXT  infected"});
  const std::string busy_arj = "file=@/GAME.TXT:x say=TOOL-BUSY sleep=20000";
  const std::string busy_scan = act("report", report_file(findings)) + " say=TOOL-BUSY sleep=20000 exit=1";
  const SignalCase cases[] = {
      {"SIGTERM during the extraction", SIGTERM, {busy_arj}, {"exit=0"}, "0", "TOOL-BUSY", ""},
      {"SIGHUP during the extraction", SIGHUP, {busy_arj}, {"exit=0"}, "0", "TOOL-BUSY", ""},
      {"SIGTERM during the scan", SIGTERM, {"file=@/GAME.TXT:x"}, {busy_scan}, "0", "TOOL-BUSY",
       extracted("GAME.ARJ") + failure_block(kNotCompleted)},
      {"SIGHUP during the scan", SIGHUP, {"file=@/GAME.TXT:x"}, {busy_scan}, "0", "TOOL-BUSY",
       extracted("GAME.ARJ") + failure_block(kNotCompleted)},
      // The pause after the viruses-found screen comes before the report
      // copy; the copy is made before the run ends.
      {"SIGTERM in the pause after viruses found", SIGTERM, {"file=@/GAME.TXT:x"},
       {act("report", report_file(findings)) + " exit=1"}, "9", "in the directory ",
       extracted("GAME.ARJ") + kCrLf + findings},
      {"SIGHUP in the pause after a failed extraction", SIGHUP, {"exit=3"}, {"exit=0"}, "9",
       "error happens BEFORE", failure_block("Some files in the archive GAME.ARJ failed ARJ's CRC test")},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("GAME.ARJ");
    w.archive("MORE.ARJ");
    w.settings("MEMCHECK:NO", c.pause);
    w.arj(c.arj);
    w.scan(c.scan);
    harness::Session s(w.options({"*.ARJ"}));
    ASSERT_TRUE(s.wait_for(c.marker));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(s.pid(), c.sig), 0);
    harness::Result r = s.finish(10000);
    EXPECT_EQ(r.signal, c.sig) << "exit code " << r.exit_code << " " << harness::escape(r.out);
    EXPECT_LT(r.seconds, 10) << "the tool was not ended";
    EXPECT_EQ(w.arj_calls().size(), 1u);
    EXPECT_FALSE(harness::exists(w.work_dir()));
    EXPECT_FALSE(harness::exists(w.start + "/report.vir"));
    // The log is closed without its end block.
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") + c.log_tail)
        << harness::escape(w.log());
    EXPECT_TRUE(gone_within(w.archiver(), 2000) && gone_within(w.scanner(), 2000));
  }
}

// Killed outright, TELMOX cannot pass anything on: the tool that runs is
// ended by the host all the same. (Without a terminal: the end of a
// terminal's session would send its own hangup.)
TEST(TelmoxEndSignal, ToolsDieWithAKilledTelmox) {
  for (bool archiver : {true, false}) {
    SCOPED_TRACE(archiver ? "ARJ.EXE" : "SCAN.EXE");
    World w;
    w.archive("GAME.ARJ");
    const std::string busy = "say=TOOL-BUSY sleep=30000";
    w.arj({archiver ? busy : "file=@/GAME.TXT:x"});
    w.scan({archiver ? "exit=0" : busy});
    harness::Options o = w.options({"*.ARJ"});
    o.pty = false;
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("TOOL-BUSY"));
    const std::string tool = archiver ? w.archiver() : w.scanner();
    ASSERT_TRUE(harness::program_running(tool));
    ASSERT_EQ(kill(s.pid(), SIGKILL), 0);
    // Before the harness ends whatever is left of the run.
    EXPECT_TRUE(gone_within(tool, 5000)) << "the tool outlived TELMOX";
    harness::Result r = s.finish(10000);
    EXPECT_EQ(r.signal, SIGKILL);
  }
}

// Runs sharing a home directory: a run that has to wait for another run's
// log says so, once; an end signal ends the wait, and the run, at once.
TEST(TelmoxLogLock, ARunThatWaitsForTheLogSaysSo) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({"file=@/GAME.TXT:x say=FIRST-BUSY sleep=2000", "file=@/GAME.TXT:x"});
  harness::Session first(w.options({"*.ARJ"}));
  ASSERT_TRUE(first.wait_for("FIRST-BUSY"));
  const std::string waiting = "waiting for TELMOX.LOG, held by another run\r\n";
  std::vector<std::unique_ptr<harness::Session>> others;
  for (const char* dir : {"start2", "start3"}) {
    harness::Options o = w.options({"*.ARJ"});
    o.cwd = w.tmp / dir;
    make_dir(o.cwd);
    harness::write_file(o.cwd + "/GAME.ARJ", "ARJ data");
    others.push_back(std::make_unique<harness::Session>(o));
    ASSERT_TRUE(others.back()->wait_for(waiting));
  }
  ASSERT_EQ(kill(others[1]->pid(), SIGTERM), 0);
  harness::Result stopped = others[1]->finish(10000);
  EXPECT_EQ(stopped.signal, SIGTERM);
  EXPECT_TRUE(first.running()) << "the stopped run did not end while it waited";

  harness::Result r1 = first.finish(10000), r2 = others[0]->finish(10000);
  EXPECT_EQ(r1.exit_code, 0);
  EXPECT_EQ(r2.exit_code, 0);
  EXPECT_EQ(r1.console, kBanner + "FIRST-BUSY" + kNoVirusesScreen) << harness::escape(r1.console);
  EXPECT_EQ(r2.console, kBanner + waiting + kNoVirusesScreen) << harness::escape(r2.console);
  EXPECT_EQ(stopped.console, kBanner + waiting) << harness::escape(stopped.console);
  const std::string session = session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") +
                              extracted("GAME.ARJ") + kEndBlock;
  EXPECT_EQ(w.masked_log(), session + session);
  EXPECT_FALSE(harness::exists(w.tmp / ("start3/" + kWorkDir)));
}

}  // namespace
}  // namespace telmox_test
