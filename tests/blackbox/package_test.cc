// The Debian package as a user gets it: made by the build (cpack), its
// control data and contents read back, and, as root, installed on this
// machine with apt, the installed telmox run over a small collection by
// root and by a member of the group telmox, the log rotated, and the
// package purged again without a trace.
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

// std::system returns a wait status, not an exit code, so the code is taken out of it here. A
// shell that died by a signal or could not be started gives -1, which no caller takes for the 0 of
// success.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Standard output of a shell command.
std::string output(const std::string& cmd) {
  std::string text;
  // The command's exit status is dropped by pclose, so a failing command shows up only through
  // what it printed; if popen itself fails the text is empty.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

bool found(const std::string& program) { return sh("command -v " + program + " >/dev/null 2>&1") == 0; }

// readlink does not follow the link and does not end the text with a NUL, hence the string built
// from n. Anything that is not a link gives "(not a link)", which differs from each target the
// tests expect.
std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, std::size_t(n)) : "(not a link)";
}

// Owner, group and mode as stat shows them: "root:telmox 664".
std::string owner_and_mode(const std::string& path) {
  std::string text = output("stat -c '%U:%G %a' '" + path + "' 2>&1");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* const kInstalled[] = {"/usr/lib/telmox", "/etc/telmox", "/var/log/telmox",
                                  "/usr/bin/telmox", "/usr/bin/kalvorin",
                                  "/usr/share/man/man1/telmox.1.gz", "/usr/share/doc/telmox",
                                  "/etc/logrotate.d/telmox"};
const char kLog[] = "/var/log/telmox/TELMOX.LOG";

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
      if (!found(tool)) GTEST_SKIP() << tool << " is missing (packages cmake, dpkg-dev)";
    const std::string bin = harness::bin_dir();
    // The parent of the program directory is taken as the build tree: "/x/build/bin" gives
    // "/x/build", where CPackConfig.cmake is looked for.
    const std::string build = bin.substr(0, bin.rfind('/'));
    ASSERT_EQ(sh("cd '" + t.path + "' && cpack -G DEB -B '" + t.path + "/out' --config '" + build +
                 "/CPackConfig.cmake' >cpack.log 2>&1"),
              0)
        << harness::read_file(t / "cpack.log");
    // The wildcards stand outside the quotes so that the shell expands them. Two packages would
    // leave a line break inside the name, and the check below would find no such file.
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
  EXPECT_NE(depends.find("adduser"), std::string::npos) << depends;  // for the group
  EXPECT_EQ(field("Recommends"), "clamav-freshclam, 7zip, unar\n");
  EXPECT_EQ(output("dpkg-deb -I '" + deb + "' conffiles"),
            "/etc/telmox/TELMOX.INI\n/etc/logrotate.d/telmox\n");
  EXPECT_NE(output("dpkg-deb -I '" + deb + "' postinst").find("addgroup --system"), std::string::npos);
  // The log's directory is root's and closed to every group.
  std::string contents = output("dpkg-deb -c '" + deb + "'");
  std::size_t dir = contents.find(" ./var/log/telmox/\n");
  ASSERT_NE(dir, std::string::npos) << contents;
  std::size_t line = contents.rfind('\n', dir) + 1;
  EXPECT_EQ(contents.substr(line, 20), "drwxr-xr-x root/root") << contents.substr(line, dir - line);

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

// The log is rotated weekly, twelve kept, compressed from the second
// rotation on, into a new log the group may append to; never copied and
// emptied under a run that is writing it.
TEST_F(Package, RotatesTheLogIntoANewLogOfTheGroup) {
  const std::string root = t / "root";
  ASSERT_EQ(sh("dpkg-deb -x '" + deb + "' '" + root + "'"), 0);
  const std::string rules = harness::read_file(root + "/etc/logrotate.d/telmox");
  for (const char* directive : {"weekly", "rotate 12", "compress", "delaycompress", "create 0664 root telmox"})
    EXPECT_NE(rules.find(std::string("\n\t") + directive + "\n"), std::string::npos) << directive;
  std::string directives;  // the file less its comments
  for (std::size_t at = 0, end; at < rules.size(); at = end + 1) {
    end = std::min(rules.find('\n', at), rules.size());
    if (rules[at] != '#') directives += rules.substr(at, end - at) + "\n";
  }
  EXPECT_EQ(directives.find("copytruncate"), std::string::npos) << directives;
  EXPECT_NE(rules.find("\n/var/log/telmox/TELMOX.LOG {\n"), std::string::npos) << rules;

  if (!found("logrotate")) GTEST_SKIP() << "logrotate is missing (package logrotate): its reading of the file is not checked";
  // logrotate refuses a group that this machine lacks; where the package
  // is not installed the test reads the rules with the group of this run.
  std::string checked = rules;
  if (getgrnam("telmox") == nullptr) {
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    checked.replace(checked.find("root telmox"), 11, std::string("root ") + own->gr_name);
  }
  harness::write_file(t / "telmox.rotate", checked);
  std::string debug = output("logrotate -d -s '" + t.path + "/state' '" + t.path + "/telmox.rotate' 2>&1; echo rc=$?");
  EXPECT_NE(debug.find("rotating pattern: /var/log/telmox/TELMOX.LOG  weekly (12 rotations)"), std::string::npos)
      << debug;
  EXPECT_EQ(debug.find("error"), std::string::npos) << debug;
  EXPECT_NE(debug.find("rc=0\n"), std::string::npos) << debug;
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
  ASSERT_EQ(getgrnam("telmox"), nullptr) << "a group telmox is there already";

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

  // The group, the log's directory closed to it, and the log open to it,
  // there before the first run.
  const group* g = getgrnam("telmox");
  ASSERT_NE(g, nullptr) << "no group telmox";
  const unsigned telmox_gid = g->gr_gid;
  EXPECT_LT(telmox_gid, 1000u) << "not a system group";
  EXPECT_EQ(owner_and_mode("/var/log/telmox"), "root:root 755");
  EXPECT_EQ(owner_and_mode(kLog), "root:telmox 664");
  EXPECT_EQ(harness::read_file(kLog), "");

  // A small collection: a clean archive and one with the EICAR test file,
  // in a directory of root's and in one of a plain user's.
  const std::string in = t / "in", user_in = t / "user", user_home = t / "home";
  ASSERT_EQ(sh("mkdir '" + t.path + "/src' '" + in + "' '" + user_in + "' '" + user_home + "'"), 0);
  harness::write_file(t / "src/readme.txt", "nothing to see here\n");
  harness::write_file(t / "src/eicar.com", harness::eicar());
  const std::string q = " </dev/null >/dev/null 2>&1";
  EXPECT_EQ(sh("cd '" + t.path + "/src' && arj a -y ../in/CLEAN.ARJ readme.txt" + q), 0);
  EXPECT_EQ(sh("cd '" + t.path + "/src' && arj a -y ../in/EICAR.ARJ readme.txt eicar.com" + q), 0);
  ASSERT_EQ(sh("cp '" + in + "'/*.ARJ '" + user_in + "' && chown -R 65534:65534 '" + user_in + "' '" +
               user_home + "'"),
            0);
  mode_t umask_before = umask(022);  // as root's shell has it

  const std::string clean_entry = "]] Verification of file: CLEAN.ARJ";
  auto run_telmox = [&](const std::string& user, const std::vector<unsigned>& groups) {
    harness::Options o;
    o.argv = {"/usr/bin/telmox", "*.ARJ"};
    o.cwd = user.empty() ? in : user_in;
    o.run_as = user;
    o.run_groups = groups;
    o.env = {{"HOME", user.empty() ? t.path : user_home}};
    return harness::run(o);
  };
  auto log = [] { return harness::exists(kLog) ? harness::read_file(kLog) : "(no log)"; };

  harness::Result r = run_telmox("", {});
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console) << harness::escape(r.out);
  EXPECT_NE(log().find(clean_entry), std::string::npos) << harness::escape(log());
  EXPECT_NE(log().find("]] Verification of file: EICAR.ARJ"), std::string::npos) << harness::escape(log());
  EXPECT_NE(log().find("Eicar"), std::string::npos) << harness::escape(log());
  EXPECT_EQ(owner_and_mode(kLog), "root:telmox 664");  // a run as root leaves it the group's
  EXPECT_EQ(link_target("/usr/lib/telmox/TELMOX.LOG"), "../../../var/log/telmox/TELMOX.LOG");
  if (found("man")) {
    EXPECT_EQ(output("man -w telmox 2>/dev/null"), "/usr/share/man/man1/telmox.1.gz\n");
  }

  // kalvorin from PATH, in /etc/telmox, finds the tools beside itself and
  // writes the settings the package ships; a plain user is refused there
  // before the first question.
  const std::string shipped = harness::read_file("/etc/telmox/TELMOX.INI");
  for (const char* user : {"", "nobody"}) {
    SCOPED_TRACE(*user ? user : "root");
    harness::Options k;
    k.argv = {"/usr/bin/kalvorin"};
    k.cwd = "/etc/telmox";
    k.env = {{"PATH", "/usr/bin:/bin"}};
    k.run_as = user;
    harness::Session s(k);
    if (!*user) {
      for (const auto& [prompt, key] : {std::pair<const char*, const char*>{"[Y/N]: ", "n"},
                                        {"[0..9 sec.]: ", "0"}, {"values ? [Y/N]: ", "y"}}) {
        if (!s.wait_for(prompt)) break;
        s.send(key);
      }
    }
    harness::Result k_result = s.finish();
    if (!*user) {
      EXPECT_EQ(k_result.exit_code, 0) << harness::escape(k_result.console);
      EXPECT_EQ(k_result.err, "KALVORIN: wrote /etc/telmox/TELMOX.INI\n");
    } else {
      EXPECT_EQ(k_result.exit_code, 5) << harness::escape(k_result.console);
      EXPECT_EQ(k_result.err.rfind("KALVORIN: cannot write /etc/telmox/TELMOX.INI: Permission denied.", 0), 0u)
          << k_result.err;
    }
    EXPECT_EQ(harness::escape(harness::read_file("/etc/telmox/TELMOX.INI")), harness::escape(shipped));
  }

  // A member of the group runs telmox with nothing more to do; a user
  // outside it cannot write the log, and the run stops before its first
  // archive.
  r = run_telmox("nobody", {telmox_gid});
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console) << harness::escape(r.out) << harness::escape(r.err);
  EXPECT_EQ(count_of(log(), clean_entry), 2u) << harness::escape(log());
  const std::string before_outsider = log();
  r = run_telmox("nobody", {});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find("Runtime error 005 at open_session_log."), std::string::npos) << harness::escape(r.out);
  EXPECT_EQ(log(), before_outsider);

  if (found("logrotate")) {
    const std::string debug = output("logrotate -d /etc/logrotate.d/telmox 2>&1; echo rc=$?");
    EXPECT_EQ(debug.find("error"), std::string::npos) << debug;
    EXPECT_NE(debug.find("rc=0\n"), std::string::npos) << debug;
    // Two rotations, forced: the first renames the log to TELMOX.LOG.1 and
    // makes a new one for the group, where the next run writes; the second
    // compresses the first's copy.
    const std::string rotate = "logrotate -f -s '" + t.path + "/logrotate.state' /etc/logrotate.d/telmox";
    const std::string first = log();
    ASSERT_EQ(sh(rotate + " >'" + t.path + "/rotate.log' 2>&1"), 0) << harness::read_file(t / "rotate.log");
    EXPECT_EQ(harness::read_file("/var/log/telmox/TELMOX.LOG.1"), first);
    EXPECT_EQ(owner_and_mode(kLog), "root:telmox 664");
    r = run_telmox("nobody", {telmox_gid});
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.out);
    const std::string second = log();
    EXPECT_EQ(count_of(second, clean_entry), 1u) << harness::escape(second);
    ASSERT_EQ(sh(rotate + " >'" + t.path + "/rotate.log' 2>&1"), 0) << harness::read_file(t / "rotate.log");
    EXPECT_EQ(harness::read_file("/var/log/telmox/TELMOX.LOG.1"), second);
    EXPECT_EQ(output("gzip -dc /var/log/telmox/TELMOX.LOG.2.gz"), first);
  }

  // A log that went missing: TELMOX makes it anew, open to the group of
  // its maker whatever the umask; configuring the package again gives it
  // back to the group telmox.
  ASSERT_EQ(unlink(kLog), 0);
  r = run_telmox("", {});
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.out);
  EXPECT_EQ(owner_and_mode(kLog), "root:root 664");
  const std::string remade = log();
  EXPECT_EQ(count_of(remade, clean_entry), 1u) << harness::escape(remade);
  EXPECT_EQ(sh("DEBIAN_FRONTEND=noninteractive dpkg-reconfigure telmox >/dev/null 2>&1"), 0);
  EXPECT_EQ(owner_and_mode(kLog), "root:telmox 664");
  EXPECT_EQ(log(), remade);
  umask(umask_before);

  EXPECT_EQ(sh(apt + "purge telmox >>'" + t.path + "/apt.log' 2>&1"), 0) << harness::read_file(t / "apt.log");
  for (const char* path : kInstalled) EXPECT_FALSE(harness::exists(path)) << path << " left behind";
  EXPECT_EQ(getgrnam("telmox"), nullptr) << "the group telmox left behind";
  EXPECT_NE(sh("dpkg-query -W -f='${Status}' telmox 2>/dev/null | grep -q installed"), 0);
  close(lock);
}

}  // namespace
