// The configured pause, and Ctrl-C during a pause and during a child's run.

#include <chrono>
#include <thread>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

TEST(TelmoxPause, WaitsTheConfiguredSecondsOrNotAtAll) {
  struct Case {
    const char* pause_line;
    double min_seconds, max_seconds;
  };
  // Loose upper bounds: the suite runs in parallel; a wrong reading of "7 "
  // or "11" would wait 7 or 11 seconds.
  const Case cases[] = {{"2", 2.0, 6.0}, {"7 ", 0.0, 5.0}, {"11", 0.0, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_line);
    World w;
    w.archive("GAME.ARJ");
    w.settings("MEMCHECK:NO", c.pause_line);
    w.arj({"exit=1"});
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GE(r.seconds, c.min_seconds);
    EXPECT_LE(r.seconds, c.max_seconds);
  }
}

TEST(TelmoxInterrupt, CtrlCDuringAPauseEndsTheRunWith255) {
  World w;
  w.archive("GAME.ARJ");
  w.settings("MEMCHECK:NO", "10");
  w.arj({"exit=1"});
  harness::Session s(w.options({"*.ARJ"}));
  ASSERT_TRUE(s.wait_for("by a password \"File is password encrypted\".\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.interrupt();
  harness::Result r = s.finish(5000);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_LT(r.seconds, 8);
  // Nothing is cleaned up: no end block, the work directory stays.
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") +
                                failure_block("Could not find archive or archive is password protected"));
  EXPECT_TRUE(harness::exists(w.work_dir()));
}

TEST(TelmoxInterrupt, CtrlCDuringAChildEndsOnlyTheChild) {
  World w;
  w.archive("GAME.ARJ");
  w.archive("MORE.ARJ");
  w.arj({"file=@/GAME.TXT:x say=ARJ-RUNNING sleep=20000 exit=1", "file=@/MORE.TXT:y"});
  w.scan({"exit=0"});
  harness::Session s(w.options({"*.ARJ"}));
  ASSERT_TRUE(s.wait_for("ARJ-RUNNING"));
  s.interrupt();
  harness::Result r = s.finish(15000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(r.seconds, 15);
  // The archiver ended by Ctrl-C did not finish: its archive is failed and
  // not scanned, and the next archive is taken as usual.
  // "^C" is the terminal's own echo of the key.
  EXPECT_EQ(r.console, kBanner + "ARJ-RUNNING^C" + kArchiverFatalScreen + kCrLf + kNoVirusesScreen)
      << harness::escape(r.console);
  EXPECT_EQ(w.scan_calls().size(), 1u);
  EXPECT_EQ(w.masked_log(),
            session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") +
                failure_block("Fatal error. The archive GAME.ARJ is damaged or ARJ.EXE is corrupted") +
                kFailedResult + heading("MORE.ARJ") + extracted("MORE.ARJ") + kEndBlock);
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

}  // namespace
}  // namespace telmox_test
