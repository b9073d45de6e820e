/*
 * Checks two parts of directory handling against the host's own conventions: the rule that turns
 * mode bits into the read-only attribute, and the reader that hands out a directory's names one at
 * a time. The reader works on a descriptor and a buffer that the test supplies, and the test
 * closes the descriptor itself.
 */
#include "platform/internal/dir_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/temp_tree.h"

namespace {

TEST(ReadOnlyRule, OwnerWriteBitOfEveryKindButLinks) {
  struct Case {
    mode_t mode;
    bool read_only;
  } cases[] = {
      {S_IFREG | 0644, false}, {S_IFREG | 0444, true},  {S_IFREG | 0200, false},
      {S_IFREG | 0466, true},  // others may write: still read-only for DOS
      {S_IFDIR | 0555, true},  {S_IFDIR | 0755, false}, {S_IFIFO | 0444, true},
      {S_IFLNK | 0777, false}, {S_IFLNK | 0000, false},  // a link's own mode says nothing
  };
  for (const Case& c : cases) {
    struct stat st = {};
    st.st_mode = c.mode;
    EXPECT_EQ(dos::fs::read_only(st), c.read_only) << std::oct << c.mode;
  }
}

TEST(DirectoryReader, EveryNameOnceAcrossBlocksWithoutDots) {
  TempTree t;
  std::set<std::string> made;
  for (int i = 0; i < 300; ++i) {
    // Every third name starts with a dot, such as .entry-0: only the entries "." and ".." may be
    // left out.
    std::string name = (i % 3 == 0 ? "." : "") + std::string("entry-") + std::to_string(i);
    t.file(name);
    made.insert(name);
  }
  int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A buffer of a few entries, so that the names come in many reads.
  alignas(8) unsigned char buffer[512];
  dos::fs::DirectoryReader dir(fd, buffer, sizeof buffer);
  // A multiset, so that a name given twice makes the comparison fail.
  std::multiset<std::string> seen;
  const char* name = nullptr;
  for (;;) {
    ASSERT_EQ(dir.next(name), dos::kOk);
    // The end is success with a null name, not an error.
    if (name == nullptr) break;
    seen.insert(name);
  }
  close(fd);
  EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end()));
}

TEST(DirectoryReader, AReadThatFailsGivesItsError) {
  alignas(8) unsigned char buffer[512];
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // not a directory
  ASSERT_GE(fd, 0);
  // The constructor returns no error; the failure first shows in next().
  dos::fs::DirectoryReader dir(fd, buffer, sizeof buffer);
  const char* name = nullptr;
  EXPECT_EQ(dir.next(name), dos::kPathNotFound);  // ENOTDIR
  close(fd);
}

}  // namespace
