// The work directory, the scanner's option texts, the settings lines, and
// faults of the host's file system.

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/small_disk.h"
#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

const std::vector<std::string> kNoMemoryWords = {".", "/a/nobreak/nomem/nopause/noexpire/report",
                                                 "..\\report.vir"};
const std::vector<std::string> kMemoryWords = {".", "/a/m/chkhi/nobreak/nopause/noexpire/report",
                                               "..\\report.vir"};

// ------------------------------------------------ work directory

TEST(TelmoxWorkDir, AlreadyThereStopsBeforeTheParameterLine) {
  World w;
  w.archive("GAME.ARJ");
  make_dir(w.work_dir());
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at make_work_dir.\r\n");
  EXPECT_EQ(r.console, kBanner);
  EXPECT_EQ(w.masked_log(), session_header());
  EXPECT_TRUE(w.arj_calls().empty());
  EXPECT_TRUE(harness::exists(w.work_dir()));
}

TEST(TelmoxWorkDir, ReadOnlyFileIsScannedThenStopsTheEmptying) {
  World w;
  w.archive("GAME.ARJ");
  w.archive("MORE.ARJ");
  w.arj({"file=@/RO.TXT:x chmod=@/RO.TXT:444 file=@/OK.TXT:y"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at empty_work_dir.\r\n");
  EXPECT_EQ(r.console, kBanner + kNoVirusesScreen);
  ASSERT_EQ(w.scan_calls().size(), 1u);
  EXPECT_EQ(w.scan_calls()[0].entries, (std::vector<std::string>{"OK.TXT", "RO.TXT"}));
  EXPECT_EQ(w.arj_calls().size(), 1u);
  // Files are deleted in search order: OK.TXT went, RO.TXT stays; no end block.
  EXPECT_TRUE(harness::exists(w.work_dir() + "/RO.TXT"));
  EXPECT_FALSE(harness::exists(w.work_dir() + "/OK.TXT"));
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") +
                                extracted("GAME.ARJ"));
}

TEST(TelmoxWorkDir, HiddenFileStaysAndTheRemovalFails) {
  World w;
  w.archive("GAME.ARJ");
  w.archive("MORE.ARJ");
  w.arj({"file=@/.hidden:h file=@/GAME.TXT:x", "file=@/MORE.TXT:y"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at remove_work_dir.\r\n");
  EXPECT_EQ(r.console, kBanner + kNoVirusesScreen + kNoVirusesScreen);
  auto scans = w.scan_calls();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].entries, (std::vector<std::string>{".hidden", "GAME.TXT"}));
  // The hidden file is scanned again with the next archive.
  EXPECT_EQ(scans[1].entries, (std::vector<std::string>{".hidden", "MORE.TXT"}));
  EXPECT_TRUE(harness::exists(w.work_dir() + "/.hidden"));
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") +
                                extracted("GAME.ARJ") + heading("MORE.ARJ") + extracted("MORE.ARJ"));
}

TEST(TelmoxWorkDir, EmptiedBetweenArchivesWhateverTheNames) {
  World w;
  w.archive("A.ARJ");
  w.archive("B.ARJ");
  // Long host names are listed under aliases; deleting one must not lose
  // the others.
  w.arj({put_file("@/longname1.txt", "1") + " " + put_file("@/longname2.txt", "2") + " " +
             put_file("@/longname3.txt", "3") + " " + put_file("@/Mixed.Case", "4"),
         "file=@/B.TXT:b"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  auto scans = w.scan_calls();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].entries.size(), 4u);
  EXPECT_EQ(scans[1].entries, std::vector<std::string>{"B.TXT"});
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

TEST(TelmoxWorkDir, StopsRemoveItFromEitherDirectory) {
  // ERROR(5) stops from the start directory, a missing scanner from the
  // work directory; both leave the start directory as it was.
  for (bool from_work_dir : {false, true}) {
    SCOPED_TRACE(from_work_dir ? "from the work directory" : "from the start directory");
    World w;
    w.archive("GAME.ARJ");
    w.arj({std::string("file=@/A.TXT:a file=@/B.TXT:b ") + (from_work_dir ? "exit=0" : "exit=5")});
    if (from_work_dir) w.settings_lines(w.tools + "/GONE.EXE", w.archiver(), "MEMCHECK:NO", "0");
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, from_work_dir ? 10 : 5);
    EXPECT_FALSE(harness::exists(w.work_dir()));
    EXPECT_TRUE(harness::exists(w.start + "/GAME.ARJ"));
    EXPECT_EQ(w.masked_log().substr(w.masked_log().size() - kEndBlock.size()), kEndBlock);
  }
}

