// telmox with the real ARJ.EXE and SCAN.EXE: --version tells what the
// tools and their own tools are, and a run whose scanner has only the
// bundled test signatures says so once on standard error, while one with
// signatures of its own does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/telmox_world.h"

namespace {

namespace tt = telmox_test;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

using tt::real_tools_built;
using tt::RealWorld;

#define REQUIRE_REAL_TOOLS()                                                                  \
  do {                                                                                        \
    if (!real_tools_built()) GTEST_SKIP() << "the real tools (or the host's arj) are missing"; \
  } while (0)

TEST(RealToolsVersion, EachToolTellsItsOwnAndItsToolsVersion) {
  REQUIRE_REAL_TOOLS();
  RealWorld w;
  w.archive("GAME.ARJ");
  harness::Result r = w.run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  const std::regex expected(
      "TELMOX 2\\.21\n"
      "ARJ\\.EXE: " + w.archiver() + "\n"
      "  ARJ\\.EXE 1\\.0, archiver adapter over arj\n"
      "  arj: ARJ32 v [0-9][^\n]*\n"
      "SCAN\\.EXE: " + w.scanner() + "\n"
      "  SCAN\\.EXE 1\\.0, virus scanner adapter over libclamav\n"
      "  libclamav [0-9]+\\.[0-9]+[^\n]*\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_EQ(r.console, "");
  EXPECT_FALSE(harness::exists(w.log_path()));
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

TEST(RealToolsSignatures, OnlyTheBundledTestSignaturesAreSaidOncePerRun) {
  REQUIRE_REAL_TOOLS();
  const std::string line =
      "SCAN.EXE: only the test signatures are loaded: no real virus will be found; install "
      "clamav-freshclam or set SCAN_EXE_DATABASE\n";
  for (bool bundled : {true, false}) {
    SCOPED_TRACE(bundled ? "bundled signatures" : "signatures of its own");
    RealWorld w;
    std::string db = w.tools + "/signatures";
    if (!bundled) {
      // The EICAR test file under a name of this database's own.
      db = w.tmp / "db";
      tt::make_dir(db);
      harness::write_file(db + "/own.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Own-Test-Signature\n");
    }
    harness::write_file(w.tmp / "plain.txt", "nothing to see\r\n");
    sh("cd " + w.tmp.path + " && for a in ONE TWO; do arj a -y " + w.start + "/$a.ARJ plain.txt "
       ">/dev/null 2>&1 </dev/null; done");
    harness::Options o = w.options({"*.ARJ"});
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", db}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
    std::size_t summary = r.err.find("TELMOX: 2 archives verified: 2 clean,");
    ASSERT_NE(summary, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, summary), bundled ? line : "");
  }
}

}  // namespace
