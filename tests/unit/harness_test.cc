// The harness itself: runs under a pseudo-terminal and without one,
// timeouts, key typing, clean-up, and the fake tool's plan and record.
#include "tests/support/harness.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

// Arguments appended after the script reach sh as $0, $1 and so on, which a later test uses to
// pass paths without quoting them.
harness::Options shell(const std::string& script) {
  harness::Options o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

TEST(Harness, PtyRunSeparatesTerminalAndStandardOutput) {
  // The script exits with 7 only if its standard input is a terminal, so the exit code checks the
  // third stream. stty prints rows before columns, straight after the "b" because that printf ends
  // no line.
  harness::Result r = harness::run(
      shell("printf 'a\\nb' >/dev/tty; printf out; stty size >/dev/tty; [ -t 0 ] && exit 7"));
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.console, "a\nb25 80\n");  // no CR added: output post-processing is off
  EXPECT_EQ(r.out, "out");
}

TEST(Harness, PtyRunWithoutPipeShowsStandardOutputOnTheTerminal) {
  harness::Options o = shell("printf out; printf err >&2");
  o.stdout_to_pipe = false;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.console, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(Harness, NoPtyRunHasNoTerminalAndReadsTheGivenInput) {
  // Opening /dev/tty fails without a controlling terminal, which selects "none". The 2>/dev/null
  // stands first so that the shell's own message about the failed open is dropped too.
  harness::Options o = shell("cat; if true 2>/dev/null >/dev/tty; then echo tty; else echo none; fi");
  o.pty = false;
  o.stdin_data = "hello\n";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, "hello\nnone\n");
  EXPECT_EQ(r.out, r.console);
}

TEST(Harness, TimeoutKillsAndFails) {
  // Declared outside the macro so that the result can still be checked after the expected failure
  // has been caught.
  harness::Result r;
  EXPECT_NONFATAL_FAILURE(
      {
        harness::Options o = shell("printf started >/dev/tty; sleep 20");
        o.timeout_ms = 300;
        r = harness::run(o);
      },
      "timed out");
  EXPECT_EQ(r.signal, SIGKILL);
  // Far below the script's 20 seconds of sleep, so the run cannot have waited for the script to
  // end by itself.
  EXPECT_LT(r.seconds, 5);
}

TEST(Harness, RunsInTheGivenDirectoryWithTheGivenEnvironmentAndUser) {
  harness::TempDir dir;
  harness::Options o = shell("pwd; echo \"$PROBE\"; id -u");
  o.cwd = dir.path;
  o.env = {{"PROBE", "x y"}};
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.out, dir.path + "\nx y\n" + std::to_string(getuid()) + "\n");
  // The skip leaves the test here, after the checks that need no root have run.
  if (getuid() != 0) GTEST_SKIP() << "running a program as the user nobody needs root";
  // The last argument is the script, so this extends it. The second 65534 is then the whole group
  // list: no group of root's may remain.
  o.argv.back() += "; id -G";
  o.run_as = "nobody";
  r = harness::run(o);
  EXPECT_EQ(r.out, dir.path + "\nx y\n65534\n65534\n");
}

// A run as nobody finds the built programs even where bin_dir() is closed
// to others (a clone in /root).
TEST(Harness, RunsAsNobodyReachTheBuiltPrograms) {
  if (getuid() != 0) GTEST_SKIP() << "running a program as the user nobody needs root";
  std::string program = harness::bin_dir() + "/ARJ.EXE", database = harness::bin_dir() + "/signatures";
  harness::reachable_for_others(program);
  harness::reachable_for_others(database);
  harness::Options o = shell("test -x \"$1\" && test -d \"$2\" && echo reached");
  // "sh" fills $0, which makes the program $1 and the database $2. The strings are copied here, so
  // the calls above must come first.
  o.argv.insert(o.argv.end(), {"sh", program, database});
  o.run_as = "nobody";
  EXPECT_EQ(harness::run(o).out, "reached\n");
}