// A stop from inside the work directory never descends into a directory of
// the same name that the archiver left there: the work directory cannot be
// removed, and that is a fatal error rather than a run that leaves it behind.
TEST(TelmoxWorkDir, StopFromInsideWithADirectoryOfTheSameName) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({act("mkdir", "@/" + kWorkDir) + " file=@/GAME.TXT:x"});
  w.settings_lines(w.tools + "/GONE.EXE", w.archiver(), "MEMCHECK:NO", "0");
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at remove_work_dir.\r\n");
  EXPECT_EQ(r.console, kBanner + not_found_screen("SCAN.EXE"));
  EXPECT_TRUE(harness::exists(w.work_dir() + "/" + kWorkDir));
  EXPECT_FALSE(harness::exists(w.work_dir() + "/GAME.TXT"));
  // The failure is stamped; the log gets no end block.
  EXPECT_EQ(w.masked_log(),
            session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") + extracted("GAME.ARJ") +
                failure_block(" SCAN.EXE  not found. Check TELMOX.INI for incorrect entries"));
}

// ------------------------------------------------ option texts

TEST(TelmoxScanOptions, MemoryTextOnTheFirstScanOnly) {
  struct Case {
    const char* what;
    std::string memory_line;
    std::vector<std::string> arj_plan;
    std::vector<std::string> scan_plan;
    std::vector<bool> memory;  // per scan: the memory option text
  };
  const Case cases[] = {
      {"three clean archives", "MEMCHECK:YES", {"exit=0"}, {"exit=0"}, {true, false, false}},
      {"first archive not ARJ", "MEMCHECK:YES", {"exit=9", "exit=0"}, {"exit=0"}, {true, false}},
      {"first scan aborted", "MEMCHECK:YES", {"exit=0"}, {"exit=2", "exit=0"}, {true, false, false}},
      {"first scan exit 7", "MEMCHECK:OUI", {"exit=0"}, {"exit=7", "exit=0"}, {true, false, false}},
      {"no memory check", "MEMCHECK:NO", {"exit=0"}, {"exit=0"}, {false, false, false}},
      {"lower case", "memcheck:yes", {"exit=0"}, {"exit=0"}, {true, false, false}},
      {"mixed case OUI", "MemCheck:oUi", {"exit=0"}, {"exit=0"}, {true, false, false}},
      {"text after YES", "MEMCHECK:YES please", {"exit=0"}, {"exit=0"}, {true, false, false}},
      {"leading blank", " MEMCHECK:YES", {"exit=0"}, {"exit=0"}, {false, false, false}},
      {"blank after colon", "MEMCHECK: YES", {"exit=0"}, {"exit=0"}, {false, false, false}},
      {"only Y", "MEMCHECK:Y", {"exit=0"}, {"exit=0"}, {false, false, false}},
      {"empty", "", {"exit=0"}, {"exit=0"}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const char* name : {"A.ARJ", "B.ARJ", "C.ARJ"}) w.archive(name);
    w.settings(c.memory_line, "0");
    w.arj(c.arj_plan);
    w.scan(c.scan_plan);
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0);
    auto scans = w.scan_calls();
    ASSERT_EQ(scans.size(), c.memory.size());
    for (size_t i = 0; i < scans.size(); ++i)
      EXPECT_EQ(scans[i].args, c.memory[i] ? kMemoryWords : kNoMemoryWords) << "scan " << i;
  }
}

