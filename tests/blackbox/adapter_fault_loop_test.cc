// The fault loops of the adapters: ARJ.EXE and SCAN.EXE built on the
// fault-injecting platform layer, their own host calls going through the
// same hook (host_tools/host_calls.h), each run through a scenario with
// host call 1, 2, 3 ... failing in turn with EIO, ENOSPC and EACCES until no
// fault fires. Every run must end in a code of the tool contract, by exit:
// ARJ.EXE never with 0 unless every member came out whole, with the copy
// of the whole archive (of every volume); SCAN.EXE, over a work directory
// with one infected file (as ARJ.EXE leaves it), never with 0, never with 1 unless its report
// names the finding with every file scanned, and its temporary directory
// is gone at its end.
// Calls made inside arj and libclamav are beyond the hook: what a full
// disk does to the engine's temporary files is shown on the small full
// disk (scan_unpack_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_loop.h"
#include "tests/support/harness.h"

namespace {

using fault_loop::Count;
using fault_loop::Fault;
using fault_loop::Tally;

const int kErrors[] = {EIO, ENOSPC, EACCES};

// Each call failing once with each errno of kErrors, and past the last
// call, where no fault may fire.
std::vector<Fault> faults_for(std::uint64_t calls) {
  std::vector<Fault> all;
  for (std::uint64_t n = 1; n <= calls + 1; ++n)
    for (int e : kErrors) all.push_back({n, e, false});
  return all;
}

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Bytes that do not compress, the same at every run.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  return s;
}

// Runs the defect checks of one loop: the run without a fault first (it
// must pass them), then every fault, and the run without one again.
template <typename Run>
void run_loop(const fault_loop::Slots& slots, const char* name, int clean_code,
              const std::function<Run(const Fault&, const std::string&)>& make) {
  fault_loop::steady_loop(slots, [&](Tally& tally) {
    auto started = std::chrono::steady_clock::now();
    Run clean = make(Fault{}, slots.paths.back());
    ASSERT_TRUE(clean.count.present) << "no fault report: not the fault-injecting build?";
    ASSERT_FALSE(clean.count.fired);
    ASSERT_EQ(clean.result.exit_code, clean_code) << harness::escape(clean.result.console + clean.result.out);
    ASSERT_EQ(clean.defect(), "") << harness::escape(clean.result.console + clean.result.out);
    const std::uint64_t calls = clean.count.calls;
    ASSERT_GT(calls, 30u);

    std::vector<Fault> faults = fault_loop::only_or(faults_for(calls));
    fault_loop::parallel_for(faults.size(), [&](std::size_t i, unsigned t) {
      const Fault& f = faults[i];
      Run r = make(f, slots.paths[t]);
      if (faults.size() == 1)
        std::printf("console:\n%s\nstdout: %s\n", harness::escape(r.result.console).c_str(),
                    harness::escape(r.result.out).c_str());
      std::string defect = r.defect();
      if (!r.count.present) defect += " (no fault report)";
      // Up to the fault a run makes the very calls of the run without one.
      if (r.count.fired != (f.at <= calls))
        tally.diverged(f, std::string(r.count.fired ? "fired past the clean count" : "did not fire") + " (" +
                              std::to_string(r.count.calls) + " calls)");
      tally.add(f, r.count, r.result.exit_code, defect);
    });
    if (std::uint64_t end = make(Fault{}, slots.paths[0]).count.calls; end != calls)
      tally.diverged(Fault{}, std::to_string(end) + " host calls at the end");
    std::printf("%s\n", tally.summary(name, calls, fault_loop::seconds_since(started)).c_str());
  });
}

// ---------------------------------------------------------------- ARJ.EXE

// An archive as its files (one, or every volume of a set, the first one
// named by `dos_name`) and the members' bytes that must come out of it.
struct Archive {
  std::string dos_name;
  std::vector<std::pair<std::string, std::string>> files;  // host name, bytes
  std::vector<std::string> members;
};

struct ArjScenario {
  const char* name;
  // Makes the archive in `dir` from the files in `dir`/src; returns the
  // first file's name and the members' bytes.
  std::function<void(const std::string& dir, Archive& a)> make;
};

void PrintTo(const ArjScenario& s, std::ostream* os) { *os << s.name; }

// arj's own words in `dir`; the files it wrote are those in `dir` but src.
void arj(const std::string& dir, const std::string& words) {
  ASSERT_EQ(sh("cd " + shq(dir + "/src") + " && arj " + words + " </dev/null >/dev/null 2>&1"), 0) << words;
}

void put(const std::string& dir, const std::string& name, const std::string& bytes, Archive& a) {
  harness::write_file(dir + "/src/" + name, bytes);
  a.members.push_back(bytes);
}

