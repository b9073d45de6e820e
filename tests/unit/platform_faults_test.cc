// Failures of the host that the services must not turn into a plausible
// answer: a clock that cannot be read, a child whose end cannot be told, a
// new log whose mode cannot be set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/internal/host_calls.h"
#include "tests/support/harness.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

TEST(ClockFaults, AnUnreadableClockGivesTheFirstDosDay) {
  // Only the clock read fails; the calendar conversion works.
  hostcall::arm({1, EINVAL, false});
  Date date = get_date();
  bool fired = hostcall::fault_fired();
  hostcall::arm({});
  ASSERT_TRUE(fired);
  EXPECT_EQ(date.year, 1980);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
}

// A child run on the fault-injecting layer with each host call failing in
// turn, once or from then on: either the child's own status comes back, or
// the run fails; never a status that no child gave (a failed wait taken
// for exit code 0).
TEST(ChildFaults, NoExitStatusIsMadeUp) {
  harness::TempDir dir;
  // The shell by an upper-case name, which the layer reaches without
  // listing a large /usr/bin.
  ASSERT_EQ(symlink("/bin/sh", (dir / "SH").c_str()), 0);
  harness::Options o;
  o.argv = {harness::test_bin_dir() + "/dos_probe_faults", "run", "ignore", dir / "SH", "-c", "exit 3"};
  o.env = {{"DOS_FAULT_REPORT", dir / "report"}};
  ASSERT_EQ(harness::run(o).out, "launch=0 word=3");
  for (bool persistent : {false, true}) {
    for (int n = 1;; ++n) {
      harness::Options f = o;
      f.env.push_back({"DOS_FAULT", std::to_string(n) + (persistent ? ":5:p" : ":5")});  // EIO
      harness::write_file(dir / "report", "");
      harness::Result r = harness::run(f);
      if (harness::read_file(dir / "report").find("fired=1") == std::string::npos) break;
      // Standard output carries the probe's line (and the console, when the
      // terminal could not be opened).
      int launch = -1, word = -1;
      ASSERT_EQ(std::sscanf(r.out.c_str(), "launch=%d word=%d", &launch, &word), 2) << r.out;
      EXPECT_TRUE(launch == 0 ? word == 3 : word == 0) << "call " << n << ": " << r.out;
      ASSERT_LT(n, 1000);
    }
  }
}

// A child whose end cannot be followed is stopped before the launch
// returns: the caller then clears up its work directory, which a child
// still running would go on writing into.
TEST(ChildFaults, AChildWhoseEndCannotBeFollowedIsStopped) {
  harness::TempDir dir;
  ASSERT_EQ(symlink("/bin/sh", (dir / "SH").c_str()), 0);
  std::string late = dir / "LATE";
  harness::Options o;
  o.argv = {harness::test_bin_dir() + "/dos_probe_faults", "run", "ignore", dir / "SH", "-c",
            "sleep 0.3; echo late > " + late};
  // The first wait fails; the probe stays on after the launch.
  o.env = {{"DOS_FAULT", "1:5:waitpid"}, {"DOS_PROBE_LINGER_MS", "1500"}};
  harness::Result r = harness::run(o);
  int launch = -1, word = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "launch=%d word=%d", &launch, &word), 2) << r.out;
  EXPECT_EQ(launch, int(kHardwareFailure));
  EXPECT_EQ(word, 0);
  EXPECT_FALSE(harness::exists(late)) << "the child went on after its launch returned";
}

// A new log that cannot be given its mode fails to open and goes again,
// by its name or as a link's target: no log of a narrower mode stays for
// later runs to append to.
TEST(LogFaults, ANewLogWhoseModeCannotBeSetIsNotLeft) {
  TempTree t;
  t.dir("var");
  ASSERT_EQ(symlink("var/LINKED.LOG", t.path("LINKED.LOG").c_str()), 0);
  t.enter();
  const struct {
    const char* name;
    const char* made;
    Error error;
  } cases[] = {{"NEW.LOG", "NEW.LOG", kHardwareFailure}, {"LINKED.LOG", "var/LINKED.LOG", kFileNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostcall::arm({1, EIO, false, false, "fchmod"});
    TextFile f;
    Error e = open_append_locked(f, c.name);
    bool fired = hostcall::fault_fired();
    hostcall::arm({});
    ASSERT_TRUE(fired);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(f.mode, FileMode::kClosed);
    EXPECT_FALSE(t.exists(c.made));
  }
}

}  // namespace
