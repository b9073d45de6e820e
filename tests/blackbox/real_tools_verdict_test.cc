// telmox with the real ARJ.EXE and SCAN.EXE over archives made at test
// time, read back through the results file: an archive holding the EICAR
// test file is never clean, wherever in the archive the test file lies,
// whatever its members are called; an archive that arj itself made in
// the ordinary way is verified.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/telmox_world.h"
#include "tests/support/harness.h"
#include "tests/support/arj_writer.h"

namespace {

namespace tt = telmox_test;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The real tools' world, with a run that gives the verdicts.
struct RealWorld : tt::RealWorld {
  // Runs telmox over `spec`; returns the results file with the start times cut off.
  std::string verdicts(const std::string& spec, harness::Result* r = nullptr) const {
    const std::string results = tmp / "results.tsv";
    harness::Options o = options({spec});
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", tools + "/signatures"}, {"TELMOX_RESULTS", results}};
    harness::Result run = harness::run(o);
    EXPECT_EQ(run.exit_code, 0) << harness::escape(run.console);
    if (r) *r = run;
    std::string lines = harness::exists(results) ? harness::read_file(results) : "";
    harness::remove_tree(results);
    std::string out;
    for (std::size_t at = 0; at < lines.size();) {
      std::size_t end = lines.find('\n', at);
      std::string line = lines.substr(at, end - at);
      out += line.substr(0, line.rfind('\t')) + "\n";
      at = end == std::string::npos ? lines.size() : end + 1;
    }
    return out;
  }
};

using tt::real_tools_built;

hostile::Archive with(std::vector<hostile::Member> members) {
  hostile::Archive a;
  a.members = std::move(members);
  return a;
}

// The EICAR test file in the text that an archive keeps beside its
// members: comments and extended headers, of the archive and of a member.
// Each reaches the scanner as a file of its own.
TEST(RealToolsVerdict, TheTestFileInAHeaderIsNeverClean) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  const std::string virus = harness::eicar();
  struct Row {
    const char* name;
    hostile::Archive archive;
  };
  std::vector<Row> rows;
  {
    hostile::Archive a = with({hostile::stored_file("readme.txt", "text\r\n")});
    a.members[0].comment = virus;
    rows.push_back({"MCOMMENT.ARJ", a});
  }
  {
    hostile::Archive a = with({hostile::stored_file("readme.txt", "text\r\n")});
    a.members[0].ext_headers = {virus};
    rows.push_back({"MEXTHDR.ARJ", a});
  }
  {
    hostile::Archive a = with({hostile::stored_file("readme.txt", "text\r\n")});
    a.comment = virus;
    rows.push_back({"ACOMMENT.ARJ", a});
  }
  {
    hostile::Archive a = with({hostile::stored_file("readme.txt", "text\r\n")});
    a.ext_headers = {virus};
    rows.push_back({"AEXTHDR.ARJ", a});
  }
  {
    // Many comments: the one holding the test file is neither the first
    // nor under the first number.
    hostile::Archive a = with({hostile::stored_file("COMMENT.000", "text\r\n"),
                               hostile::stored_file("b.txt", "more\r\n")});
    a.comment = "archive comment";
    a.members[0].comment = "first";
    a.members[1].comment = virus;
    rows.push_back({"MANYCMT.ARJ", a});
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return std::string(a.name) < b.name; });
  RealWorld w;
  std::string expected;
  for (const Row& row : rows) {
    harness::write_file(w.start + "/" + row.name, hostile::write_archive(row.archive));
    expected += w.start + "/" + row.name + "\tinfected\t1\n";
  }
  EXPECT_EQ(w.verdicts("*.ARJ"), expected);
}

// Findings are counted in the results file whatever the infected member is
// called: a finding line whose member name begins with "Summary:" or holds
// ": not examined: " is neither the summary nor a part not examined.
TEST(RealToolsVerdict, FindingsAreCountedWhateverTheMemberIsCalled) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  const std::string virus = harness::eicar();
  RealWorld w;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"SUMMARY.ARJ", "Summary: 0 files scanned"},
      {"UNEXAM.ARJ", "a: not examined: encrypted member"},
  };
  std::string expected;
  for (const auto& [archive, member] : rows) {
    harness::write_file(w.start + "/" + archive,
                        hostile::write_archive(with({hostile::stored_file(member, virus)})));
    expected += w.start + "/" + archive + "\tinfected\t1\n";
  }
  EXPECT_EQ(w.verdicts("*.ARJ"), expected);
}

