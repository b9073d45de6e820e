// SCAN.EXE, the scanner adapter over libclamav, run as TELMOX runs it: from
// a work directory inside a start directory, with "." and the option text,
// writing "..\report.vir".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/scan_world.h"

namespace {

using harness::exists;
using harness::read_file;
using harness::write_file;

using harness::eicar;
using scan_world::body;
using scan_world::bundled;
using scan_world::crlf_lines;
using scan_world::kEicarName;
using scan_world::kNoMemory;
using scan_world::scanner;
using scan_world::sh;

const char kClamFile[] = "/usr/share/clamav-testfiles/clam.exe";
// The option text with the memory scan switched on, the counterpart of kNoMemory in the memory
// test.
const char kMemory[] = "/a/m/chkhi/nobreak/nopause/noexpire/report";

// Each test gets its own START directory with WORK inside it. The adapter runs in WORK and is told
// to write "..\report.vir", so the report lands in START, beside the scanned directory and not
// among the scanned files.
class ScanAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    start = tmp / "START";
    work = start + "/WORK";
    // Some scans run as "nobody", who must pass through the temporary directory and create the
    // report in START. The explicit chmod sets the modes whatever the umask is.
    sh("mkdir -p " + work + " && chmod 0777 " + tmp.path + " " + start + " " + work);
  }

  // The words of `prefix` come before the scanner on the command line, so that a wrapper can start
  // it. An empty `database` adds no SCAN_EXE_DATABASE at all, which leaves the adapter to its own
  // default.
  harness::Result scan(const std::vector<std::string>& words, const std::string& database,
                       const std::string& run_as = "", const std::vector<std::string>& prefix = {}) {
    harness::Options o;
    o.argv = prefix;
    o.argv.push_back(scanner());
    for (const std::string& w : words) o.argv.push_back(w);
    o.cwd = work;
    o.pty = false;
    o.run_as = run_as;
    if (!database.empty()) o.env.push_back({"SCAN_EXE_DATABASE", database});
    return harness::run(o);
  }
  harness::Result scan_work(const std::string& database = bundled(), const std::string& run_as = "") {
    return scan({".", kNoMemory, "..\\report.vir"}, database, run_as);
  }
  // The default name is in capitals although the launches ask for "report.vir": a report made anew
  // gets the DOS name, while one that exists keeps its own spelling.
  std::string report(const std::string& name = "REPORT.VIR") { return read_file(start + "/" + name); }
  std::string summary_of(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

  harness::TempDir tmp;
  std::string start, work;
};

TEST_F(ScanAdapter, ReportHasSevenHeaderLinesCrLfAndReplacesAnOlderOne) {
  write_file(work + "/CLEAN.TXT", "nothing to see\r\n");
  write_file(start + "/report.vir", std::string(5000, 'x') + "\r\nold finding: Old.Virus\r\n");
  harness::Result r = scan_work();
  EXPECT_EQ(r.exit_code, 0) << r.console;

  // The older report is replaced where it is, under its own name.
  EXPECT_FALSE(exists(start + "/REPORT.VIR"));
  std::string text = report("report.vir");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("Old.Virus"), std::string::npos);
  // Every CR belongs to a CR LF and every LF to one: no other line ends.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      EXPECT_EQ(text.substr(i, 2), "\r\n") << i;
    }
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
    }
  }
  std::vector<std::string> lines = crlf_lines(text);
  ASSERT_EQ(lines.size(), 8u) << harness::escape(text);
  EXPECT_EQ(lines[0].rfind("SCAN.EXE ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("libclamav"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("2 signatures"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("Date: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("Target: .", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], std::string("Options: . ") + kNoMemory + " ..\\report.vir");
  // The bundled signatures: the note on the set-up says so.
  EXPECT_EQ(lines[5],
            "Note: only the test signatures are loaded: no real virus will be found; install clamav-freshclam "
            "or set SCAN_EXE_DATABASE");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Summary: 1 files scanned, 0 infected, 0 not examined in full, 0 other entries skipped");
  EXPECT_EQ(r.console, lines[7] + "\r\n");
}

