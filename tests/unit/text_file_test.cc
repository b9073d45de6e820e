/*
 * Tests the text file calls on real host files: reading by line and by character, open modes and
 * their errors, appending, locking, and writing to full or read-only disks. Most tests work in a
 * TempTree of their own. The two disk tests run in a child process through on_small_disk, where a
 * failed EXPECT would not reach the parent, so their bodies report by return code and stderr.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

// Every line of a file as read_line gives them with the width given, until
// at_eof says the data ended.
std::vector<std::string> lines_of(const std::string& content, std::size_t width) {
  TempTree t;
  t.file("f", content);
  TextFile f;
  EXPECT_EQ(open_read(f, t.path("f").c_str()), kOk);
  std::vector<std::string> lines;
  // The bound keeps a test from hanging if at_eof never reports the end; the surplus lines then
  // fail the comparison.
  for (int guard = 0; guard < 1000; ++guard) {
    bool eof = false;
    EXPECT_EQ(at_eof(f, eof), kOk);
    if (eof) break;
    char buf[1024];
    // Preset to a wrong value, so that a read_line that leaves len unset is noticed.
    std::size_t len = 99;
    EXPECT_EQ(read_line(f, buf, width, len), kOk);
    lines.emplace_back(buf, len);
  }
  // At the end a line is empty and that is no error.
  char buf[8];
  std::size_t len = 99;
  EXPECT_EQ(read_line(f, buf, sizeof buf, len), kOk);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(close(f), kOk);
  return lines;
}

using Lines = std::vector<std::string>;

// A line ends at CR, and an LF right behind it belongs to the same end: "\r\r\n" is therefore two
// empty lines, not three. With 511 letters the CR is byte 512 of the file and the LF byte 513, so
// the pair must be recognised even when a read ends between them. A line of exactly the full width
// gives no extra empty line.
TEST(TextFile, ReadLine) {
  struct Case {
    std::string content;
    std::size_t width;
    Lines lines;
  } cases[] = {
      {"", 80, {}},
      {"one", 80, {"one"}},
      {"A\rB\r\nC\nD\r", 80, {"A", "B", "C\nD"}},  // a lone LF is an ordinary byte
      {"\r\n\r\n", 80, {"", ""}},
      {"\r\r\n", 80, {"", ""}},
      {"\n\r", 80, {"\n"}},
      {"x\x1Ay\r\nz", 80, {"x"}},                   // Ctrl-Z ends the data
      {"\x1A", 80, {}},
      {"0123456789ABCDEF\r\nNEXT", 10, {"0123456789", "NEXT"}},  // the rest is skipped
      {"0123456789\r\n", 10, {"0123456789"}},
      {std::string(511, 'a') + "\r\nb", 600, {std::string(511, 'a'), "b"}},  // CR LF across the buffer
      {std::string(2000, 'a') + "\rb\x1A\r\n", 255, {std::string(255, 'a'), "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.content, c.width), c.lines) << c.content.substr(0, 20);
}

TEST(TextFile, ReadCharAndTheEnd) {
  TempTree t;
  // The literal is split because "\x1Ab" would be read as one longer hexadecimal escape.
  t.file("f", "a\r\n\x1A" "b");
  TextFile f;
  ASSERT_EQ(open_read(f, t.path("f").c_str()), kOk);
  std::string got;
  for (int i = 0; i < 5; ++i) {
    char c;
    ASSERT_EQ(read_char(f, c), kOk);
    got += c;
  }
  EXPECT_EQ(got, "a\r\n\x1A\x1A");  // Ctrl-Z at the end of the data, and it stays there
  bool eof = false;
  EXPECT_EQ(at_eof(f, eof), kOk);
  EXPECT_TRUE(eof);
  EXPECT_EQ(close(f), kOk);
}

// One TextFile goes through closed, reading, creating and appending. A closed file gives
// kBadHandle, an open one used in the wrong direction gives an error naming the missing mode. The
// close-on-exec flag is checked after each kind of open, as without it programs started later
// would inherit the handle.
TEST(TextFile, ModesAndHandles) {
  TempTree t;
  t.file("f", "x");
  TextFile f;
  char c;
  std::size_t len;
  EXPECT_EQ(read_char(f, c), kBadHandle);
  EXPECT_EQ(write(f, "x", 1), kBadHandle);
  EXPECT_EQ(close(f), kBadHandle);
  ASSERT_EQ(open_read(f, t.path("f").c_str()), kOk);
  EXPECT_EQ(write(f, "x", 1), kFileNotOpenOutput);
  EXPECT_NE(fcntl(f.handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(close(f), kOk);
  ASSERT_EQ(create(f, t.path("g").c_str()), kOk);
  EXPECT_EQ(read_line(f, &c, 1, len), kFileNotOpenInput);
  EXPECT_NE(fcntl(f.handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(close(f), kOk);
  ASSERT_EQ(open_append(f, t.path("g").c_str()), kOk);
  EXPECT_NE(fcntl(f.handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(close(f), kOk);
}

TEST(TextFile, OpenErrors) {
  TempTree t;
  t.dir("sub");
  t.enter();
  TextFile f;
  // A missing last part is kFileNotFound, a missing directory on the way kPathNotFound. "SUB"
  // reaches the directory "sub", since DOS names match without regard to case.
  EXPECT_EQ(open_read(f, "MISSING"), kFileNotFound);
  EXPECT_EQ(open_read(f, "NODIR\\X"), kPathNotFound);
  EXPECT_EQ(open_read(f, "SUB"), kAccessDenied);
  EXPECT_EQ(open_read(f, "B:X"), kInvalidDrive);
  EXPECT_EQ(open_append(f, "MISSING"), kFileNotFound);
  EXPECT_EQ(open_append(f, "SUB"), kAccessDenied);
  EXPECT_EQ(create(f, "SUB"), kAccessDenied);
  EXPECT_EQ(create(f, "NODIR\\X"), kPathNotFound);
  // No failed open above may leave the file half open.
  EXPECT_EQ(f.mode, FileMode::kClosed);
}

// A file without its owner's write bit is refused for writing by the
// platform itself, even where the host would allow it.
TEST(TextFile, ReadOnlyFileIsNotOpenedForWriting) {
  if (getuid() != 0)
    GTEST_SKIP() << "only root may write where the owner's write bit is off; for another user the "
                    "host refuses first, and the platform's own refusal cannot be seen";
  TempTree t;
  t.file("ro", "keep");
  ASSERT_EQ(chmod(t.path("ro").c_str(), 0444), 0);
  t.enter();
  TextFile f;
  EXPECT_EQ(open_append(f, "RO"), kAccessDenied);
  EXPECT_EQ(create(f, "RO"), kAccessDenied);
  // Creating normally empties the file, so the refusal must come before that.
  EXPECT_EQ(t.read("ro"), "keep");
  EXPECT_EQ(f.mode, FileMode::kClosed);
}

TEST(TextFile, CreateWritesTheNameAsSpeltOrTheExistingEntry) {
  TempTree t;
  t.file("report.vir", "old contents");
  t.enter();
  TextFile f;
  ASSERT_EQ(create(f, "REPORT.VIR"), kOk);  // "report.vir" is that file
  ASSERT_EQ(write(f, "new", 3), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_EQ(t.read("report.vir"), "new");
  EXPECT_FALSE(t.exists("REPORT.VIR"));
  ASSERT_EQ(create(f, "TELMOX.LOG"), kOk);
  ASSERT_EQ(close(f), kOk);
  EXPECT_TRUE(t.exists("TELMOX.LOG"));
  // The new file shows up in a listing read before it was made.
  SearchRec rec;
  ASSERT_EQ(find_first("TELMOX.LOG", kAttrArchive, rec), kOk);
}

// The content after open_append and one write of "+".
std::string appended(const std::string& content) {
  TempTree t;
  t.file("log", content);
  TextFile f;
  EXPECT_EQ(open_append(f, t.path("log").c_str()), kOk);
  EXPECT_EQ(write(f, "+", 1), kOk);
  EXPECT_EQ(close(f), kOk);
  return t.read("log");
}

// In a file of 301 bytes the last 128 start at offset 173. With 200 bytes in front the Ctrl-Z is
// at offset 200, inside, and the file is cut there; with 100 in front it is at 100, outside, and
// stays. Of several inside, the first one counts: "ab", Ctrl-Z, "cd", Ctrl-Z keeps only "ab".
TEST(TextFile, AppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  std::string a100(100, 'a'), b200(200, 'b');
  struct Case {
    std::string content, result;
  } cases[] = {
      {"", "+"},
      {"log\r\n", "log\r\n+"},
      {"ab\x1A" "cd\x1A", "ab+"},
      {a100 + "\x1A" + b200, a100 + "\x1A" + b200 + "+"},  // outside the last 128 bytes
      {b200 + "\x1A" + a100, b200 + "+"},
      {b200 + "\x1A\x1A", b200 + "+"},
      {"\x1A" + std::string(127, 'c'), "+"},                  // exactly the last 128
      {"\x1A" + std::string(128, 'c'), "\x1A" + std::string(128, 'c') + "+"},
  };
  for (const Case& c : cases) EXPECT_EQ(appended(c.content), c.result) << c.content.size();
}

TEST(TextFile, LockIsExclusive) {
  TempTree t;
  t.file("log");
  TextFile f;
  ASSERT_EQ(open_append(f, t.path("log").c_str()), kOk);
  ASSERT_EQ(lock_exclusive(f), kOk);
  pid_t pid = fork();
  if (pid == 0) {
    // A flock lock belongs to the open file, and the handle inherited through fork shares it. Only
    // a new open can conflict with the parent's lock.
    int fd = open(t.path("log").c_str(), O_RDONLY);
    // LOCK_NB makes the child return at once; blocking would leave it and the waiting parent
    // stuck. _exit skips the destructors, so the child does not remove the parent's tree.
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // held by us
  EXPECT_EQ(close(f), kOk);
  EXPECT_EQ(lock_exclusive(f), kBadHandle);
}

TEST(TextFile, FullDiskWriteIsWholeOrNothing) {
  int rc = on_small_disk("64k", [](const std::string& dir) {
    std::string path = dir + "/LOG";
    TextFile f;
    if (create(f, path.c_str()) != kOk) return 2;
    std::string line(1000, 'x');
    if (write(f, line.data(), line.size()) != kOk) return 3;
    // 204800 bytes cannot fit on a disk of 64k. Whatever part got written must be taken back, so
    // the size has to be 1000 again.
    std::string big(200 * 1024, 'y');
    Error e = write(f, big.data(), big.size());
    struct stat st;
    stat(path.c_str(), &st);
    if (e != kDiskWriteError || st.st_size != 1000) {
      fprintf(stderr, "write gave %d, file has %lld bytes\n", e, (long long)st.st_size);
      return 1;
    }
    // The disk still takes what fits.
    if (write(f, "z", 1) != kOk || close(f) != kOk) return 4;
    return 0;
  });
  if (rc == kNoSmallDisk) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(TextFile, ReadOnlyFileSystemIsWriteProtected) {
  int rc = on_small_disk("64k", [](const std::string& dir) {
    std::string log = dir + "/LOG", sub = dir + "/SUB";
    // Both entries must exist before the remount, as nothing can be made afterwards. The int
    // argument selects the host's close here, not the one for TextFile.
    if (close(open(log.c_str(), O_CREAT | O_WRONLY, 0644)) != 0 || mkdir(sub.c_str(), 0755) != 0) return 2;
    if (remount_read_only(dir) != 0) return kNoSmallDisk;
    TextFile f;
    // The calls run in row order while the array is being filled, sharing one TextFile, which each
    // refused open must leave reusable.
    struct {
      const char* what;
      Error got;
    } checks[] = {
        {"create", create(f, (dir + "/NEW").c_str())},
        {"append", open_append(f, log.c_str())},
        {"mkdir", make_directory((dir + "/D").c_str())},
        {"delete", delete_file(log.c_str())},
        {"rmdir", remove_directory(sub.c_str())},
    };
    // Goes on after a mismatch, so that one run names every call with a wrong error.
    int bad = 0;
    for (auto& c : checks)
      if (c.got != kWriteProtected) {
        fprintf(stderr, "%s gave %d\n", c.what, c.got);
        bad = 1;
      }
    return bad;
  });
  if (rc == kNoSmallDisk) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(rc, 0);
}

}  // namespace
