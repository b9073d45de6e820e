// Each host call of a file-system scenario failing in turn: every run ends
// with a DOS error number from the documented list (or success where the
// failed call was not needed), never a crash, and never a success that
// left the work half done.
#include <gtest/gtest.h>

#include <set>

#include "platform/dos.h"
#include "platform/internal/host_calls.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

#define STEP(call)                 \
  do {                             \
    if (Error e_ = (call)) return e_; \
  } while (0)

// Makes a work directory with files, reads and appends, searches it and
// empties and removes it.
Error scenario() {
  STEP(make_directory("WORK"));
  STEP(change_directory("work"));
  for (const char* name : {"a long name.txt", "B.TXT", "another long one.txt"}) {
    TextFile f;
    STEP(create(f, name));
    STEP(write(f, "x\r\ny\r\n\x1A", 7));
    STEP(close(f));
  }
  TextFile f;
  STEP(open_append(f, "b.txt"));
  STEP(write(f, "z\r\n", 3));
  STEP(close(f));
  STEP(open_read(f, "ALONGN~1.TXT"));
  Text<10> line;
  STEP(read_line(f, line));
  STEP(close(f));
  Text<255> cwd;
  STEP(current_directory(cwd));
  SearchRec rec;
  Error e = find_first("*.*", kAttrArchive, rec);
  for (; e == kOk; e = find_next(rec)) STEP(delete_file(rec.name));
  if (e != kNoMoreFiles) return e;
  STEP(change_directory(".."));
  return remove_directory("WORK");
}

TEST(FileFaults, EveryFailingCallEndsInADocumentedError) {
  const std::set<Error> documented = {kFileNotFound,    kPathNotFound,  kAccessDenied,
                                      kBadHandle,       kNotEnoughMemory, kDiskWriteError,
                                      kHardwareFailure, kNoMoreFiles,   kWriteProtected};
  int runs = 0;
  for (std::uint64_t n = 1;; ++n) {
    TempTree t;
    t.enter();
    hostcall::arm({n, EIO, false});
    Error e = scenario();
    bool fired = hostcall::fault_fired();
    hostcall::arm({});
    if (!fired) {
      EXPECT_EQ(e, kOk);
      EXPECT_FALSE(t.exists("WORK"));
      break;
    }
    ++runs;
    if (e == kOk) {
      // A call that was not needed failed: the work must still be complete.
      EXPECT_FALSE(t.exists("WORK")) << "call " << n;
    } else {
      EXPECT_TRUE(documented.count(e)) << "call " << n << " gave " << e;
    }
  }
  EXPECT_GT(runs, 20);
}

TEST(TextFile, CloseFailureIsReported) {
  TempTree t;
  TextFile f;
  ASSERT_EQ(create(f, t.path("f").c_str()), kOk);
  hostcall::arm({1, EIO, false});  // the next host call: close
  Error e = close(f);
  hostcall::arm({});
  EXPECT_EQ(e, kDiskWriteError);
  EXPECT_EQ(f.mode, FileMode::kClosed);
}

}  // namespace
