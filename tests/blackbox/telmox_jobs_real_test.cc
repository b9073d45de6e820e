// Archives side by side with the real ARJ.EXE and SCAN.EXE through a clamd
// of the test's own: the sample collection and the hostile corpus get the
// same verdicts, the same log and the same results file with eight jobs as
// with one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/clamd_fixture.h"
#include "tests/support/corpus.h"
#include "tests/support/telmox_world.h"

namespace {

namespace tt = telmox_test;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

using tt::real_tools_built;
using tt::RealWorld;


struct Told {
  harness::Result result;
  std::string log, results;
};

// One run over the start directory's archives through the clamd, with
// TELMOX_JOBS=jobs; its log and results file are taken away afterwards.
Told run_through(const RealWorld& w, const clamd_fixture::Clamd& clamd, const std::string& jobs,
                 const std::string& spec) {
  harness::Options o = w.options({spec});
  o.pty = false;
  o.timeout_ms = 300000;
  const std::string results = w.tmp / "results.tsv";
  o.env = {{"SCAN_EXE_CLAMD", clamd.local},
           {"XDG_CACHE_HOME", w.tmp / "cache"},
           {"TELMOX_RESULTS", results},
           {"TELMOX_JOBS", jobs}};
  Told t;
  t.result = harness::run(o);
  t.log = harness::exists(w.log_path()) ? w.masked_log() : "";
  static const std::regex start("\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  t.results = harness::exists(results) ? std::regex_replace(harness::read_file(results), start, "\n") : "";
  harness::remove_tree(w.log_path());
  harness::remove_tree(results);
  return t;
}

void expect_same_with_eight_jobs(const RealWorld& w, const clamd_fixture::Clamd& clamd, std::size_t archives,
                                 const std::string& spec = "*.ARJ") {
  Told one = run_through(w, clamd, "1", spec);
  ASSERT_EQ(one.result.exit_code, 0) << harness::escape(one.result.out);
  ASSERT_EQ(std::count(one.results.begin(), one.results.end(), '\n'), long(archives)) << one.results;
  Told eight = run_through(w, clamd, "8", spec);
  EXPECT_EQ(eight.result.exit_code, 0) << harness::escape(eight.result.out);
  EXPECT_EQ(eight.results, one.results);
  EXPECT_EQ(harness::escape(eight.log), harness::escape(one.log));
  for (const std::string& e : harness::entries(w.start))
    EXPECT_NE(e.compare(0, 8, "TELMOX.J"), 0) << e << " left behind";
}

TEST(TelmoxJobsRealTools, TheSampleCollectionGetsTheSameVerdicts) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  clamd_fixture::Clamd clamd;
  REQUIRE_CLAMD(clamd);
  RealWorld w;
  const std::string src = w.tmp / "src";
  tt::make_dir(src);
  harness::write_file(src + "/minutes.txt", "Minutes of the March meeting.\r\nNothing to report.\r\n");
  harness::write_file(src + "/readme.txt", "Read me first.\r\n");
  harness::write_file(src + "/eicar.com", harness::eicar());
  std::string numbers;
  for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
  harness::write_file(src + "/numbers.txt", numbers);
  const std::string add = "cd " + src + " && arj a -+ -y ";
  sh(add + w.start + "/CLEAN.ARJ minutes.txt numbers.txt </dev/null >/dev/null");
  sh(add + w.start + "/EICAR.ARJ readme.txt eicar.com </dev/null >/dev/null");
  sh(add + w.start + "/SECRET.ARJ -gsample minutes.txt </dev/null >/dev/null");
  sh(add + w.start + "/CRC.ARJ numbers.txt </dev/null >/dev/null");
  // One byte of numbers.txt's compressed data changed: a CRC failure.
  std::string crc = harness::read_file(w.start + "/CRC.ARJ");
  std::size_t at = crc.find("numbers.txt");
  ASSERT_NE(at, std::string::npos);
  crc[at + 200] = char(crc[at + 200] + 1);
  harness::write_file(w.start + "/CRC.ARJ", crc);
  harness::write_file(w.start + "/NOTARJ.ARJ", "This is a plain text file with an archive name.\r\n");
  std::size_t archives = 5;
  const std::string clam = "/usr/share/clamav-testfiles/clam.arj";
  if (harness::exists(clam)) {
    harness::copy_file(clam, w.start + "/CLAM.ARJ");
    ++archives;
  }
  expect_same_with_eight_jobs(w, clamd, archives);
}

// Multi-volume sets made by arj: over every file, the later volumes read
// in-set and each set is extracted at its first volume's turn, beside the
// later volumes' own turns; over later volumes alone, each one's turn
// extracts and scans its whole set from the first volume.
TEST(TelmoxJobsRealTools, MultiVolumeSetsGetTheSameVerdicts) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  clamd_fixture::Clamd clamd;
  REQUIRE_CLAMD(clamd);
  RealWorld w;
  const std::string src = w.tmp / "src";
  tt::make_dir(src);
  std::string noise;
  for (std::uint32_t i = 0, x = 12345; i < 130000; ++i) {  // bytes arj cannot compress
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  harness::write_file(src + "/noise.bin", noise);
  harness::write_file(src + "/eicar.com", harness::eicar());
  harness::write_file(src + "/readme.txt", "clean\r\n");
  const std::string add = "cd " + src + " && arj a -v50K -y " + w.start;
  sh(add + "/CLEAN.ARJ noise.bin readme.txt </dev/null >/dev/null 2>&1");
  // The test file in the third volume.
  sh(add + "/EVIL.ARJ noise.bin eicar.com </dev/null >/dev/null 2>&1");
  for (const char* later : {"CLEAN.A02", "EVIL.A02"}) ASSERT_TRUE(harness::exists(w.start + "/" + later)) << later;
  {
    SCOPED_TRACE("every file");
    expect_same_with_eight_jobs(w, clamd, 6, "*.*");
  }
  {
    SCOPED_TRACE("the later volumes alone");
    expect_same_with_eight_jobs(w, clamd, 4, "*.A0?");
  }
}

// Every case of the hostile corpus whose outcomes let the run go on (no
// root, no disk of its own, one volume), in one collection.
TEST(TelmoxJobsRealTools, TheHostileCorpusGetsTheSameVerdicts) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  clamd_fixture::Clamd clamd;
  REQUIRE_CLAMD(clamd);
  RealWorld w;
  std::size_t archives = 0;
  for (const std::string& name : hostile::case_names()) {
    const std::string dir = w.tmp / ("case-" + name), scratch = w.tmp / ("scratch-" + name);
    tt::make_dir(dir);
    tt::make_dir(scratch);
    hostile::Case c = hostile::make_case(name, dir, scratch);
    bool goes_on = true;
    for (hostile::Outcome o : c.allowed)
      if (o == hostile::Outcome::kStop5 || o == hostile::Outcome::kStop8 || o == hostile::Outcome::kFatal)
        goes_on = false;
    if (!goes_on || c.needs_root || c.disk_mib > 0 || !c.extra.empty() || c.timeout_ms > 60000) continue;
    char archive[16];
    std::snprintf(archive, sizeof archive, "H%02zu.ARJ", archives++);
    harness::copy_file(dir + "/" + c.archive, w.start + "/" + archive);
  }
  ASSERT_GT(archives, 15u);
  expect_same_with_eight_jobs(w, clamd, archives);
}

}  // namespace
