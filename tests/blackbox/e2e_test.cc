// TELMOX with the real ARJ.EXE and SCAN.EXE (Debian's arj, libclamav) over
// a collection made at test time that holds every kind of outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using harness::entries;
using harness::exists;
using harness::read_file;
using harness::write_file;

using harness::eicar;
// MixedCollectionInOneRun copies this archive in as CLAM.ARJ, and skips itself when the file is
// absent.
const char kClamArchive[] = "/usr/share/clamav-testfiles/clam.arj";

// A failed command ends only this helper: ASSERT_EQ returns from sh, so the test is marked failed
// but the caller goes on to its next line.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }


// "C:\..." for a host path, as a user would write it into TELMOX.INI.
std::string dos_path(const std::string& host) {
  // For example, /tmp/x/HOME becomes C:\tmp\x\HOME; the case of the letters stays as it is.
  std::string s = "C:" + host;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Makes logs of different runs comparable: "08:10:02  On: 03/01/1994" becomes "hh:mm:ss  On:
// mm/dd/yyyy". Only the digits are replaced, so the spacing around the stamps is still compared.
std::string mask_clock(const std::string& log) {
  std::string s = std::regex_replace(log, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "hh:mm:ss");
  return std::regex_replace(s, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}"), "mm/dd/yyyy");
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp / "HOME";
    start = tmp / "IN";
    sh("mkdir -p " + home + "/signatures " + start);
    for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"}) {
      // A fatal failure in SetUp keeps gtest from running the test body, so a program that was not
      // built is reported here and not as a wrong log.
      ASSERT_TRUE(exists(harness::bin_dir() + "/" + p)) << p << " not built";
      harness::copy_file(harness::bin_dir() + "/" + p, home + "/" + p);
    }
    sh("cp " + harness::bin_dir() + "/signatures/* " + home + "/signatures/");
  }

  // Each arj command runs inside src, so that members are stored under bare names, as the expected
  // line "eicar.com: ..." needs; the archives themselves go to start by full path.
  void make_collection() {
    harness::TempDir src;
    std::string q = " >/dev/null 2>&1";
    write_file(src / "readme.txt", "nothing but text\r\n");
    write_file(src / "eicar.com", eicar());
    write_file(src / "data.txt", std::string(300, 'A'));
    sh("cd " + src.path + " && arj a -y " + start + "/CLEAN.ARJ readme.txt" + q);
    sh("cd " + src.path + " && arj a -y " + start + "/EICAR.ARJ readme.txt eicar.com" + q);
    sh("cp " + std::string(kClamArchive) + " " + start + "/CLAM.ARJ");
    // Stored, then one byte of the stored data changed: the CRC test fails.
    sh("cd " + src.path + " && arj a -y -m0 " + start + "/CRC.ARJ data.txt" + q);
    std::string crc = read_file(start + "/CRC.ARJ");
    // The run of 300 letters can be found only because -m0 stored it uncompressed.
    std::size_t at = crc.find(std::string(300, 'A'));
    ASSERT_NE(at, std::string::npos);
    // Offset 100 lies well inside the 300 bytes, so the archive's headers and length stay intact
    // and only the data disagrees with its CRC.
    crc[at + 100] = 'B';
    write_file(start + "/CRC.ARJ", crc);
    write_file(start + "/NOTARJ.ARJ", "this is not an archive at all\r\n");
    sh("cd " + src.path + " && arj a -y -gsecret " + start + "/PASSWD.ARJ readme.txt" + q);
  }

  harness::TempDir tmp;
  std::string home, start;
};

