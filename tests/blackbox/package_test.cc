// The Debian package as a user gets it: made by the build (cpack), its
// control data and contents read back, and, as root, installed on this
// machine with apt, the installed telmox run over a small collection, and
// the package purged again without a trace.
#include <sys/file.h>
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

// Standard output of a shell command.
std::string output(const std::string& cmd) {
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

bool found(const std::string& program) { return sh("command -v " + program + " >/dev/null 2>&1") == 0; }

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, std::size_t(n)) : "(not a link)";
}

const char* const kInstalled[] = {"/usr/lib/telmox", "/etc/telmox", "/var/log/telmox",
                                  "/usr/bin/telmox", "/usr/bin/kalvorin",
                                  "/usr/share/man/man1/telmox.1.gz", "/usr/share/doc/telmox"};

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
      if (!found(tool)) GTEST_SKIP() << tool << " is missing (packages cmake, dpkg-dev)";
    const std::string bin = harness::bin_dir();
    const std::string build = bin.substr(0, bin.rfind('/'));
    ASSERT_EQ(sh("cd '" + t.path + "' && cpack -G DEB -B '" + t.path + "/out' --config '" + build +
                 "/CPackConfig.cmake' >cpack.log 2>&1"),
              0)
        << harness::read_file(t / "cpack.log");
    deb = output("ls '" + t.path + "'/out/telmox_*_*.deb");
    if (!deb.empty() && deb.back() == '\n') deb.pop_back();
    ASSERT_TRUE(harness::exists(deb)) << "no package in " << t.path << "/out";
  }

  std::string field(const std::string& name) { return output("dpkg-deb -f '" + deb + "' " + name); }

  harness::TempDir t;
  std::string deb;
};