// An upload of 23 KB whose 20 members each claim 4 GiB (plausible for
// their compressed size, more than any disk the test runs on has free)
// sorted first: its members are not written out, its verdict is not
// examined in full, and the archives after it are verified as ever. (It
// used to stop the whole run as a full disk.)
TEST(RealToolsVerdict, AClaimBeyondTheLimitsFailsAloneAndTheRunGoesOn) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  RealWorld w;
  hostile::Archive upload;
  std::string noise;
  for (int i = 0; i < 1100; ++i) noise += char((i * 7919 + 13) & 0xFF);
  for (int i = 0; i < 20; ++i) {
    hostile::Member m = hostile::stored_file("big" + std::to_string(i) + ".bin", noise);
    m.method = 1;
    m.original_size = 0xFFFFFFFFu;
    upload.members.push_back(m);
  }
  harness::write_file(w.start + "/A_UPLOAD.ARJ", hostile::write_archive(upload));
  harness::write_file(w.start + "/B_EICAR.ARJ",
                      hostile::write_archive(with({hostile::stored_file("eicar.com", harness::eicar())})));
  harness::write_file(w.start + "/C_CLEAN.ARJ",
                      hostile::write_archive(with({hostile::stored_file("readme.txt", "text\r\n")})));
  EXPECT_EQ(w.verdicts("*.ARJ"), w.start + "/A_UPLOAD.ARJ\tscan-aborted\t0\n" + w.start +
                                           "/B_EICAR.ARJ\tinfected\t1\n" + w.start + "/C_CLEAN.ARJ\tclean\t0\n");
  // The log says which members were not examined, and why.
  std::string log = harness::read_file(w.home + "/TELMOX.LOG");
  EXPECT_NE(log.find("Verification not completed\r\n\r\nARCHIVE.ARJ/big0.bin: not examined: beyond the engine's "
                     "limits (a claim of 4294967295 bytes)\r\n"),
            std::string::npos)
      << harness::escape(log);
}

// A member not written out is named in the report as every member is, its
// line ends and backslashes escaped: its name adds no line to the report
// (here one that would read as a finding).
TEST(RealToolsVerdict, AMemberNotWrittenOutIsNamedInReportForm) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  RealWorld w;
  hostile::Member m = hostile::stored_file("a\r\nFAKE.COM: Fake.Sig\r\nb\\c.bin", std::string(1100, 'n'));
  m.method = 1;
  m.original_size = 0xFFFFFFFFu;
  hostile::Archive upload;
  upload.members.push_back(m);
  harness::write_file(w.start + "/UPLOAD.ARJ", hostile::write_archive(upload));
  EXPECT_EQ(w.verdicts("*.ARJ"), w.start + "/UPLOAD.ARJ\tscan-aborted\t0\n");
  std::string log = harness::read_file(w.home + "/TELMOX.LOG");
  EXPECT_NE(log.find("\r\nARCHIVE.ARJ/a\\x0D\\x0AFAKE.COM: Fake.Sig\\x0D\\x0Ab\\x5Cc.bin: not examined: beyond the "
                     "engine's limits (a claim of 4294967295 bytes)\r\n"),
            std::string::npos)
      << harness::escape(log);
}

// A chapter archive as arj makes it (`arj ac`, files added in two
// chapters): the files of the last chapter and those of earlier chapters
// are all verified, and of a file changed between chapters every version
// (here the EICAR file, then a clean text under the same name).
TEST(RealToolsVerdict, ChapterArchivesMadeByArjAreVerified) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  RealWorld w;
  harness::TempDir src;
  harness::write_file(src / "one.txt", "first chapter\r\n");
  harness::write_file(src / "eicar.com", harness::eicar());
  harness::write_file(src / "two.txt", "second chapter\r\n");
  const std::string q = " </dev/null >/dev/null 2>&1";
  sh("cd " + src.path + " && arj ac " + w.start + "/CLEAN.ARJ one.txt" + q + " && arj ac " + w.start +
     "/CLEAN.ARJ two.txt" + q);
  sh("cd " + src.path + " && arj ac " + w.start + "/OLDER.ARJ eicar.com" + q + " && arj ac " + w.start +
     "/OLDER.ARJ two.txt" + q);
  sh("cd " + src.path + " && arj ac " + w.start + "/CHANGED.ARJ eicar.com" + q);
  harness::write_file(src / "eicar.com", "no longer the test file\r\n");
  sh("cd " + src.path + " && arj ac " + w.start + "/CHANGED.ARJ eicar.com" + q);
  EXPECT_EQ(w.verdicts("*.ARJ"), w.start + "/CHANGED.ARJ\tinfected\t1\n" + w.start + "/CLEAN.ARJ\tclean\t0\n" +
                                     w.start + "/OLDER.ARJ\tinfected\t1\n");
}