TEST(Harness, SessionTypesKeysAndInterrupts) {
  // Raw mode lets head take three bytes without a line end, and "ready" is printed only once it is
  // set. od shows the ESC byte as octal 033.
  harness::Options o = shell("stty raw -echo; printf ready; head -c 3 | od -An -c; stty sane");
  o.stdout_to_pipe = false;
  harness::Session s(o);
  ASSERT_TRUE(s.wait_for("ready"));
  s.send("\x1b[A");
  ASSERT_TRUE(s.wait_for("033   [   A"));
  EXPECT_EQ(s.finish(5000).exit_code, 0);

  harness::TempDir dir;
  harness::install_fake_tool(dir.path, "T", {"say=waiting sleep=20000"});
  harness::Options fake;
  fake.argv = {dir / "T"};
  harness::Session t(fake);
  ASSERT_TRUE(t.wait_for("waiting"));
  // Sent only after "waiting" has appeared, so the tool is known to be running when the interrupt
  // arrives.
  t.interrupt();
  harness::Result r = t.finish(5000);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.console, "waiting^C");  // the terminal echoes the interrupt
}

TEST(Harness, WaitForFailsWithTheScreen) {
  harness::Session s(shell("printf 'some\\033screen' >/dev/tty"));
  EXPECT_NONFATAL_FAILURE(s.wait_for("absent", 2000), "some\\x1bscreen");
}

TEST(Harness, TempDirRemovesReadOnlyTrees) {
  // Outlives the inner block, so the path can be checked after the destructor has run.
  std::string path;
  {
    harness::TempDir dir;
    path = dir.path;
    EXPECT_EQ(path.size(), 14u);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    harness::write_file(dir / "sub/f", "x", 0444);
    // The file has to be written before this. Without write permission on the directory, a user
    // other than root cannot unlink its entries until the mode is changed back.
    chmod((dir / "sub").c_str(), 0555);
    harness::copy_file(dir / "sub/f", dir / "g");
    struct stat st;
    ASSERT_EQ(stat((dir / "g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(harness::read_file(dir / "g"), "x");
  }
  EXPECT_FALSE(harness::exists(path));
}

TEST(FakeTool, FollowsItsPlanAndRecordsEachCall) {
  harness::TempDir dir;
  // One plan line serves one call, with %XX standing for a byte. In the first call "@" becomes its
  // last argument, W, so the file lands in W/X.TXT. The second writes "R%" to the file its
  // argument names.
  harness::install_fake_tool(dir.path, "ARJ.EXE",
                             {"say=hi%20there file=@\\X.TXT:a%3Ab%0D%0A mkdir=D exit=3",
                              "report=R%25 signal=11"});
  ASSERT_EQ(mkdir((dir / "W").c_str(), 0755), 0);
  harness::Options o;
  o.argv = {dir / "ARJ.EXE", "e", "-y", "a b", "W"};
  o.cwd = dir.path;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.console, "hi there");
  EXPECT_EQ(harness::read_file(dir / "W/X.TXT"), "a:b\r\n");
  EXPECT_TRUE(harness::exists(dir / "D"));

  o.argv = {dir / "ARJ.EXE", "..\\rep.vir"};
  o.cwd = dir / "W";
  r = harness::run(o);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(harness::read_file(dir / "rep.vir"), "R%");

  o.argv = {dir / "ARJ.EXE", "last"};
  r = harness::run(o);  // past the end of the plan: its last line again
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(harness::read_file(dir / "W/last"), "R%");

  std::vector<harness::FakeCall> calls = harness::fake_calls(dir.path, "ARJ.EXE");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].cwd, dir.path);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"e", "-y", "a b", "W"}));
  // D is not listed although this call makes it: the entries are taken before the plan's actions.
  EXPECT_EQ(calls[0].entries, (std::vector<std::string>{"ARJ.EXE", "ARJ.EXE.count",
                                                        "ARJ.EXE.plan", "W"}));
  EXPECT_EQ(calls[1].cwd, dir / "W");
  EXPECT_EQ(calls[1].entries, (std::vector<std::string>{"X.TXT"}));

  // A new plan replaces the old lines but keeps the record, so the next call is the fourth.
  harness::set_fake_plan(dir.path, "ARJ.EXE", {"exit=9"});
  EXPECT_EQ(harness::run(o).exit_code, 9);
  EXPECT_EQ(harness::fake_calls(dir.path, "ARJ.EXE").size(), 4u);
}

}  // namespace
