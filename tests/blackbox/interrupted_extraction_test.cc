// The real ARJ.EXE stopped part way through a large extraction: an archive
// of two 90 MB files with the EICAR test file last. What was extracted by
// then is never scanned as if it were the whole archive: a Ctrl-C gives
// ERROR(2) and the run goes on; SIGTERM to TELMOX ends the run by it. The
// verdict is never "No viruses". The stop comes while arj writes the
// files, or earlier, as soon as ARJ.EXE has made its private directory
// (it is still copying the archive for arj then); either way nothing of
// ARJ.EXE's is left in the work directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/telmox_world.h"
#include "tests/support/harness.h"

namespace {

namespace tt = telmox_test;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A regular file of some size in ARJ.EXE's private directory inside the
// work directory: arj is writing the archive's first files.
bool extraction_under_way(const std::string& work_dir) {
  bool busy = false;
  for (const std::string& n : harness::entries(work_dir)) {
    if (n.rfind(".arj-", 0) != 0) continue;
    std::string inner = work_dir + "/" + n;
    for (const std::string& f : harness::entries(inner)) {
      struct stat st;
      if (f[0] != '.' && stat((inner + "/" + f).c_str(), &st) == 0 && st.st_size > (1 << 20)) busy = true;
    }
  }
  return busy;
}

// ARJ.EXE's private directory is there: it copies the archive for arj.
bool staging_made(const std::string& work_dir) {
  for (const std::string& n : harness::entries(work_dir))
    if (n.rfind(".arj-", 0) == 0) return true;
  return false;
}

TEST(InterruptedExtraction, PartOfAnArchiveIsNeverCalledClean) {
  for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"})
    if (!harness::exists(harness::bin_dir() + "/" + p)) GTEST_SKIP() << p << " is not built";
  if (std::system("command -v arj >/dev/null 2>&1") != 0) GTEST_SKIP() << "no arj on this host";
  harness::TempDir src;
  struct statvfs fs;
  ASSERT_EQ(statvfs(src.path.c_str(), &fs), 0);
  if (std::uint64_t(fs.f_bavail) * fs.f_frsize < (700ull << 20))
    GTEST_SKIP() << "needs 700 MB free in the temporary directory for the archive and its extraction";

  // The archive, stored (so it is as large as its files), EICAR last.
  const std::string archive = src / "BIG.ARJ";
  sh("cd " + src.path + " && head -c 94371840 /dev/urandom > big1.bin && cp big1.bin big2.bin");
  harness::write_file(src / "eicar.com", harness::eicar());
  sh("cd " + src.path + " && arj a -y -m0 BIG.ARJ big1.bin big2.bin eicar.com >/dev/null 2>&1");
  sh("rm " + (src / "big1.bin") + " " + (src / "big2.bin"));

  struct Case {
    const char* what;
    bool ctrl_c;  // else SIGTERM to TELMOX
    bool early;   // as soon as ARJ.EXE's private directory is there
  };
  for (const Case c : {Case{"Ctrl-C", true, false}, Case{"SIGTERM", false, false},
                       Case{"Ctrl-C while the archive is copied", true, true},
                       Case{"SIGTERM while the archive is copied", false, true}}) {
    SCOPED_TRACE(c.what);
    // The extraction takes about a second; a stop that comes too late
    // finds the whole archive extracted and the EICAR file: tried again.
    bool stopped_in_time = false;
    for (int attempt = 0; attempt < 3 && !stopped_in_time; ++attempt) {
      tt::World w;
      harness::copy_file(harness::bin_dir() + "/ARJ.EXE", w.tools + "/ARJ.EXE");
      harness::copy_file(harness::bin_dir() + "/SCAN.EXE", w.tools + "/SCAN.EXE");
      sh("mkdir -p " + w.tools + "/signatures && cp " + harness::bin_dir() + "/signatures/* " + w.tools +
         "/signatures/");
      sh("ln " + archive + " " + w.start + "/BIG.ARJ");
      w.archive("ZZZ.ARJ");  // not an archive: the run goes on to it after a Ctrl-C
      harness::Options o = w.options({"*.ARJ"});
      o.env.push_back({"SCAN_EXE_DATABASE", w.tools + "/signatures"});
      harness::Session s(o);
      bool busy = false;
      for (int i = 0; i < 6000 && !busy && s.running(); ++i) {
        busy = c.early ? staging_made(w.work_dir()) : extraction_under_way(w.work_dir());
        if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(c.early ? 0 : 2));
      }
      if (busy) {
        if (c.ctrl_c) s.interrupt();
        else kill(s.pid(), SIGTERM);
      }
      harness::Result r = s.finish(60000);
      const std::string log = w.masked_log();
      EXPECT_EQ(r.console.find("No viruses we're encountered"), std::string::npos)
          << harness::escape(r.console);
      EXPECT_EQ(log.find(tt::heading("BIG.ARJ") + tt::extracted("BIG.ARJ") + tt::heading("ZZZ.ARJ")),
                std::string::npos)
          << "an entry that reads clean: " << harness::escape(log);
      if (r.console.find("Eicar") != std::string::npos) continue;  // too late: the whole was scanned
      stopped_in_time = true;
      if (c.ctrl_c) {
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.console.find(tt::kArchiverFatalScreen), std::string::npos) << harness::escape(r.console);
        EXPECT_NE(log.find(tt::heading("BIG.ARJ") +
                           tt::failure_block("Fatal error. The archive BIG.ARJ is damaged or ARJ.EXE is corrupted") +
                           tt::kFailedResult + tt::heading("ZZZ.ARJ")),
                  std::string::npos)
            << harness::escape(log);
      } else {
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(log, tt::session_header() + tt::parameter_line("*.ARJ") + tt::heading("BIG.ARJ"))
            << harness::escape(log);
      }
      EXPECT_FALSE(harness::exists(w.work_dir()));
    }
    EXPECT_TRUE(stopped_in_time) << "the extraction was never caught under way";
  }
}

}  // namespace