// How often arj went through a volume in a run: the lines of arj that
// ARJ.EXE shows, "Processing archive: NAME".
std::size_t times_processed(const harness::Result& r, const std::string& volume) {
  std::size_t n = 0;
  const std::string line = "Processing archive: " + volume + "\n";
  for (std::size_t at = 0; (at = r.console.find(line, at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// Multi-volume sets made by arj at test time are verified whole: a file
// split over the volumes is extracted and scanned whole, the EICAR test
// file in a later volume is found; a later volume met in the run has no
// verdict of its own ("in-set") when its first volume is among the run's
// archives, and the set is extracted once, at the first volume's turn;
// a later volume alone is verified with its whole set from its first
// volume. A set with a volume missing, or a FIFO in a volume's place
// (which is never opened), fails, and ARJ.EXE's line names the volume.
TEST(RealToolsVerdict, MultiVolumeSetsAreVerifiedWhole) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  RealWorld w;
  harness::TempDir src;
  std::string noise;
  for (std::uint32_t i = 0, x = 12345; i < 130000; ++i) {  // bytes arj cannot compress
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  harness::write_file(src / "noise.bin", noise);
  harness::write_file(src / "eicar.com", harness::eicar());
  harness::write_file(src / "readme.txt", "clean\r\n");
  const std::string q = " </dev/null >/dev/null 2>&1";
  for (const char* set : {"CLEAN", "MISS", "PIPE"})
    sh("cd " + src.path + " && arj a -v50K -y " + w.start + "/" + set + ".ARJ noise.bin readme.txt" + q);
  // The test file comes after 130 KB: in the third volume.
  sh("cd " + src.path + " && arj a -v50K -y " + w.start + "/EVIL.ARJ noise.bin eicar.com" + q);
  for (const char* later : {"CLEAN.A02", "EVIL.A02", "MISS.A02", "PIPE.A02"})
    ASSERT_TRUE(harness::exists(w.start + "/" + later)) << later;
  ASSERT_EQ(harness::read_file(w.start + "/EVIL.A02").find(harness::eicar()) != std::string::npos, true);
  sh("rm " + w.start + "/MISS.A01 && rm " + w.start + "/PIPE.A01 && mkfifo " + w.start + "/PIPE.A01");
  const std::string d = w.start + "/";

  harness::Result r;
  EXPECT_EQ(w.verdicts("*.ARJ", &r), d + "CLEAN.ARJ\tclean\t0\n" + d + "EVIL.ARJ\tinfected\t1\n" + d +
                                        "MISS.ARJ\tfailed\t0\n" + d + "PIPE.ARJ\tfailed\t0\n");
  EXPECT_NE(r.console.find("ARJ.EXE: MISS.A01, the second volume of MISS.ARJ, is missing\n"), std::string::npos)
      << harness::escape(r.console);
  EXPECT_NE(r.console.find("ARJ.EXE: PIPE.A01, the second volume of PIPE.ARJ, is not a regular file (a FIFO): it "
                           "is not read\n"),
            std::string::npos)
      << harness::escape(r.console);

  // Every file of the start directory: the later volumes go with their sets.
  sh("rm " + w.start + "/PIPE.A01");
  EXPECT_EQ(w.verdicts("*.*", &r), d + "CLEAN.A01\tin-set\t0\n" + d + "CLEAN.A02\tin-set\t0\n" + d +
                                      "CLEAN.ARJ\tclean\t0\n" + d + "EVIL.A01\tin-set\t0\n" + d +
                                      "EVIL.A02\tin-set\t0\n" + d + "EVIL.ARJ\tinfected\t1\n" + d +
                                      "MISS.A02\tfailed\t0\n" + d + "MISS.ARJ\tfailed\t0\n" + d +
                                      "PIPE.A02\tfailed\t0\n" + d + "PIPE.ARJ\tfailed\t0\n");
  for (const char* volume : {"CLEAN.A01", "CLEAN.A02", "EVIL.A02"})
    EXPECT_EQ(times_processed(r, volume), 1u) << volume << " in " << harness::escape(r.console);
  // MISS.A02 (and PIPE.A02, PIPE.A01 gone) with the volume before it
  // missing: no first volume reaches it.
  EXPECT_NE(r.console.find("ARJ.EXE: MISS.A02 is a later volume of a multi-volume archive (it begins with the rest "
                           "of noise.bin): its first volume is not beside it, or a volume between them is missing\n"),
            std::string::npos)
      << harness::escape(r.console);

  // A later volume alone: its whole set, from its first volume.
  EXPECT_EQ(w.verdicts("EVIL.A02", &r), d + "EVIL.A02\tinfected\t1\n");
  EXPECT_EQ(times_processed(r, "EVIL.ARJ"), 1u) << harness::escape(r.console);
  EXPECT_EQ(w.verdicts("CLEAN.A0?", &r), d + "CLEAN.A01\tclean\t0\n" + d + "CLEAN.A02\tclean\t0\n");
}

}  // namespace
