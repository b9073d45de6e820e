// Appending to a file that several programs share: a missing file is made,
// an existing one is never emptied, a second holder waits for the first,
// and the Ctrl-Z cut is made under the lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "temp_tree.h"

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
