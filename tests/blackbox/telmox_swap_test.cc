// The work directory swapped under TELMOX: someone who may rename entries
// of the start directory moves the work directory away and puts a link to
// another directory in its place, while ARJ.EXE extracts or SCAN.EXE scans.
// TELMOX never enters, empties or removes what the name then leads to: the
// run stops with a fatal I/O error, and the other directory is unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/telmox_world.h"
#include "tests/support/rig.h"

namespace telmox_test {
namespace {

// A directory of the start directory that the link leads to: files the
// emptying would match, a read-only one, a hidden one, a subdirectory and
// a link.
void make_victim(const std::string& dir) {
  make_dir(dir);
  harness::write_file(dir + "/KEEP.TXT", "keep");
  harness::write_file(dir + "/OTHER.DAT", "other");
  harness::write_file(dir + "/RO.TXT", "read-only", 0444);
  harness::write_file(dir + "/.hidden", "hidden");
  make_dir(dir + "/SUB");
  harness::write_file(dir + "/SUB/DEEP.TXT", "deep");
  ASSERT_EQ(symlink("KEEP.TXT", (dir + "/LINK.TXT").c_str()), 0);
}

struct SwapCase {
  const char* what;
  std::vector<std::string> arj, scan;
  std::string out;        // the fatal I/O error
  std::string log_tail;   // after the first archive's heading
  size_t scans;
};

TEST(TelmoxSwap, WorkDirectoryReplacedByALinkStopsTheRunAndTouchesNothingElse) {
  // ARJ.EXE runs in the start directory ("@" is the work directory's
  // name); SCAN.EXE runs inside the work directory.
  const std::string swap_by_arj = "rename=@:MOVED symlink=VICTIM:@";
  const std::string scan_swap = "rename=" + harness::fake_encode("../" + kWorkDir) + ":" +
                                harness::fake_encode("../MOVED") + " symlink=VICTIM:" +
                                harness::fake_encode("../" + kWorkDir);
  const std::string findings = lines({"GAME.TXT  infected"});
  const SwapCase cases[] = {
      {"during the extraction", {"file=@/GAME.TXT:x " + swap_by_arj}, {"exit=0"},
       "Runtime error 005 at enter_work_dir.\r\n", "", 0},
      {"during a clean scan", {"file=@/GAME.TXT:x", "file=@/MORE.TXT:y"}, {scan_swap + " exit=0", "exit=0"},
       "Runtime error 005 at leave_work_dir.\r\n", extracted("GAME.ARJ"), 1},
      {"during a scan that finds viruses",
       {"file=@/GAME.TXT:x"},
       {scan_swap + " " + act("report", report_file(findings)) + " exit=1"},
       "Runtime error 005 at leave_work_dir.\r\n",
       extracted("GAME.ARJ") +
           failure_block("Viruses found; SCAN.EXE's report not copied  Verification not completed"),
       1},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("GAME.ARJ");
    w.archive("MORE.ARJ");
    make_victim(w.start + "/VICTIM");
    w.arj(c.arj);
    w.scan(c.scan);
    const auto before = hostile::snapshot(w.start, {kWorkDir});
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(w.scan_calls().size(), c.scans);
    EXPECT_EQ(w.arj_calls().size(), 1u) << "the run went on after the swap";
    // The link is still there, the moved work directory too, and the
    // scanner's report where it wrote one; everything else in the start
    // directory is as it was.
    auto after = hostile::snapshot(w.start, {kWorkDir, "MOVED", "report.vir"});
    for (const std::string& d : hostile::differences(before, after)) ADD_FAILURE() << d;
    struct stat st;
    ASSERT_EQ(lstat(w.work_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + heading("GAME.ARJ") + c.log_tail)
        << harness::escape(w.log());
  }
}

}  // namespace
}  // namespace telmox_test