// The start directory holds the whole collection: a launch that had to
// list it to find the report would pay for every archive in it. A new
// report is made so that the next launch finds it with one look-up: here
// the next launch runs in a start directory that cannot be listed at all.
TEST_F(ScanAdapter, ALaterLaunchFindsTheReportWithoutListingTheStartDirectory) {
  std::string user = geteuid() == 0 ? "nobody" : "";  // root lists what it likes
  write_file(work + "/CLEAN.TXT", "nothing to see\r\n");
  harness::Result first = scan_work(bundled(), user);
  ASSERT_EQ(first.exit_code, 0) << first.console;
  // Write and search permission without read: files can be opened or created by name, but the
  // directory cannot be listed.
  sh("chmod 0333 " + start);
  // The infected file makes the second result differ from the first, so the report of the first
  // launch cannot pass for that of the second.
  write_file(work + "/V.COM", eicar());
  harness::Result second = scan_work(bundled(), user);
  // The mode is put back before the checks, since a failed ASSERT would return and leave START
  // unlistable.
  sh("chmod 0777 " + start);
  EXPECT_EQ(second.exit_code, 1) << second.console;
  std::vector<std::string> lines = body(report());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("V.COM: ") + kEicarName);
}

// What stands in the report's place: a link is replaced, never followed;
// a directory stays as it was and the report cannot be written.
TEST_F(ScanAdapter, WhatStandsInTheReportsPlace) {
  harness::TempDir outside;
  write_file(outside / "TARGET", "keep\r\n");
  write_file(work + "/CLEAN.TXT", "nothing to see\r\n");
  {
    SCOPED_TRACE("a link");
    ASSERT_EQ(symlink((outside / "TARGET").c_str(), (start + "/REPORT.VIR").c_str()), 0);
    harness::Result r = scan_work();
    EXPECT_EQ(r.exit_code, 0) << r.console;
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that had been left in place and
    // report the regular file behind it.
    ASSERT_EQ(lstat((start + "/REPORT.VIR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(outside / "TARGET"), "keep\r\n");
    EXPECT_GE(crlf_lines(report()).size(), 8u);
  }
  {
    SCOPED_TRACE("a directory");
    ASSERT_EQ(unlink((start + "/REPORT.VIR").c_str()), 0);
    // The file inside shows whether the directory was touched, and keeps it from being replaced as
    // an empty one could be.
    sh("mkdir " + start + "/REPORT.VIR && echo x > " + start + "/REPORT.VIR/INSIDE");
    harness::Result r = scan_work();
    EXPECT_EQ(r.exit_code, 2) << r.console;
    EXPECT_NE(r.console.find("cannot be written"), std::string::npos) << r.console;
    EXPECT_EQ(read_file(start + "/REPORT.VIR/INSIDE"), "x\n");
    std::vector<std::string> left = harness::entries(start);  // no temporary file left
    EXPECT_EQ(left, (std::vector<std::string>{"REPORT.VIR", "WORK"}));
  }
}

// The codes are 0 for clean, 1 for a finding and 2 for a scan that could not be done in full. The
// cases share one START, so from the second on a report of the round before is in place and has to
// be replaced.
TEST_F(ScanAdapter, ExitCodes) {
  harness::TempDir empty_db;
  struct Case {
    const char* what;
    std::string content;
    std::string database;
    int exit_code;
  } cases[] = {
      {"clean", "hello", bundled(), 0},
      {"infected", eicar(), bundled(), 1},
      {"missing database", "hello", empty_db / "none", 2},
      {"empty database", "hello", empty_db.path, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work + "/FILE.COM", c.content);
    harness::Result r = scan_work(c.database);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    // A report is written whatever the outcome, so no stale one survives;
    // a new one under its DOS name, as later launches find it at once.
    EXPECT_EQ(crlf_lines(report()).size() >= 8, true) << harness::escape(report());
    EXPECT_FALSE(exists(start + "/report.vir"));
    if (c.exit_code == 2) {
      EXPECT_NE(report().find("signatures cannot be loaded"), std::string::npos) << harness::escape(report());
    }
  }
}

TEST_F(ScanAdapter, HiddenAndNestedFilesAreScannedLinksAndSpecialFilesAreNot) {
  harness::TempDir outside;
  write_file(outside / "EVIL.COM", eicar());
  // The / of the temporary directory binds tighter than +, so the space in "EVIL.COM " ends up
  // after the path and separates the two arguments of cp.
  sh("mkdir -p " + outside / "EVILDIR" + " && cp " + outside / "EVIL.COM " + outside / "EVILDIR/");
  write_file(work + "/.hidden", eicar());
  sh("mkdir -p " + work + "/sub/deep");
  write_file(work + "/sub/deep/IN.COM", eicar());
  write_file(work + "/CLEAN.TXT", "clean");
  ASSERT_EQ(symlink((outside / "EVIL.COM").c_str(), (work + "/LINK.COM").c_str()), 0);
  ASSERT_EQ(symlink((outside / "EVILDIR").c_str(), (work + "/LINKDIR").c_str()), 0);
  // Opening a FIFO for reading waits for a writer, and there is none: an adapter that tried to
  // scan it would hang.
  ASSERT_EQ(mkfifo((work + "/FIFO").c_str(), 0644), 0);

  harness::Result r = scan_work();
  EXPECT_EQ(r.exit_code, 1) << r.console;
  // The three files scanned are .hidden, IN.COM and CLEAN.TXT; the three entries skipped are
  // LINK.COM, LINKDIR and FIFO. The plain directories sub and deep count as neither. Following
  // either link would raise the number infected above 2.
  std::vector<std::string> expected = {
      std::string(".hidden: ") + kEicarName,
      std::string("sub\\deep\\IN.COM: ") + kEicarName,
      "Summary: 3 files scanned, 2 infected, 0 not examined in full, 3 other entries skipped",
  };
  EXPECT_EQ(body(report()), expected);
  EXPECT_EQ(crlf_lines(r.console), expected);
}

TEST_F(ScanAdapter, NamesWithControlBytesAreEscaped) {
  std::string name = "a\nb\x1b[2J\rc\\d\x7f";
  write_file(work + "/" + name, eicar());
  harness::Result r = scan_work();
  EXPECT_EQ(r.exit_code, 1) << r.console;
  // The backslash of the name is escaped as well, because a bare one separates directories in the
  // report, as in "sub\deep\IN.COM". With that, a name holding the four characters \x0A cannot
  // look like one holding a line feed.
  std::string line = std::string("a\\x0Ab\\x1B[2J\\x0Dc\\x5Cd\\x7F: ") + kEicarName;
  std::vector<std::string> lines = body(report());
  ASSERT_EQ(lines.size(), 2u) << harness::escape(report());
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(crlf_lines(r.console)[0], line);
  // The cast matters where char is signed: a byte above 0x7F would be negative there and count as
  // a control byte.
  for (char c : report())
    EXPECT_FALSE((unsigned char)c < 0x20 && c != '\r' && c != '\n') << harness::escape(report());
}

TEST_F(ScanAdapter, UnreadableFileIsNamedAndNeverCalledClean) {
  struct Case {
    const char* what;
    bool with_virus;
    int exit_code;
  } cases[] = {{"alone", false, 2}, {"beside a virus", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sh("rm -f " + work + "/*");
    // Mode 0000 does not stop root from reading, which is why the scan below runs as "nobody" when
    // the tests run as root.
    write_file(work + "/LOCKED.TXT", "secret", 0000);
    if (c.with_virus) write_file(work + "/VIRUS.COM", eicar());
    harness::Result r = scan_work(bundled(), getuid() == 0 ? "nobody" : "");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    std::vector<std::string> lines = body(report());
    std::vector<std::string> expected = {"LOCKED.TXT: not examined: cannot be read (Permission denied)"};
    if (c.with_virus) expected.push_back(std::string("VIRUS.COM: ") + kEicarName);
    // The locked file counts among the files scanned and among those not examined. Beside the
    // virus that makes 2 scanned, 1 infected, 1 not examined, and the exit code is 1: a finding
    // outranks an unexamined file.
    expected.push_back(std::string("Summary: ") + (c.with_virus ? "2" : "1") + " files scanned, " +
                       (c.with_virus ? "1" : "0") + " infected, 1 not examined in full, 0 other entries skipped");
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(ScanAdapter, ArchiveMembersAreNamedEncryptedOnesAreNotCalledClean) {
  if (!exists(kClamFile)) GTEST_SKIP() << kClamFile << " missing (package clamav-testfiles)";
  harness::TempDir src;
  write_file(src / "eicar.com", eicar());
  write_file(src / "clean.txt", "clean text\r\n");
  sh("cp " + std::string(kClamFile) + " " + src.path);
  std::string quiet = " >/dev/null 2>&1";
  sh("cd " + src.path + " && zip -q " + work + "/E.ZIP eicar.com clean.txt");
  sh("cd " + src.path + " && arj a -y " + work + "/E.ARJ clean.txt eicar.com" + quiet);
  sh("cd " + src.path + " && arj a -y " + work + "/CLAM.ARJ clam.exe" + quiet);
  sh("cd " + src.path + " && zip -q -P secret " + work + "/SECRET.ZIP clean.txt");
  sh("cd " + src.path + " && arj a -y -gsecret " + work + "/SECRET.ARJ clean.txt" + quiet);
  // An encrypted ARJ member inside a Zip: named through both levels.
  sh("cd " + work + " && zip -q " + work + "/OUTER.ZIP SECRET.ARJ");
  // A program holding bytes that look like the local header of an
  // encrypted Zip member, with no directory: no Zip, no member, nothing
  // encrypted.
  std::string program = "\x7f" "ELF\x02\x01\x01";
  for (int i = 0; i < 2000; ++i) program += char((i * 131 + 7) & 0xFF);
  program += std::string("PK\x03\x04\x14\x00\x01\x00\x08\x00", 10) + std::string(16, '\x11') +
             std::string("\x02\x00\x00\x00}+", 6);
  for (int i = 0; i < 2000; ++i) program += char((i * 37 + 3) & 0xFF);
  write_file(work + "/PROG.BIN", program);

  harness::Result r = scan_work();
  EXPECT_EQ(r.exit_code, 1) << r.console;
  std::vector<std::string> expected = {
      "CLAM.ARJ/clam.exe: ClamAV-Test-File.UNOFFICIAL",
      std::string("E.ARJ/eicar.com: ") + kEicarName,
      std::string("E.ZIP/eicar.com: ") + kEicarName,
      "OUTER.ZIP/SECRET.ARJ/clean.txt: not examined: encrypted member",
      "SECRET.ARJ/clean.txt: not examined: encrypted member",
      "SECRET.ZIP/clean.txt: not examined: encrypted member",
      "Summary: 7 files scanned, 3 infected, 3 not examined in full, 0 other entries skipped",
  };
  EXPECT_EQ(body(report()), expected);

  // Without the infected ones, the encrypted members alone make it 2.
  sh("rm " + work + "/E.ZIP " + work + "/E.ARJ " + work + "/CLAM.ARJ");
  r = scan_work();
  EXPECT_EQ(r.exit_code, 2) << r.console;
}

TEST_F(ScanAdapter, BeyondTheEngineLimitsIsNotCalledClean) {
  // 18 levels of Zip around a clean file: the engine stops at 17.
  write_file(work + "/L0.zip", "clean at the bottom");
  std::string cmd = "cd " + work;
  // Each round packs the file of the round before and deletes it, so only L18.zip is left. L0.zip
  // is plain text in spite of its name; the first real Zip is L1.zip.
  for (int i = 1; i <= 18; ++i) {
    std::string inner = "L" + std::to_string(i - 1) + ".zip";
    cmd += " && zip -q L" + std::to_string(i) + ".zip " + inner + " && rm " + inner;
  }
  sh(cmd + " && mv L18.zip DEEP.ZIP");
  // A file over 100 MB (sparse: it costs no disk).
  sh("truncate -s 101M " + work + "/BIG.DAT");
  harness::Result r = scan_work();
  EXPECT_EQ(r.exit_code, 2) << r.console;
  std::vector<std::string> expected = {
      "BIG.DAT: not examined: beyond the engine's limits (Heuristics.Limits.Exceeded.MaxFileSize)",
      "DEEP.ZIP: not examined: beyond the engine's limits (Heuristics.Limits.Exceeded.MaxRecursion)",
      "Summary: 2 files scanned, 0 infected, 2 not examined in full, 0 other entries skipped",
  };
  // Neither file holds a virus, yet the exit code is 2 and each gets a line with the limit it ran
  // into.
  EXPECT_EQ(body(report()), expected);
}

TEST_F(ScanAdapter, NoRoomForUnpackedMembersIsNotCalledClean) {
  // Mounting needs root. unshare -m gives the command a mount namespace of its own, so the small
  // file system is not seen by the rest of the machine and goes when the adapter ends.
  if (getuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  harness::TempDir src;
  write_file(src / "eicar.com", eicar());
  sh("cd " + src.path + " && arj a -y " + work + "/E.ARJ eicar.com >/dev/null 2>&1");
  std::string full = tmp / "FULL";
  sh("mkdir -p " + full);
  // A 64 KiB file system, filled up, as the engine's temporary directory.
  std::string inner = "mount -t tmpfs -o size=64k tmpfs " + full + " && (dd if=/dev/zero of=" + full +
                      "/fill bs=4k 2>/dev/null; true) && TMPDIR=" + full + " exec \"$0\" \"$@\"";
  // sh -c takes the word after the script as $0 and the rest as "$@". The scanner's path follows
  // the prefix, so exec turns the shell into the adapter with its usual arguments. The "true" in
  // the script is needed because dd ends with an error once the file system is full.
  harness::Result r = scan({".", kNoMemory, "..\\report.vir"}, bundled(), "", {"/usr/bin/unshare", "-m", "sh", "-c", inner});
  EXPECT_EQ(r.exit_code, 2) << r.console << r.err;
  std::vector<std::string> lines = body(report());
  ASSERT_EQ(lines.size(), 2u) << harness::escape(report());
  // Only the beginning is compared, as the rest of the line is the engine's own wording.
  EXPECT_EQ(lines[0].rfind("E.ARJ: not examined: engine error: ", 0), 0u) << lines[0];
}

TEST_F(ScanAdapter, MemoryIsScannedWithMAndChkhiOnly) {
  // A program of our own, known to a signature of its own, kept running.
  harness::TempDir db;
  std::string prog = db / "sleeper";
  sh("cp /bin/sleep " + prog);
  // A line of an .hdb file is MD5, size and name, so the signature is worked out from the copied
  // program itself. The bundled signatures are added because SCAN_EXE_DATABASE names this one
  // directory for the whole scan.
  sh("cd " + db.path + " && printf '%s:%s:Test.Sleeper\\n' $(md5sum sleeper | cut -d' ' -f1) $(stat -c %s sleeper) "
     "> test.hdb && cat " + bundled() + "/*.hdb >> test.hdb");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // execl returns only when it fails. _exit then ends the child without running the exit
    // handlers and buffered output it shares with the test program.
    execl(prog.c_str(), "sleeper", "60", (char*)nullptr);
    _exit(127);
  }
  // Gives the child time to become the sleeper; before execl succeeds it is still a copy of the
  // test program, which the signature does not match.
  usleep(200 * 1000);

  harness::Result with = scan({".", kMemory, "..\\report.vir"}, db.path);
  // Kept now because the second scan replaces the report.
  std::string with_report = report();
  harness::Result without = scan({".", kNoMemory, "..\\report.vir"}, db.path);
  std::string without_report = report();
  // The sleeper is ended and reaped before the first check, so no outcome of the checks leaves it
  // running.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  EXPECT_EQ(with.exit_code, 1) << with.console;
  // ClamAV adds ".UNOFFICIAL" to the name of a signature that does not come from its official
  // databases. The line is searched for in the whole report, since other processes may be listed
  // around it.
  std::string finding = "[process " + std::to_string(pid) + "] " + prog + ": Test.Sleeper.UNOFFICIAL";
  EXPECT_NE(with_report.find(finding + "\r\n"), std::string::npos) << harness::escape(with_report);
  EXPECT_NE(with_report.find("; memory: "), std::string::npos);
  // The work directory is empty, so without the memory scan there is nothing to find and the code
  // is 0.
  EXPECT_EQ(without.exit_code, 0) << without.console;
  EXPECT_EQ(without_report.find("Test.Sleeper"), std::string::npos);
  EXPECT_EQ(without_report.find("memory"), std::string::npos);
}

TEST_F(ScanAdapter, ReportNameResolvesLikeTelmoxAndUnknownSwitchesAreIgnored) {
  // TELMOX reads and deletes the report as "Report.vir": one existing under
  // that name is the one replaced.
  write_file(start + "/Report.vir", "old\r\n");
  write_file(work + "/V.COM", eicar());
  // The report argument is spelled in capitals while the file is "Report.vir": the match must
  // ignore case and keep the spelling found. The made-up switches come both joined in one word and
  // as words of their own.
  harness::Result r = scan({".", "/a/frobnicate/nomem", "/zz", "/report", "..\\REPORT.VIR"}, bundled());
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_FALSE(exists(start + "/report.vir"));
  EXPECT_FALSE(exists(start + "/REPORT.VIR"));
  std::vector<std::string> lines = body(read_file(start + "/Report.vir"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("V.COM: ") + kEicarName);
}

TEST_F(ScanAdapter, BundledSignaturesAreTheDefaultWithoutASystemDatabase) {
  struct stat st;
  // With one of these files installed the adapter could use the system database, and the check for
  // the bundled path would say nothing about the fallback.
  if (stat("/var/lib/clamav/main.cvd", &st) == 0 || stat("/var/lib/clamav/daily.cvd", &st) == 0 ||
      stat("/var/lib/clamav/daily.cld", &st) == 0)
    GTEST_SKIP() << "a system database is installed in /var/lib/clamav";
  write_file(work + "/V.COM", eicar());
  harness::Result r = scan_work("");
  EXPECT_EQ(r.exit_code, 1) << r.console;
  std::vector<std::string> lines = crlf_lines(report());
  ASSERT_GE(lines.size(), 2u);
  // The second header line names the directory the signatures came from, which tells the bundled
  // set from another one that also knows the test file.
  EXPECT_NE(lines[1].find("from " + bundled()), std::string::npos) << lines[1];
}

}  // namespace

namespace {

// The user's Ctrl-C during a scan ends the adapter by SIGINT and leaves no
// report: an interrupted scan must never read as a result.
TEST_F(ScanAdapter, CtrlCEndsTheScanBySigintWithoutAReport) {
  // Enough to keep the engine busy for a few seconds.
  sh("head -c 90000000 /dev/urandom > " + work + "/BIG.BIN");
  // The test forks for itself instead of using the harness, because it needs the process number to
  // send the signal while the scan runs.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The change of directory happens in the child alone. A failed start ends with 126 or 127, a
    // normal exit, so the WIFSIGNALED check catches it.
    if (chdir(work.c_str()) != 0) _exit(126);
    std::string db = "SCAN_EXE_DATABASE=" + bundled();
    // putenv keeps the pointer and does not copy the text, so `db` has to live until execl.
    putenv(db.data());
    std::string prog = scanner();
    execl(prog.c_str(), prog.c_str(), ".", kNoMemory, "..\\report.vir", (char*)nullptr);
    _exit(127);
  }
  // Half a second has to put the signal inside the scan: late enough for the adapter to have
  // started, and well before it is through the large file.
  usleep(500 * 1000);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The adapter must die of the signal itself. Catching it and leaving with some exit code would
  // fail here, even with no report written.
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended normally with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Both spellings are checked, the one asked for and the DOS name that a new report gets.
  EXPECT_FALSE(harness::exists(start + "/report.vir"));
  EXPECT_FALSE(harness::exists(start + "/REPORT.VIR"));
}

}  // namespace
