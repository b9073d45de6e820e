// Installing as a user would: cmake --install into a fresh prefix, then the
// installed telmox, started through a symbolic link on the PATH, runs with
// the installed adapters and keeps its settings and log in its own home.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Install, InstalledTelmoxRunsThroughALinkWithItsHomeInTheInstallDirectory) {
  const std::string bin = harness::bin_dir();
  for (const char* program : {"telmox", "kalvorin", "ARJ.EXE", "SCAN.EXE"}) {
    if (!harness::exists(bin + "/" + program)) GTEST_SKIP() << program << " is not built yet";
  }
  harness::TempDir t;
  std::string build = bin.substr(0, bin.rfind('/'));
  ASSERT_EQ(sh("cmake --install '" + build + "' --prefix '" + t.path + "/prefix' >/dev/null"), 0);
  const std::string home = t.path + "/prefix/lib/telmox";
  for (const char* entry : {"telmox", "kalvorin", "ARJ.EXE", "SCAN.EXE", "signatures/test.hdb"}) {
    EXPECT_TRUE(harness::exists(home + "/" + entry)) << entry;
  }

  harness::write_file(home + "/TELMOX.INI",
                      home + "/SCAN.EXE\r\n" + home + "/ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  ASSERT_EQ(sh("mkdir '" + t.path + "/bin' '" + t.path + "/in' && ln -s ../prefix/lib/telmox/telmox '" +
               t.path + "/bin/telmox'"),
            0);
  ASSERT_EQ(sh("mkdir '" + t.path + "/src'"), 0);
  harness::write_file(t.path + "/src/note.txt", "nothing to see here\n");
  ASSERT_EQ(sh("cd '" + t.path + "/src' && arj a -+ -y ../in/CLEAN.ARJ note.txt </dev/null >/dev/null"),
            0);

  harness::Options o;
  o.argv = {t.path + "/bin/telmox", "CLEAN.ARJ"};
  o.cwd = t.path + "/in";
  o.env = {{"PATH", t.path + "/bin:/usr/bin:/bin"}};
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_TRUE(harness::exists(home + "/TELMOX.LOG"));
  EXPECT_FALSE(harness::exists(t.path + "/bin/TELMOX.LOG"));
  std::string log = harness::exists(home + "/TELMOX.LOG") ? harness::read_file(home + "/TELMOX.LOG") : "";
  EXPECT_NE(log.find("CLEAN.ARJ"), std::string::npos) << harness::escape(log);
  // Nothing is left in the start directory but the archive.
  EXPECT_EQ(sh("test \"$(ls -A '" + t.path + "/in')\" = CLEAN.ARJ"), 0) << harness::escape(log);
}

}  // namespace