// ------------------------------------------------ settings lines

TEST(TelmoxSettings, LinesAsTheReaderTakesThem) {
  World w;
  w.archive("GAME.ARJ");
  // Lone LF line ends: the whole file is line 1, so the archiver's path is
  // empty and cannot be started.
  harness::write_file(w.home + "/TELMOX.INI", w.scanner() + "\n" + w.archiver() + "\nMEMCHECK:YES\n0\n");
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_TRUE(r.exit_code == 10 || r.exit_code == 11) << r.exit_code;
  EXPECT_TRUE(w.arj_calls().empty());

  // CR line ends without LF and a Ctrl-Z at the start of line 3: paths read,
  // memory check off.
  harness::write_file(w.home + "/TELMOX.INI", w.scanner() + "\r" + w.archiver() + "\r\x1AMEMCHECK:YES\r\n");
  harness::remove_tree(w.log_path());
  r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(w.scan_calls().size(), 1u);
  EXPECT_EQ(w.scan_calls()[0].args, kNoMemoryWords);

  // A two-line file, the last line without its line end.
  harness::install_fake_tool(w.tools, "SCAN.EXE");
  harness::write_file(w.home + "/TELMOX.INI", w.scanner() + "\r\n" + w.archiver());
  r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(w.scan_calls().size(), 1u);
  EXPECT_EQ(w.scan_calls()[0].args, kNoMemoryWords);
}

// ------------------------------------------------ long paths

// Directories deeper than DOS's 67 characters: the home directory and the
// archives' directory are used whole, not cut.
TEST(TelmoxPaths, LongDirectoriesAreKeptWhole) {
  const std::string deep = "LEVELNO1/LEVELNO2/LEVELNO3/LEVELNO4/LEVELNO5/LEVELNO6/LEVELNO7";
  World w("home/" + deep);
  ASSERT_GT(w.home_dos().size(), 67u);
  const std::string archives = w.tmp / ("in/" + deep);
  make_dirs(archives);
  harness::write_file(archives + "/game.arj", "ARJ");
  ASSERT_GT(archives.size() + 1, 67u);

  w.arj({"file=@/F.TXT:x"});
  w.scan({act("report", report_file("found\r\n")) + " exit=1"});
  harness::Result r = w.run({archives + "/*.arj"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, kBanner + viruses_found_screen(w.home_dos())) << harness::escape(r.console);
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line(archives + "/*.arj") + heading("GAME.ARJ") +
                                extracted("GAME.ARJ") + kCrLf + "found\r\n" + kEndBlock);
  ASSERT_EQ(w.arj_calls().size(), 1u);
  EXPECT_EQ(w.arj_calls()[0].args,
            (std::vector<std::string>{"E", "-y", archives + "/GAME.ARJ", kWorkDir}));

  // A directory so long that the archiver's command tail would pass 126
  // characters: the archiver cannot be started with it, and the run stops.
  const std::string deeper = archives + "/" + deep;
  make_dirs(deeper);
  harness::write_file(deeper + "/game.arj", "ARJ");
  harness::install_fake_tool(w.tools, "ARJ.EXE");
  r = w.run({deeper + "/*.arj"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.console, kBanner + bad_path_screen("ARJ.EXE")) << harness::escape(r.console);
  EXPECT_TRUE(w.arj_calls().empty());
  EXPECT_FALSE(harness::exists(w.work_dir()));

  // Without its settings file the screen names the whole home directory.
  harness::remove_tree(w.home + "/TELMOX.INI");
  r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.console, kBanner + no_settings_screen(w.home_dos()));
}

// ------------------------------------------------ faults of the host

// A small tmpfs with room for a copy of telmox and 256 KiB.
std::string small_disk_size() {
  struct stat st = {};
  stat((harness::bin_dir() + "/telmox").c_str(), &st);
  return std::to_string(st.st_size / 1024 + 257) + "k";
}

