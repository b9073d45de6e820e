// Appending to a file that several programs share: a missing file is made,
// an existing one is never emptied, a second holder waits for the first,
// and the Ctrl-Z cut is made under the lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppendLocked, MakesAMissingFileAndCutsAtTheEndMark) {
  TempTree t;
  t.enter();
  TextFile f;
  ASSERT_EQ(open_append_locked(f, "NEW.LOG"), kOk);
  ASSERT_EQ(write(f, "one", 3), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_EQ(read_all(t.path("NEW.LOG")), "one");

  t.file("OLD.LOG", std::string("kept\x1A" "cut", 8));
  ASSERT_EQ(open_append_locked(f, "old.log"), kOk);
  ASSERT_EQ(write(f, "+", 1), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_EQ(read_all(t.path("OLD.LOG")), "kept+");
}

TEST(AppendLocked, ASecondHolderWaitsForTheFirst) {
  TempTree t;
  t.enter();
  t.file("SHARED.LOG", "\x1A");
  TextFile f;
  ASSERT_EQ(open_append_locked(f, "SHARED.LOG"), kOk);
  pid_t child = fork();
  if (child == 0) {
    ::close(f.handle);  // the parent's lock is the parent's alone
    // Waits until the parent closes, and only then looks for the Ctrl-Z:
    // it finds the one the parent wrote last.
    TextFile g;
    if (open_append_locked(g, "SHARED.LOG") != kOk || write(g, "second", 6) != kOk || close(g) != kOk)
      _exit(1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  usleep(200 * 1000);
  ASSERT_EQ(write(f, "first \x1A", 7), kOk);
  ASSERT_EQ(close(f), kOk);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_all(t.path("SHARED.LOG")), "first second");
}

}  // namespace

// A link whose target does not exist yet (a log laid out by a package):
// opening it for appending, or creating it, makes the target and writes
// there; the link stays. Never through a second link, never anywhere but
// the target's own directory.
TEST(AppendLocked, ThroughALinkToAMissingFileMakesTheTarget) {
  TempTree t;
  t.dir("var");
  t.dir("home");
  ASSERT_EQ(symlink(t.path("var/TELMOX.LOG").c_str(), t.path("home/TELMOX.LOG").c_str()), 0);
  ASSERT_EQ(symlink("../var/report.vir", t.path("home/REPORT.VIR").c_str()), 0);
  ASSERT_EQ(symlink("second", t.path("home/CHAIN.LOG").c_str()), 0);
  ASSERT_EQ(symlink("../var/chained", t.path("home/second").c_str()), 0);
  t.enter("home");
  TextFile f;
  ASSERT_EQ(open_append_locked(f, "TELMOX.LOG"), kOk);
  ASSERT_EQ(write(f, "one", 3), kOk);
  ASSERT_EQ(close(f), kOk);
  ASSERT_EQ(open_append_locked(f, "TELMOX.LOG"), kOk);  // the target there now: appended
  ASSERT_EQ(write(f, "+two", 4), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_EQ(read_all(t.path("var/TELMOX.LOG")), "one+two");

  ASSERT_EQ(create(f, "REPORT.VIR"), kOk);  // a relative link
  ASSERT_EQ(write(f, "report", 6), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_EQ(read_all(t.path("var/report.vir")), "report");

  EXPECT_EQ(open_append_locked(f, "CHAIN.LOG"), kFileNotFound);
  EXPECT_FALSE(t.exists("var/chained"));
  struct stat st;
  for (const char* link : {"home/TELMOX.LOG", "home/REPORT.VIR", "home/CHAIN.LOG"}) {
    ASSERT_EQ(lstat(t.path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
}

// A log made by the layer, by its name or as a link's missing target, may
// be appended by the owner's group whatever the umask; a report file made
// through a link follows the umask as any other file does; an existing
// log keeps its own mode.
TEST(AppendLocked, AMadeLogIsOpenToTheGroupWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t report;  // the mode create() gives
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    TempTree t;
    t.dir("var");
    t.dir("home");
    ASSERT_EQ(symlink("../var/TELMOX.LOG", t.path("home/TELMOX.LOG").c_str()), 0);
    ASSERT_EQ(symlink("../var/report.vir", t.path("home/REPORT.VIR").c_str()), 0);
    t.file("home/OLD.LOG", "old");
    ASSERT_EQ(chmod(t.path("home/OLD.LOG").c_str(), 0600), 0);
    t.enter("home");
    mode_t before = umask(c.umask);
    TextFile f;
    for (const char* name : {"NEW.LOG", "TELMOX.LOG", "OLD.LOG"}) {
      EXPECT_EQ(open_append_locked(f, name), kOk) << name;
      EXPECT_EQ(close(f), kOk) << name;
    }
    EXPECT_EQ(create(f, "REPORT.VIR"), kOk);
    EXPECT_EQ(close(f), kOk);
    umask(before);
    const struct {
      const char* path;
      mode_t mode;
    } made[] = {{"home/NEW.LOG", 0664}, {"var/TELMOX.LOG", 0664}, {"home/OLD.LOG", 0600},
                {"var/report.vir", c.report}};
    for (const auto& m : made) {
      struct stat st;
      ASSERT_EQ(stat(t.path(m.path).c_str(), &st), 0) << m.path;
      EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
    }
  }
}
