// The end of a program (fatal I/O error, Ctrl-C), waiting, the clock, the
// memory figure and the fault hook of the host calls.
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/support/harness.h"

namespace {

// Path of a helper program in the test binary directory; the variant picks another build of it.
std::string probe(const char* variant = "dos_probe") {
  return harness::test_bin_dir() + "/" + variant;
}

TEST(FatalIoError, LineOnStandardOutputAndTheErrorAsExitCode) {
  const struct {
    const char* error;
    const char* place;
    const char* line;
  } cases[] = {
      {"5", "open_session_log", "Runtime error 005 at open_session_log.\r\n"},
      {"101", "write_log", "Runtime error 101 at write_log.\r\n"},
      {"152", "x", "Runtime error 152 at x.\r\n"},
  };
  // Standard output must get the same bytes whether or not the program runs on a terminal; the
  // console is compared only in the terminal run.
  for (bool pty : {true, false}) {
    for (const auto& c : cases) {
      harness::Options o;
      o.argv = {probe(), "fatal", c.error, c.place};
      o.pty = pty;
      harness::Result r = harness::run(o);
      EXPECT_EQ(r.exit_code, std::stoi(c.error));
      EXPECT_EQ(r.out, c.line);
      EXPECT_EQ(pty ? r.console : "", "") << "nothing on the console";
    }
  }
}

extern "C" void on_alarm(int) {}

// The alarm comes 50 ms into a 300 ms delay. A delay that gave up on the interrupted sleep would
// return after about 50 ms and miss the lower bound.
TEST(Delay, WaitsTheWholeTimeEvenWhenASignalComesIn) {
  struct sigaction sa = {};
  // Without a handler SIGALRM would end the test process; an empty one is enough to interrupt the
  // sleep.
  sa.sa_handler = on_alarm;  // no SA_RESTART: the sleep is interrupted
  sigaction(SIGALRM, &sa, nullptr);
  itimerval tv = {};
  tv.it_value.tv_usec = 50000;
  setitimer(ITIMER_REAL, &tv, nullptr);
  auto start = std::chrono::steady_clock::now();
  dos::delay(300);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  signal(SIGALRM, SIG_DFL);
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 800);
}

TEST(CtrlC, EndsTheProgramWith255OnlyInThatMode) {
  harness::Options o;
  // The wait is far longer than the 5000 given to finish, so an early end with 255 can only come
  // from the interrupt.
  o.argv = {probe(), "wait", "end", "20000"};
  harness::Session end(o);
  ASSERT_TRUE(end.wait_for("ready"));
  end.interrupt();
  harness::Result r = end.finish(5000);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_LT(r.seconds, 5);

  // Here the wait is short, because the probe has to run to its own end, print "done" and exit
  // with 0 despite the interrupt.
  o.argv = {probe(), "wait", "ignore", "500"};
  harness::Session ignore(o);
  ASSERT_TRUE(ignore.wait_for("ready"));
  ignore.interrupt();
  r = ignore.finish(5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.console.find("done"), std::string::npos);
}

// SIGQUIT ends a process by default, so exit code 0 shows that the probe outlived the signal and
// finished its wait.
TEST(BreakCheck, OffIgnoresCtrlBackslash) {
  harness::Options o;
  o.argv = {probe(), "wait", "end", "500"};  // the probe turns the check off
  o.pty = false;
  harness::Session s(o);
  ASSERT_TRUE(s.wait_for("ready"));
  ::kill(s.pid(), SIGQUIT);
  EXPECT_EQ(s.finish(5000).exit_code, 0);
}

TEST(Clock, LocalTimeAndDate) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  dos::Date d = dos::get_date();
  dos::Time t = dos::get_time();
  EXPECT_EQ(d.year, local.tm_year + 1900);
  EXPECT_EQ(d.month, local.tm_mon + 1);
  EXPECT_EQ(d.day, local.tm_mday);
  EXPECT_EQ(d.day_of_week, local.tm_wday);
  int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The host clock is read before the platform's, so the two may differ by a moment; 2 seconds are
  // allowed.
  EXPECT_LE(std::abs(seconds - expected), 2);
  EXPECT_LT(t.hundredths, 100);
}

TEST(FreeMemory, IsTheHostsAvailableMemory) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0, total = 0;
  // Each line is a key and a number, mostly followed by a unit that ignore drops with the line
  // end. "MemTotal: 1000 kB" gives 1000 * 1024 = 1024000 bytes, the unit free_memory is compared
  // in.
  while (meminfo >> key >> kb) {
    if (key == "MemTotal:") total = kb * 1024;
    meminfo.ignore(100, '\n');
  }
  std::uint64_t free = dos::free_memory();
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
}

// The fault-injecting build counts the host calls and fails the chosen one.
TEST(FaultHook, FailsTheChosenHostCallAndReportsIt) {
  harness::TempDir dir;
  harness::Options o;
  o.argv = {probe("dos_probe_faults"), "write", "414243"};
  o.env = {{"DOS_FAULT_REPORT", dir / "report"}};
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.out, "write=0 clear=0");
  std::string report = harness::read_file(dir / "report");
  unsigned long long calls = 0;
  int fired = -1;
  // Both fields must parse, since calls sets the range of the loop below.
  ASSERT_EQ(std::sscanf(report.c_str(), "calls=%llu fired=%d", &calls, &fired), 2) << report;
  EXPECT_EQ(fired, 0);

  // Failing each call in turn: every one is counted and fires, exactly one
  // of them is the console write, and it then reports a full disk.
  int write_failures = 0;
  // One run more than there are calls: with calls=5, runs 1 to 5 must report fired=1 and run 6,
  // which has no call left to fail, fired=0.
  for (unsigned long long n = 1; n <= calls + 1; ++n) {
    harness::Options f = o;
    f.env.push_back({"DOS_FAULT", std::to_string(n) + ":28"});  // ENOSPC
    // Emptied before each run, so that a report left by the previous one cannot satisfy the check.
    harness::write_file(dir / "report", "");
    r = harness::run(f);
    EXPECT_EQ(r.exit_code, 0) << n;
    if (r.out == "write=101 clear=0") ++write_failures;
    std::string expected = n <= calls ? "fired=1" : "fired=0";
    EXPECT_NE(harness::read_file(dir / "report").find(expected), std::string::npos) << n;
  }
  EXPECT_EQ(write_failures, 1);
}

}  // namespace