TEST(TelmoxHostFaults, FullDiskUnderTheLog) {
  World w;
  w.archive("GAME.ARJ");
  const std::string disk = w.tmp / "disk";
  make_dir(disk);
  SmallDisk small(disk, small_disk_size());
  if (!small.ready()) GTEST_SKIP() << small.why();
  // The home directory on the small disk, then the disk filled up.
  const std::string home = disk + "/home";
  make_dir(home);
  harness::copy_file(w.program, home + "/telmox");
  harness::copy_file(w.home + "/TELMOX.INI", home + "/TELMOX.INI");
  small.fill();
  harness::Options o = w.options({"*.ARJ"});
  o.argv[0] = home + "/telmox";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "Runtime error 101 at open_session_log.\r\n");
  // The failed header left nothing behind in the new log.
  EXPECT_EQ(harness::read_file(home + "/TELMOX.LOG"), "");
  EXPECT_TRUE(w.arj_calls().empty());
}

// A results file that the disk cannot take a line of: the fatal error of
// the write, and no part of the line in the file.
TEST(TelmoxHostFaults, FullDiskUnderTheResultsFile) {
  World w;
  w.archive("GAME.ARJ");
  w.archive("MORE.ARJ");
  const std::string disk = w.tmp / "disk";
  make_dir(disk);
  SmallDisk small(disk, small_disk_size());
  if (!small.ready()) GTEST_SKIP() << small.why();
  harness::write_file(disk + "/results.tsv", "");
  small.fill();
  harness::Options o = w.options({"*.ARJ"});
  o.env = {{"TELMOX_RESULTS", disk + "/results.tsv"}};
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "Runtime error 101 at write_results.\r\n");
  EXPECT_EQ(harness::read_file(disk + "/results.tsv"), "");
  EXPECT_EQ(w.arj_calls().size(), 1u);
}

TEST(TelmoxHostFaults, ReadOnlyFileSystem) {
  struct Case {
    const char* what;
    bool home_on_disk;   // else the start directory is on it
    bool log_exists;
    const char* place;
  };
  const Case cases[] = {
      {"new log", true, false, "open_session_log"},
      {"existing log", true, true, "open_session_log"},
      {"start directory", false, false, "make_work_dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const std::string disk = w.tmp / "disk";
    make_dir(disk);
    SmallDisk small(disk, small_disk_size());
    if (!small.ready()) GTEST_SKIP() << small.why();
    harness::Options o = w.options({"*.ARJ"});
    if (c.home_on_disk) {
      harness::copy_file(w.program, disk + "/telmox");
      harness::copy_file(w.home + "/TELMOX.INI", disk + "/TELMOX.INI");
      if (c.log_exists) harness::write_file(disk + "/TELMOX.LOG", "old");
      o.argv[0] = disk + "/telmox";
      w.archive("GAME.ARJ");
    } else {
      harness::write_file(disk + "/GAME.ARJ", "ARJ");
      o.cwd = disk;
    }
    ASSERT_TRUE(small.read_only()) << std::strerror(errno);
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 150);
    EXPECT_EQ(r.out, std::string("Runtime error 150 at ") + c.place + ".\r\n");
    if (c.log_exists) {
      EXPECT_EQ(harness::read_file(disk + "/TELMOX.LOG"), "old");
    }
    if (!c.home_on_disk) {
      EXPECT_EQ(w.masked_log(), session_header());
    }
    EXPECT_TRUE(w.arj_calls().empty());
  }
}

// A log that the user may write but not read cannot be opened for
// appending; it is not created anew over its history.
TEST(TelmoxHostFaults, LogThatCannotBeAppendedKeepsItsHistory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the log to another user";
  World w;
  ASSERT_EQ(chmod(w.tmp.path.c_str(), 0755), 0);
  const std::string history = session_header() + "older run" + kEndBlock;
  harness::write_file(w.log_path(), history, 0200);
  ASSERT_EQ(chown(w.log_path().c_str(), 65534, 65534), 0);
  harness::Options o = w.options({"*.ARJ"});
  o.run_as = "nobody";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at open_session_log.\r\n");
  EXPECT_EQ(w.log(), history);
}

}  // namespace
}  // namespace telmox_test