const ArjScenario kArjScenarios[] = {
    {"members",
     [](const std::string& dir, Archive& a) {
       a.dos_name = "THREE.ARJ";
       put(dir, "a.txt", "alpha\r\n", a);
       put(dir, "b.bin", noise(5000, 7), a);
       put(dir, "c.txt", std::string(3000, 'c'), a);
       arj(dir, "a -+ -y ../three.arj a.txt b.bin c.txt");
     }},
    {"volumes",
     [](const std::string& dir, Archive& a) {
       a.dos_name = "MULTI.ARJ";
       put(dir, "big.bin", noise(120000, 11), a);
       put(dir, "small.txt", "small\r\n", a);
       arj(dir, "a -+ -y -v50K ../multi.arj big.bin small.txt");
     }},
    {"chapters",
     [](const std::string& dir, Archive& a) {
       a.dos_name = "CHAP.ARJ";
       harness::write_file(dir + "/src/one.txt", "first version\r\n");
       harness::write_file(dir + "/src/two.txt", "kept in two chapters\r\n");
       arj(dir, "ac ../chap.arj one.txt");
       arj(dir, "ac ../chap.arj two.txt");
       harness::write_file(dir + "/src/one.txt", "second version, longer\r\n");
       arj(dir, "ac ../chap.arj one.txt two.txt");
       a.members = {"first version\r\n", "second version, longer\r\n", "kept in two chapters\r\n"};
     }},
};

// Reads the archive's files that `make` left beside src.
Archive made(const ArjScenario& s) {
  harness::TempDir dir;
  EXPECT_EQ(sh("mkdir " + shq(dir / "src")), 0);
  Archive a;
  s.make(dir.path, a);
  for (const std::string& name : harness::entries(dir.path))
    if (name != "src") a.files.push_back({name, harness::read_file(dir / name)});
  std::sort(a.files.begin(), a.files.end());
  return a;
}

// One ARJ.EXE run: the archive's files in the slot's start directory,
// extracted into WORK.
struct ArjRun {
  const Archive* archive;
  harness::Result result;
  Count count;
  std::vector<std::string> work;  // the bytes of each file left in WORK
  std::vector<std::string> names;

  ArjRun(const Fault& f, const std::string& slot, const Archive& a) : archive(&a) {
    fault_loop::SlotFiles tmp(slot);
    const std::string start = tmp / "start";
    ::mkdir(start.c_str(), 0755);
    ::mkdir((start + "/WORK").c_str(), 0755);
    for (const auto& [name, bytes] : a.files) harness::write_file(start + "/" + name, bytes);
    harness::Options o;
    o.argv = {harness::test_bin_dir() + "/arj_adapter_faults", "E", "-y", a.dos_name, "WORK"};
    o.cwd = start;
    o.pty = false;
    o.timeout_ms = 20000;
    fault_loop::arm(o, f, tmp / "faults");
    result = harness::run(o);
    count = fault_loop::read_count(tmp / "faults");
    for (const std::string& name : harness::entries(start + "/WORK")) {
      names.push_back(name);
      work.push_back(harness::read_file(start + "/WORK/" + name));
    }
  }

  // "" when the run ended as the contract allows; else what is wrong.
  std::string defect() const {
    static const std::set<int> kCodes = {0, 1, 2, 3, 5, 6, 8, 9};
    if (result.signal != 0) return "killed by signal " + std::to_string(result.signal);
    if (!kCodes.count(result.exit_code)) return "exit code " + std::to_string(result.exit_code);
    if (result.exit_code != 0) return "";
    // Every member whole, and every volume's whole copy, under any name:
    // a name that was taken gets another.
    std::vector<std::string> want = archive->members;
    for (const auto& file : archive->files) want.push_back(file.second);
    std::vector<std::string> got = work;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    if (got != want) {
      std::string listed;
      for (std::size_t i = 0; i < names.size(); ++i)
        listed += " " + names[i] + "(" + std::to_string(work[i].size()) + ")";
      return "exit code 0, but WORK holds:" + listed;
    }
    return "";
  }
};

class ArjFaultLoop : public ::testing::TestWithParam<ArjScenario> {};

TEST_P(ArjFaultLoop, EndsInACodeOfTheContractAndNeverZeroWithAMemberShort) {
  if (sh("command -v arj >/dev/null") != 0) GTEST_SKIP() << "the host's arj is not installed";
  const ArjScenario& s = GetParam();
  const Archive archive = made(s);
  ASSERT_FALSE(archive.files.empty());
  fault_loop::Slots slots(std::string("arj_") + s.name);
  run_loop<ArjRun>(slots, s.name, 0, [&](const Fault& f, const std::string& slot) { return ArjRun(f, slot, archive); });
}

