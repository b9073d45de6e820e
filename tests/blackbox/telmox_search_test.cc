// The archive search: the archives are those that match when the run
// begins, each verified exactly once in the search's order, however the
// directory changes under the run; directories of any size; the scanner's
// report is one file whatever else lies beside it.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

constexpr char kNotFoundReason[] = "Could not find archive or archive is password protected";

std::string numbered(const char* format, int i) {
  char b[64];
  std::snprintf(b, sizeof b, format, i);
  return b;
}

std::string long_name(int i) { return numbered("LONGNAME%03d.arj", i); }

// The DOS name that LONGNAMEnnn.arj gets in a directory of those names.
std::string long_alias(int i) {
  return numbered(i < 10 ? "LONGNA~%d.ARJ" : i < 100 ? "LONGN~%d.ARJ" : "LONG~%d.ARJ", i);
}

// The archive path that each ARJ.EXE call was given.
std::vector<std::string> archives_given(const World& w) {
  std::vector<std::string> out;
  for (const harness::FakeCall& c : w.arj_calls()) out.push_back(c.args.size() > 2 ? c.args[2] : "?");
  return out;
}

// The names of the log's archive headings, in order: each runs up to its
// dots ("NAME.ARJ.......") or, for a failed archive, to the line end.
std::vector<std::string> headings(const std::string& log) {
  std::vector<std::string> out;
  const std::string key = "]] Verification of file: ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at)) {
    at += key.size();
    std::string rest = log.substr(at, log.find('\r', at) - at);
    out.push_back(rest.substr(0, rest.find("..")));
  }
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- a directory that changes

struct Change {
  const char* what;
  std::vector<int> gone;  // archives no longer there by their turn
  std::string (*actions)();
};

// The ARJ.EXE plan action that changes the start directory during the
// twentieth archive.
std::string move_verified_away() {
  std::string a;
  for (int i = 1; i <= 10; ++i) a += " move=" + long_name(i) + ":../gone/" + long_name(i);
  return a.substr(1);
}
std::string add_new_archives() {
  std::string a;
  for (char c = 'a'; c < 'a' + 10; ++c)
    a += " " + put_file(std::string("LONGNAME000") + c + ".arj", "new");
  return a.substr(1);
}
std::string remove_and_rename_later_ones() {
  std::string a;
  for (int i = 150; i < 155; ++i) a += " move=" + long_name(i) + ":../gone/" + long_name(i);
  for (int i = 155; i < 160; ++i) a += " move=" + long_name(i) + ":" + numbered("LONGNAME%03d.old", i);
  return a.substr(1);
}

TEST(TelmoxSearch, EachArchiveOnceWhileTheDirectoryChanges) {
  const Change changes[] = {
      {"ten verified archives moved away", {}, move_verified_away},
      {"ten new archives added before the others", {}, add_new_archives},
      {"ten later archives moved away or renamed", {150, 151, 152, 153, 154, 155, 156, 157, 158, 159},
       remove_and_rename_later_ones},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    World w;
    make_dir(w.tmp / "gone");
    for (int i = 1; i <= 200; ++i) w.archive(long_name(i));
    std::vector<std::string> plan(19, "file=@/F.TXT:x");
    plan.push_back(change.actions() + " file=@/F.TXT:x");
    plan.push_back("file=@/F.TXT:x");
    w.arj(plan);

    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> given, dos_names;
    for (int i = 1; i <= 200; ++i) {
      dos_names.push_back(long_alias(i));
      bool gone = std::find(change.gone.begin(), change.gone.end(), i) != change.gone.end();
      if (!gone) given.push_back(long_name(i));
    }
    // ARJ.EXE gets each archive that is still there by its long name, once;
    // the log names each archive once by its DOS name of the run's start.
    EXPECT_EQ(archives_given(w), given);
    std::string log = w.log();
    EXPECT_EQ(headings(log), dos_names);
    EXPECT_EQ(occurrences(log, kNotFoundReason), change.gone.size());
    EXPECT_EQ(occurrences(r.console, "ERROR(1):ARJ.EXE was not able to find"), change.gone.size());
  }
}