TEST_F(Package, HoldsTheProgramsTheSettingsAsAConfigurationFileAndTheirLinks) {
  EXPECT_NE(deb.find("/telmox_2.21_"), std::string::npos) << deb;
  std::string depends = field("Depends");
  EXPECT_NE(depends.find("arj"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libclamav"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libarchive"), std::string::npos) << depends;
  EXPECT_EQ(field("Recommends"), "7zip, unar\n");
  EXPECT_EQ(output("dpkg-deb -I '" + deb + "' conffiles"), "/etc/telmox/TELMOX.INI\n");

  const std::string root = t / "root";
  ASSERT_EQ(sh("dpkg-deb -x '" + deb + "' '" + root + "'"), 0);
  for (const char* program : {"telmox", "kalvorin", "ARJ.EXE", "SCAN.EXE"}) {
    struct stat st;
    ASSERT_EQ(stat((root + "/usr/lib/telmox/" + program).c_str(), &st), 0) << program;
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111)) << program;
  }
  EXPECT_TRUE(harness::exists(root + "/usr/lib/telmox/signatures/test.hdb"));
  EXPECT_EQ(harness::read_file(root + "/etc/telmox/TELMOX.INI"),
            "C:\\USR\\LIB\\TELMOX\\SCAN.EXE\r\nC:\\USR\\LIB\\TELMOX\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  EXPECT_EQ(link_target(root + "/usr/bin/telmox"), "../lib/telmox/telmox");
  EXPECT_EQ(link_target(root + "/usr/bin/kalvorin"), "../lib/telmox/kalvorin");
  EXPECT_EQ(link_target(root + "/usr/lib/telmox/TELMOX.INI"), "../../../etc/telmox/TELMOX.INI");
  EXPECT_EQ(link_target(root + "/usr/lib/telmox/TELMOX.LOG"), "../../../var/log/telmox/TELMOX.LOG");
  EXPECT_EQ(harness::read_file(root + "/usr/lib/telmox/TELMOX.INI"),
            harness::read_file(root + "/etc/telmox/TELMOX.INI"));  // the link holds in any root
  struct stat st;
  EXPECT_TRUE(stat((root + "/var/log/telmox").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_FALSE(harness::exists(root + "/var/log/telmox/TELMOX.LOG"));  // made by the first run
  for (const char* page : {"telmox", "kalvorin"}) {
    std::string gz = root + "/usr/share/man/man1/" + page + ".1.gz";
    EXPECT_EQ(sh("gzip -dc '" + gz + "' | grep -q '^\\.TH '"), 0) << gz;
  }
  EXPECT_TRUE(harness::exists(root + "/usr/share/doc/telmox/copyright"));
}

TEST_F(Package, InstalledTelmoxVerifiesACollectionAndThePackageGoesWithoutATrace) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package on this machine needs root";
  if (!found("apt-get")) GTEST_SKIP() << "apt-get is missing";
  // One such test at a time on this machine, whichever build tree it runs in.
  int lock = open("/run/lock/telmox-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  if (sh("dpkg-query -W -f='${Status}' telmox 2>/dev/null | grep -q installed") == 0) {
    close(lock);
    GTEST_SKIP() << "a telmox package is installed on this machine; the test would replace it";
  }
  for (const char* path : kInstalled) ASSERT_FALSE(harness::exists(path)) << path << " is there already";

  const std::string apt = "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q ";
  // Purged again whatever happens below.
  struct Purge {
    std::string command;
    ~Purge() {
      if (sh("dpkg-query -W -f='${Status}' telmox 2>/dev/null | grep -q installed") == 0)
        sh(command + " >/dev/null 2>&1");
    }
  } purge{apt + "purge telmox"};
  ASSERT_EQ(sh(apt + "install '" + deb + "' >'" + t.path + "/apt.log' 2>&1"), 0)
      << harness::read_file(t / "apt.log");

  // A small collection: a clean archive and one with the EICAR test file.
  ASSERT_EQ(sh("mkdir '" + t.path + "/src' '" + t.path + "/in'"), 0);
  harness::write_file(t / "src/readme.txt", "nothing to see here\n");
  harness::write_file(t / "src/eicar.com", harness::eicar());
  const std::string q = " </dev/null >/dev/null 2>&1";
  EXPECT_EQ(sh("cd '" + t.path + "/src' && arj a -y ../in/CLEAN.ARJ readme.txt" + q), 0);
  EXPECT_EQ(sh("cd '" + t.path + "/src' && arj a -y ../in/EICAR.ARJ readme.txt eicar.com" + q), 0);

  harness::Options o;
  o.argv = {"/usr/bin/telmox", "*.ARJ"};
  o.cwd = t / "in";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console) << harness::escape(r.out);
  std::string log = harness::exists("/var/log/telmox/TELMOX.LOG")
                        ? harness::read_file("/var/log/telmox/TELMOX.LOG")
                        : "(no log)";
  EXPECT_NE(log.find("]] Verification of file: CLEAN.ARJ"), std::string::npos) << harness::escape(log);
  EXPECT_NE(log.find("]] Verification of file: EICAR.ARJ"), std::string::npos) << harness::escape(log);
  EXPECT_NE(log.find("Eicar"), std::string::npos) << harness::escape(log);
  EXPECT_EQ(link_target("/usr/lib/telmox/TELMOX.LOG"), "../../../var/log/telmox/TELMOX.LOG");
  if (found("man")) {
    EXPECT_EQ(output("man -w telmox 2>/dev/null"), "/usr/share/man/man1/telmox.1.gz\n");
  }

  EXPECT_EQ(sh(apt + "purge telmox >>'" + t.path + "/apt.log' 2>&1"), 0) << harness::read_file(t / "apt.log");
  for (const char* path : kInstalled) EXPECT_FALSE(harness::exists(path)) << path << " left behind";
  EXPECT_NE(sh("dpkg-query -W -f='${Status}' telmox 2>/dev/null | grep -q installed"), 0);
  close(lock);
}

}  // namespace
