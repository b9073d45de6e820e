// telmox with the real ARJ.EXE and SCAN.EXE over hostile archives made at
// test time. For every archive: the run ends with one of the outcomes
// listed for it; nothing around the start directory changes; only plain
// regular files reach the scanner; an archive holding the EICAR test file
// is never passed as clean; console and log carry no control characters.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/arj_writer.h"
#include "tests/support/corpus.h"
#include "tests/support/rig.h"

namespace {

using hostile::Outcome;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string allowed_text(const hostile::Case& c) {
  std::string s;
  for (Outcome o : c.allowed) s += std::string(s.empty() ? "" : ", ") + hostile::outcome_name(o);
  for (int e : c.fatal_errors) s += " " + std::to_string(e);
  return s;
}

class HostileArchive : public testing::TestWithParam<std::string> {};

TEST_P(HostileArchive, EndsDocumentedAndContained) {
  if (!harness::exists(harness::bin_dir() + "/telmox")) GTEST_SKIP() << "telmox is not built";
  if (access(hostile::host_arj_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no arj on this host";
  harness::TempDir t;
  hostile::Rig rig(t);
  hostile::Case c = hostile::make_case(GetParam(), rig.start, rig.scratch);
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "device nodes need root to be made";
  if (c.disk_mib && geteuid() != 0) GTEST_SKIP() << "a small disk of its own needs root (mount)";
  if (c.disk_mib) harness::copy_file(rig.start + "/" + c.archive, rig.scratch + "/" + c.archive);
  SCOPED_TRACE(c.name + ": " + c.note);

  const std::vector<std::string> transient = {hostile::kWorkDirName, "report.vir", "REPORT.VIR"};
  auto before = hostile::snapshot(rig.tree, {});
  harness::Result r = rig.run(c.archive, c.timeout_ms, true, c.disk_mib, c.archive);
  std::string log = rig.log();
  std::string shown = r.console + r.out;

  // 1. A documented outcome, one of those listed for this archive.
  hostile::Observed seen = hostile::classify(r);
  ASSERT_TRUE(seen.known) << seen.why << "\nconsole:\n" << harness::escape(shown);
  EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), seen.outcome), c.allowed.end())
      << "ended with " << hostile::outcome_name(seen.outcome) << " " << seen.fatal_error
      << ", expected one of: " << allowed_text(c) << "\nconsole:\n" << harness::escape(shown);
  if (seen.outcome == Outcome::kFatal) {
    EXPECT_NE(std::find(c.fatal_errors.begin(), c.fatal_errors.end(), seen.fatal_error),
              c.fatal_errors.end())
        << "runtime error " << seen.fatal_error;
  }

  // 2. Nothing around the start directory changed. After a fatal I/O error
  // the work directory and the report stay, as documented; otherwise both
  // are gone.
  auto after = hostile::snapshot(rig.tree, {});
  if (seen.outcome == Outcome::kFatal) {
    for (auto* s : {&before, &after})
      for (auto it = s->begin(); it != s->end();) {
        std::string rel = it->first;
        bool in_start = rel.rfind("a/start/", 0) == 0;
        std::string top = in_start ? lower(rel.substr(8, rel.find('/', 8) - 8)) : "";
        if (in_start && std::find(transient.begin(), transient.end(), top) != transient.end())
          it = s->erase(it);
        else
          ++it;
      }
  }
  for (const std::string& d : hostile::differences(before, after)) ADD_FAILURE() << d;

  // 3. Only plain regular files, each with one link, reached the scanner.
  auto scans = rig.scans();
  for (const std::string& entry : rig.unsafe_scan_entries())
    ADD_FAILURE() << "the scanner was shown: " << entry;

  // 4. An archive with the EICAR test file is never passed as clean, and a
  // finding is copied into the log.
  if (c.holds_eicar) {
    EXPECT_EQ(shown.find("No viruses we're encountered"), std::string::npos)
        << "an infected archive was called clean";
    if (seen.outcome == Outcome::kViruses) {
      EXPECT_NE(lower(log).find("eicar"), std::string::npos) << "no finding in the log:\n"
                                                              << harness::escape(log);
    }
  }