// ---------------------------------------------------------------- Report.vir

std::string real_tool(const World& w, const std::string& name) {
  std::string path = w.tools + "/" + name;
  harness::copy_file(harness::bin_dir() + "/" + name, path);
  return path;
}

// Files planted beside the report, differing from its name in case only and
// holding terminal controls, never reach the log: SCAN.EXE writes and
// TELMOX reads the one file listed as REPORT.VIR.
TEST(TelmoxSearch, PlantedReportFilesNeverReachTheLog) {
  const std::string planted = report_file(lines({"PLANTED \x1b]0;owned\x07\x1b[2J finding"}));
  const std::vector<std::string> pairs[] = {{"REPORT.VIR", "Report.vir"}, {"Report.vir", "report.vir"}};
  for (const std::vector<std::string>& pair : pairs) {
    SCOPED_TRACE(pair[0] + " and " + pair[1]);
    World w;
    std::string scanner = real_tool(w, "SCAN.EXE");
    w.settings_lines(scanner, w.archiver(), "MEMCHECK:NO", "0");
    for (const std::string& name : pair) harness::write_file(w.start + "/" + name, planted);
    w.archive("GAME.ARJ");
    w.arj({put_file("@/EICAR.COM", harness::eicar())});
    harness::Options o = w.options({"GAME.ARJ"});
    o.env = {{"SCAN_EXE_DATABASE", harness::bin_dir() + "/signatures"}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string log = w.log();
    EXPECT_NE(log.find("EICAR.COM"), std::string::npos) << harness::escape(log);
    EXPECT_EQ(log.find("PLANTED"), std::string::npos) << harness::escape(log);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    // Both planted files are where they were, untouched: the first was set
    // aside for the run, so SCAN.EXE wrote its report under a name of its
    // own.
    for (const std::string& name : pair) EXPECT_EQ(harness::read_file(w.start + "/" + name), planted) << name;
    std::vector<std::string> left = {"GAME.ARJ", pair[0], pair[1]};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(harness::entries(w.start), left);
  }
}

// Control bytes of the report reach the log escaped as the scanner escapes
// them in names; CR and LF stay line ends.
TEST(TelmoxSearch, ReportCopyEscapesControlBytes) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({"file=@/F.TXT:x"});
  const std::string findings = lines({"F.TXT \x1b[31mred\x07\x7f\ttab", "second\rline"});
  w.scan({act("report", report_file(findings)) + " exit=1"});
  harness::Result r = w.run({"GAME.ARJ"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string log = w.log();
  const std::string copied = kCrLf + "F.TXT \\x1B[31mred\\x07\\x7F\\x09tab\r\nsecond\rline\r\n";
  EXPECT_NE(log.find(copied), std::string::npos) << harness::escape(log);
}

// ---------------------------------------------------------------- no fixed caps

// Makes `count` empty files dir/PREFIXnnnnnnn quickly.
void make_empty_files(const std::string& dir, const char* format, int count) {
  for (int i = 1; i <= count; ++i) {
    int fd = open((dir + "/" + numbered(format, i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << i;
    close(fd);
  }
}

// A directory for a million empty files: on a tmpfs (/dev/shm) where one
// has the inodes, as a million files are made there many times faster than
// on a journalling disk; else in the world's temporary directory. Empty
// when neither has the inodes.
struct BigDirectory {
  std::unique_ptr<harness::TempDir> dir;
  std::string path;
  explicit BigDirectory(const World& w) {
    for (const std::string& base : {std::string("/dev/shm"), w.tmp.path}) {
      struct statvfs fs;
      if (statvfs(base.c_str(), &fs) != 0 || fs.f_favail < 1'100'000) continue;
      dir = std::make_unique<harness::TempDir>(base + "/telmox-big.");
      path = dir->path;
      return;
    }
  }
};

// In a directory of a million entries, the thousand that match are each
// verified once, in order.
TEST(TelmoxSearch, MillionEntryDirectory) {
  World w;
  BigDirectory big(w);
  if (big.path.empty()) GTEST_SKIP() << "neither /dev/shm nor the temporary directory has 1,100,000 free inodes";
  make_empty_files(big.path, "N%07d", 999'000);
  make_empty_files(big.path, "A%04d.ARJ", 1000);
  w.arj({"exit=0"});
  harness::Options o = w.options({big.path + "/*.ARJ"});
  o.timeout_ms = 300000;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::printf("telmox over the directory of 1,000,000 entries: %.1f s\n", r.seconds);
  std::vector<std::string> want;
  for (int i = 1; i <= 1000; ++i) want.push_back(big.path + "/" + numbered("A%04d.ARJ", i));
  EXPECT_EQ(archives_given(w), want);
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

// An archive of a hundred thousand members is emptied out of the work
// directory, and the next archive is verified.
TEST(TelmoxSearch, HundredThousandMembersAreEmptied) {
  World w;
  w.archive("A.ARJ");
  w.archive("B.ARJ");
  w.arj({"many=@/M:100000", "file=@/F.TXT:x"});
  harness::Options o = w.options({"*.ARJ"});
  o.timeout_ms = 300000;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(w.arj_calls().size(), 2u);
  std::vector<harness::FakeCall> scans = w.scan_calls();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].entries.size(), 100000u);
  EXPECT_EQ(scans[1].entries, std::vector<std::string>{"F.TXT"});
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

// ---------------------------------------------------------------- cost and footprint

// The archives A0001.ARJ ... in a directory of their own.
std::string collection(const World& w, int count) {
  const std::string in = w.tmp / "in";
  make_dir(in);
  for (int i = 1; i <= count; ++i) harness::write_file(in + "/" + numbered("A%04d.ARJ", i), "ARJ data");
  return in;
}

// A world for counting host calls: its directories all have upper-case
// DOS names (/tmp/SXXXXXXX/HOME, ...), which the layer reaches and names
// without listing their parents, so the count does not depend on what
// other programs do in /tmp meanwhile.
struct CountingWorld {
  std::string base, home, start, tools, in;
  CountingWorld() {
    for (unsigned seed = unsigned(getpid()) * 7919u; base.empty(); ++seed) {
      std::string name = "/tmp/S";
      for (unsigned v = seed, i = 0; i < 7; ++i, v /= 26) name += char('A' + v % 26);
      if (mkdir(name.c_str(), 0755) == 0) {
        base = name;
      } else if (errno != EEXIST) {
        ADD_FAILURE() << "cannot make " << name << ": " << std::strerror(errno);
        return;
      }
    }
    home = base + "/HOME", start = base + "/START", tools = base + "/TOOLS", in = base + "/IN";
    for (const std::string& d : {home, start, tools, in}) make_dir(d);
    harness::copy_file(harness::test_bin_dir() + "/telmox_faults", home + "/TELMOX");
    harness::install_fake_tool(tools, "ARJ.EXE", {"file=@/F.TXT:x"});
    harness::install_fake_tool(tools, "SCAN.EXE");
    harness::write_file(home + "/TELMOX.INI", tools + "/SCAN.EXE" + kCrLf + tools + "/ARJ.EXE" + kCrLf +
                                                  "MEMCHECK:NO" + kCrLf + "0" + kCrLf);
  }
  ~CountingWorld() {
    if (!base.empty()) harness::remove_tree(base);
  }
};

// Host calls of one run of the fault build (nothing made to fail).
unsigned long host_calls(int archives) {
  CountingWorld w;
  for (int i = 1; i <= archives; ++i) harness::write_file(w.in + "/" + numbered("A%04d.ARJ", i), "ARJ data");
  // Listings read within moments of their directory's change are read
  // again on use; the count should not depend on how quickly the run began.
  usleep(200'000);
  harness::Options o;
  o.argv = {w.home + "/TELMOX", w.in + "/*.ARJ"};
  o.cwd = w.start;
  o.env = {{"DOS_FAULT_REPORT", w.base + "/calls"}};
  // Without a terminal: a pseudo-terminal's reader that falls behind
  // would split the console's writes into more calls.
  o.pty = false;
  o.timeout_ms = 300000;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(harness::fake_calls(w.tools, "ARJ.EXE").size(), std::size_t(archives));
  unsigned long calls = 0;
  int fired = -1;
  EXPECT_EQ(std::sscanf(harness::read_file(w.base + "/calls").c_str(), "calls=%lu fired=%d", &calls, &fired), 2);
  return calls;
}

// Each archive's turn costs the same number of host calls whether the
// collection holds 20 archives or 2,000.
TEST(TelmoxSearch, HostCallsPerArchiveDoNotGrowWithTheCollection) {
  unsigned long small = host_calls(30) - host_calls(20);
  unsigned long large = host_calls(2010) - host_calls(2000);
  std::printf("host calls for 10 more archives: after 20 %lu, after 2,000 %lu\n", small, large);
  EXPECT_EQ(small, large);
  EXPECT_GT(small, 0u);
}

// Peak resident memory of telmox over `archives` archives (KiB), in a
// directory of 1,000 entries: memory may follow the directory's size, not
// the number of archives verified.
long peak_rss(int archives) {
  World w;
  std::string in = collection(w, archives);
  for (int i = archives + 1; i <= 1000; ++i) harness::write_file(in + "/" + numbered("N%07d", i), "");
  w.arj({"file=@/F.TXT:x"});
  harness::Options o = w.options({in + "/*.ARJ"});
  harness::preload_counter(o, harness::Counted::kPeakMemory, w.tmp / "peak");
  o.timeout_ms = 300000;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  long peak = harness::counted(w.tmp / "peak", "telmox");
  EXPECT_GT(peak, 0) << "no peak recorded for telmox";
  return peak;
}

TEST(TelmoxSearch, MemoryDoesNotGrowWithTheArchivesVerified) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the peak recorder cannot be preloaded into a sanitizer build";
#endif
  long ten = peak_rss(10), thousand = peak_rss(1000);
  std::printf("peak resident memory of telmox: 10 archives %ld KiB, 1,000 archives %ld KiB\n", ten,
              thousand);
  EXPECT_LE(thousand, ten + ten / 10);
}

// ---------------------------------------------------------------- a listing that fails

// A fault in any host call of the search is a failure of the run with its
// number, never "not found" for a directory that holds the archives.
TEST(TelmoxSearch, FailingListingIsNeverNotFound) {
  World w;
  harness::copy_file(harness::test_bin_dir() + "/telmox_faults", w.program);
  for (const char* n : {"A.ARJ", "B.ARJ", "long archive name.arj"}) w.archive(n);
  // ARJ.EXE's "disk full" ends the run at the first archive, so each run
  // makes the calls of the search and a few more.
  w.arj({"exit=5"});
  auto run = [&](const std::string& fault) {
    harness::remove_tree(w.log_path());
    harness::remove_tree(w.work_dir());
    harness::write_file(w.tmp / "calls", "");
    harness::Options o = w.options({"*.ARJ"});
    o.env = {{"DOS_FAULT_REPORT", w.tmp / "calls"}};
    if (!fault.empty()) o.env.push_back({"DOS_FAULT", fault});
    return harness::run(o);
  };
  ASSERT_EQ(run("").exit_code, 5);
  unsigned long calls = 0;
  ASSERT_EQ(std::sscanf(harness::read_file(w.tmp / "calls").c_str(), "calls=%lu", &calls), 1);
  for (unsigned long n = 1; n <= calls; ++n) {
    harness::Result r = run(std::to_string(n) + ":5");  // EIO
    EXPECT_NE(r.exit_code, 10) << "call " << n << ": " << harness::escape(r.console + r.out);
  }
}

}  // namespace
}  // namespace telmox_test