INSTANTIATE_TEST_SUITE_P(Archives, ArjFaultLoop, ::testing::ValuesIn(kArjScenarios),
                         [](const ::testing::TestParamInfo<ArjScenario>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- SCAN.EXE

// The work directory as ARJ.EXE leaves it for an archive of the EICAR file
// and a clean one: the two files and the copy of the whole archive.
std::vector<std::pair<std::string, std::string>> extracted_work() {
  harness::TempDir dir;
  EXPECT_EQ(sh("mkdir " + shq(dir / "src") + " " + shq(dir / "WORK")), 0);
  harness::write_file(dir / "src/V.COM", harness::eicar());
  harness::write_file(dir / "src/CLEAN.TXT", "nothing to see\r\n");
  EXPECT_EQ(sh("cd " + shq(dir / "src") + " && arj a -+ -y ../V.ARJ V.COM CLEAN.TXT </dev/null >/dev/null 2>&1"), 0);
  EXPECT_EQ(sh("cd " + shq(dir.path) + " && " + shq(harness::bin_dir() + "/ARJ.EXE") +
               " E -y V.ARJ WORK </dev/null >/dev/null 2>&1"),
            0);
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : harness::entries(dir / "WORK"))
    files.push_back({name, harness::read_file(dir / ("WORK/" + name))});
  return files;
}

// One SCAN.EXE run as TELMOX starts it, in process, in one thread and
// without the look service: the work directory WORK holds what ARJ.EXE
// left (extracted_work), the start directory the empty report TELMOX makes
// before a scan.
struct ScanRun {
  const std::vector<std::pair<std::string, std::string>>* work;
  harness::Result result;
  Count count;
  std::string report;
  std::vector<std::string> temporary;  // what is left in TMPDIR

  ScanRun(const Fault& f, const std::string& slot, const std::vector<std::pair<std::string, std::string>>& files)
      : work(&files) {
    fault_loop::SlotFiles tmp(slot);
    const std::string start = tmp / "start";
    const std::string temp = tmp / "tmp";
    ::mkdir(start.c_str(), 0755);
    ::mkdir(temp.c_str(), 0700);
    ::mkdir((start + "/WORK").c_str(), 0755);
    harness::write_file(start + "/REPORT.VIR", "");
    for (const auto& [name, bytes] : files) harness::write_file(start + "/WORK/" + name, bytes);
    harness::Options o;
    o.argv = {harness::test_bin_dir() + "/scan_exe_faults", ".", "/a/nobreak/nomem/nopause/noexpire/report",
              "..\\report.vir"};
    o.cwd = start + "/WORK";
    o.pty = false;
    o.timeout_ms = 20000;
    o.env = {{"SCAN_EXE_DATABASE", harness::bin_dir() + "/signatures"},
             {"SCAN_EXE_CLAMD", ""},
             {"SCAN_EXE_SYSTEM_CLAMD", ""},
             {"SCAN_EXE_LOOK_IDLE", "0"},
             {"TMPDIR", temp}};
    fault_loop::arm(o, f, tmp / "faults");
    result = harness::run(o);
    count = fault_loop::read_count(tmp / "faults");
    report = harness::read_file(start + "/REPORT.VIR");
    temporary = harness::entries(temp);
  }

  std::string defect() const {
    if (result.signal != 0) return "killed by signal " + std::to_string(result.signal);
    if (result.exit_code == 0) return "exit code 0 with the infected file in the work directory";
    if (result.exit_code != 1 && result.exit_code != 2) return "exit code " + std::to_string(result.exit_code);
    // The finding, and every file scanned (or what was not named as not
    // examined: a directory that could not be read in full, say).
    const std::string scanned = "\r\nSummary: " + std::to_string(work->size()) + " files scanned, ";
    if (result.exit_code == 1 && report.find(": Eicar-Test-Signature") == std::string::npos)
      return "exit code 1 but the report names no finding: " + harness::escape(report);
    if (result.exit_code == 1 && report.find(scanned) == std::string::npos &&
        report.find(": not examined: ") == std::string::npos)
      return "a file neither scanned nor named as not examined: " + harness::escape(report);
    if (!temporary.empty()) return "the temporary directory " + temporary.front() + " is left";
    return "";
  }
};

TEST(ScanFaultLoop, EndsInACodeOfTheContractAndNeverZeroWithAFileUnscanned) {
  if (sh("command -v arj >/dev/null") != 0) GTEST_SKIP() << "the host's arj is not installed";
  const auto files = extracted_work();
  ASSERT_EQ(files.size(), 3u) << "V.COM, CLEAN.TXT and ARCHIVE.ARJ";
  fault_loop::Slots slots("scan");
  run_loop<ScanRun>(slots, "SCAN.EXE", 1,
                    [&](const Fault& f, const std::string& slot) { return ScanRun(f, slot, files); });
}

}  // namespace