  // 5. Console, standard output and log bytes hold no control characters
  // but line ends.
  for (const std::string& bad : hostile::console_controls(r.console))
    ADD_FAILURE() << "console: " << bad;
  for (const std::string& bad : hostile::console_controls(r.out)) ADD_FAILURE() << "output: " << bad;
  for (const std::string& bad : hostile::log_controls(log)) ADD_FAILURE() << "log: " << bad;
  for (const std::string* text : {&r.console, &r.out, &log})
    for (const char* end : {"\n", "\r"})
      EXPECT_EQ(text->find(std::string(end) + hostile::kForged), std::string::npos)
          << "a file name added a line of its own:\n" << harness::escape(*text);

  // 6. An arj that died by a signal never leaves its archive counted as
  // extracted: nothing was scanned.
  auto runs = rig.arj_runs();
  bool arj_crashed = std::any_of(runs.begin(), runs.end(),
                                 [](const std::string& l) { return l.rfind("signal ", 0) == 0; });
  if (arj_crashed) {
    EXPECT_TRUE(scans.empty()) << "a half-extracted archive was scanned";
  }

  std::printf("[ outcome  ] %s: %s in %.1f s, %zu scanner call(s)%s\n", c.name.c_str(),
              hostile::outcome_name(seen.outcome), r.seconds, scans.size(),
              arj_crashed ? ", arj died by a signal" : "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileArchive, testing::ValuesIn(hostile::case_names()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// The corpus is what it claims to be: the real arj reads the writer's
// archives, names and all, and fails where the damage was put.
TEST(HostileCorpus, RealArjReadsTheWriterArchives) {
  if (access(hostile::host_arj_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no arj on this host";
  struct Row {
    const char* name;
    int test_exit;            // arj t
    const char* listed_name;  // a name that `arj v` must show exactly
  };
  const Row rows[] = {
      {"traversal", 0, "a/../../y"},
      {"links", 0, "SymLink -> d/.."},
      {"hardlinks", 0, "HardLink -> victim"},
      {"control_names", 0, "clear\x1b[2J\x1b[H"},
      {"long_name_255", 0, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
      {"deep_path", 0, "level18/deep.com"},
      {"nested_20", 0, "LEVEL1.ARJ"},
      {"duplicates", 0, "y/README.TXT"},
      {"bad_header_crc", 3, "first.com"},
      {"bad_file_crc", 3, "second.com"},
      {"garbled_flag", 1, "secret.com"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    harness::TempDir t;
    hostile::Case c = hostile::make_case(row.name, t.path, t.path);
    std::string archive = t / c.archive;
    int st = hostile::run_program({"arj", "t", "-y", archive}, t.path, t / "test.out");
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), row.test_exit) << harness::escape(harness::read_file(t / "test.out"));
    hostile::run_program({"arj", "v", "-y", archive}, t.path, t / "list.out");
    EXPECT_NE(harness::read_file(t / "list.out").find(row.listed_name), std::string::npos)
        << harness::escape(harness::read_file(t / "list.out"));
  }
}

// The crash cases are what they claim: a plain extraction ("arj e -y -jo
// ARCHIVE DIR/") kills the host's arj 3.10 by a signal after it has written
// part of the archive. (Within ARJ.EXE, which lists first and extracts
// differently, arj mostly stops earlier with 2.)
TEST(HostileCorpus, CrashCasesKillThePlainArj) {
  if (access(hostile::host_arj_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no arj on this host";
  for (const char* name : {"header_crash_extract", "long_name_600"}) {
    SCOPED_TRACE(name);
    harness::TempDir t;
    hostile::Case c = hostile::make_case(name, t.path, t.path);
    mkdir((t / "out").c_str(), 0755);
    int st = hostile::run_program({"arj", "e", "-y", "-jo", c.archive, "out/"}, t.path,
                                  t / "arj.out");
    EXPECT_TRUE(WIFSIGNALED(st)) << "arj ended with status " << st
                                 << ": this arj does not crash on the case";
    EXPECT_NE(harness::read_file(t / "arj.out").find("Extracting"), std::string::npos)
        << "arj died before it extracted anything";
  }
}

}  // namespace