TEST_F(EndToEnd, MixedCollectionInOneRun) {
  if (!exists(kClamArchive)) GTEST_SKIP() << kClamArchive << " missing (package clamav-testfiles)";
  make_collection();
  write_file(home + "/TELMOX.INI", dos_path(home) + "\\SCAN.EXE\r\n" + dos_path(home) +
                                       "\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  // Taken before the run, so that the comparison at the end shows anything added to or removed
  // from the collection.
  std::vector<std::string> before = entries(start);

  harness::Options o;
  o.argv = {home + "/telmox", "*.ARJ"};
  o.cwd = start;
  o.pty = false;
  // Kept outside HOME and IN, whose listings are compared exactly below.
  const std::string results = tmp / "results.tsv";
  o.env = {{"SCAN_EXE_DATABASE", home + "/signatures"}, {"TELMOX_RESULTS", results}};
  harness::Result r = harness::run(o);
  // Infected and failed archives do not change the exit code; the verdicts are in the log and the
  // results file.
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console) << harness::escape(r.err);

  // Byte FB is the check mark of code page 437. The headings below pad the name with dots to 13
  // characters (CLAM.ARJ and five, CLEAN.ARJ and four), so these eight dots start in the same
  // column.
  const std::string check = "........[\xFB]\r\n";
  const std::string stamp = "\r\nError encountered at: hh:mm:ss  On: mm/dd/yyyy\r\n";
  // Each archive's files and the whole archive beside them (ARCHIVE.ARJ).
  const std::string summary_one = "Summary: 2 files scanned, 1 infected, 0 not examined in full, 0 other entries skipped\r\n";
  // The archives are expected in name order, not in the order make_collection creates them.
  // EICAR.ARJ counts 3 files: its two members and the archive itself.
  std::string expected =
      "\r\nSession start: hh:mm:ss  On: mm/dd/yyyy\r\n"
      "Verification parameter : *.ARJ\r\n"
      "\r\n]] Verification of file: CLAM.ARJ....." + check +
      "\r\nclam.exe: ClamAV-Test-File.UNOFFICIAL\r\n" + summary_one +
      "\r\n]] Verification of file: CLEAN.ARJ...." + check +
      "\r\n]] Verification of file: CRC.ARJ" + stamp +
      "Some files in the archive CRC.ARJ failed ARJ's CRC test\r\n\r\n"
      "\r\n]] Verification of file: EICAR.ARJ...." + check +
      "\r\neicar.com: Eicar-Test-Signature.UNOFFICIAL\r\n"
      "Summary: 3 files scanned, 1 infected, 0 not examined in full, 0 other entries skipped\r\n"
      "\r\n]] Verification of file: NOTARJ.ARJ" + stamp +
      "The file NOTARJ.ARJ is not of the type ARJ\r\n\r\n"
      "\r\n]] Verification of file: PASSWD.ARJ" + stamp +
      "Could not find archive or archive is password protected\r\n\r\n"
      "\r\n[End of report]\r\n\r\n";
  std::string log = read_file(home + "/TELMOX.LOG");
  EXPECT_EQ(mask_clock(log), expected) << harness::escape(log);

  // The same verdicts for callers, one line per archive.
  std::string verdicts = std::regex_replace(
      read_file(results), std::regex("\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"),
      "\tSTART\n");
  // Path, verdict, infected count and start time, separated by tabs. The three failures look alike
  // here; only the log tells their reasons apart.
  EXPECT_EQ(verdicts, start + "/CLAM.ARJ\tinfected\t1\tSTART\n" + start + "/CLEAN.ARJ\tclean\t0\tSTART\n" +
                          start + "/CRC.ARJ\tfailed\t0\tSTART\n" + start + "/EICAR.ARJ\tinfected\t1\tSTART\n" +
                          start + "/NOTARJ.ARJ\tfailed\t0\tSTART\n" + start + "/PASSWD.ARJ\tfailed\t0\tSTART\n");

  // No work directory and no report left behind; the archives untouched.
  EXPECT_EQ(entries(start), before);
  // Beyond what SetUp copied, only the settings written above and the log may be here. Capitals
  // sort before small letters.
  EXPECT_EQ(entries(home), (std::vector<std::string>{"ARJ.EXE", "SCAN.EXE", "TELMOX.INI", "TELMOX.LOG",
                                                     "signatures", "telmox"}));
}

}  // namespace
