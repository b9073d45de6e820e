// The fault loop: TELMOX and KALVORIN built on the fault-injecting platform
// layer, run through one scenario each with host call 1, 2, 3 ... failing
// in turn (once, with a few errnos, and from then on with ENOSPC) until no
// fault fires. Every run must end in a documented way, and the files that
// the program owns must be whole afterwards: TELMOX.LOG keeps its earlier
// sessions byte for byte and gets whole entries of this run in their order;
// TELMOX.INI is the old file, or the complete new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "tests/blackbox/fault_loop.h"
#include "tests/blackbox/telmox_world.h"
#include "tests/harness/harness.h"

namespace {

using fault_loop::Count;
using fault_loop::Fault;
using fault_loop::Tally;

const std::string kCrLf = "\r\n";

// The errnos of the single faults, taken in turn by call number.
const int kOnceErrors[] = {EIO, ENOSPC, EACCES};

// The faults of a loop over `calls` host calls: each call failing once,
// with the errnos of kOnceErrors in turn, then each call failing from then
// on with ENOSPC; and past the last call, where no fault may fire.
std::vector<Fault> faults_for(std::uint64_t calls) {
  std::vector<Fault> all;
  for (std::uint64_t n = 1; n <= calls + 1; ++n) all.push_back({n, kOnceErrors[n % 3], false});
  for (std::uint64_t n = 1; n <= calls + 1; ++n) all.push_back({n, ENOSPC, true});
  return all;
}

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// The DOS form of a host path, through the platform layer of this
// process, which is for one thread at a time.
std::string dos_form(const std::string& host) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  Text<255> out;
  EXPECT_EQ(dos::dos_path_of_host(host.c_str(), out), 0) << host;
  return out.c_str();
}

// The host path that a DOS path names, or "" when it names none.
std::string host_form(const std::string& dos_path) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  char out[4096];
  if (dos::host_path(dos_path.c_str(), out, sizeof out) != 0) return "";
  return out;
}

namespace tt = telmox_test;

// The report copy is one entry: a report that cannot be read leaves no
// part of it (not even its leading line end) in the log.
TEST(WholeEntries, AReportThatCannotBeReadLeavesNoPartOfItsCopy) {
  tt::World w;
  w.archive("A.ARJ");
  w.arj({tt::put_file("@/VIRUS.COM", "v")});
  w.scan({"exit=1"});  // viruses found, but no report written
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(fault_loop::fatal_error_number(r.out), 2) << r.out;
  EXPECT_EQ(harness::escape(w.masked_log()),
            harness::escape(tt::session_header() + tt::parameter_line("*.ARJ") + tt::heading("A.ARJ") +
                            tt::extracted("A.ARJ")));
}

// ---------------------------------------------------------------- KALVORIN

const std::string kOldIni = "C:\\OLD\\SCAN.EXE\r\nC:\\OLD\\ARJ.EXE\r\nMEMCHECK:NO\r\n5\r\n";
const std::string kNotFound = " was not found within your path.";

// One KALVORIN run in a fresh directory: the two programs in a directory on
// PATH, an old TELMOX.INI in the start directory, the answers Y, 3, Y.
struct KalvorinRun {
  harness::TempDir tmp;
  std::string start = tmp / "start";
  std::string tools = tmp / "tools";
  harness::Result result;
  Count count;

  explicit KalvorinRun(const Fault& f) {
    make_dir(start);
    make_dir(tools);
    harness::write_file(tools + "/ARJ.EXE", "program", 0755);
    harness::write_file(tools + "/SCAN.EXE", "program", 0755);
    harness::write_file(start + "/TELMOX.INI", kOldIni);
    harness::Options o;
    o.argv = {harness::test_bin_dir() + "/kalvorin_faults"};
    o.cwd = start;
    o.env = {{"PATH", tools}};
    o.timeout_ms = 20000;
    fault_loop::arm(o, f, tmp / "faults");
    harness::Session s(o);
    // Each key waits (a second at most) for the program to read one; a
    // program that has ended takes none. The last Enter serves a console
    // that could not be put in raw mode, where keys come by the line.
    for (const char* key : {"y", "3", "y", "\r"})
      if (s.running()) s.send(key);
    result = s.finish(o.timeout_ms);
    count = fault_loop::read_count(tmp / "faults");
  }

  std::string new_ini() const {
    std::string dir = dos_form(tools);
    return dir + "\\SCAN.EXE" + kCrLf + dir + "\\ARJ.EXE" + kCrLf + "MEMCHECK:YES" + kCrLf + "3" + kCrLf;
  }

  // Whether `ini` is a whole TELMOX.INI with this run's answers: each
  // program's line names it (in any DOS spelling that reaches it) or, when
  // the console said it was not found, is its placeholder.
  bool complete_new(const std::string& ini) const {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = ini.find(kCrLf, at)) != std::string::npos; at = end + 2)
      lines.push_back(ini.substr(at, end - at));
    std::size_t whole = 0;
    for (const std::string& l : lines) whole += l.size() + 2;
    if (lines.size() != 4 || whole != ini.size()) return false;
    auto names = [&](const std::string& line, const std::string& program) {
      if (result.console.find(program + kNotFound) != std::string::npos)
        return line == "----Insert path to " + program + " here----";
      return host_form(line) == tools + "/" + program;
    };
    return names(lines[0], "SCAN.EXE") && names(lines[1], "ARJ.EXE") &&
           lines[2] == "MEMCHECK:YES" && lines[3] == "3";
  }

  // "" when TELMOX.INI and the rest of the start directory are as they may
  // be after this run; else what is wrong.
  std::string check_files(bool persistent) const {
    std::string ini_path = start + "/TELMOX.INI";
    std::string ini = harness::exists(ini_path) ? harness::read_file(ini_path) : "(no file)";
    bool is_old = ini == kOldIni, is_new = complete_new(ini);
    if (!is_old && !is_new) return "TELMOX.INI torn: " + harness::escape(ini);
    if (result.exit_code == 0 && !is_new) return "exit code 0 but TELMOX.INI not written";
    if (result.exit_code == 1 && !is_old) return "exit code 1 but TELMOX.INI replaced";
    // Once the failure is over, the new file's temporary is cleared away.
    if (!persistent && harness::exists(start + "/TELMOX.$$$")) return "TELMOX.$$$ left behind";
    return "";
  }
};

TEST(FaultLoop, KalvorinLocateAndWriteLeavesOldOrCompleteSettings) {
  auto started = std::chrono::steady_clock::now();
  Tally tally;

  KalvorinRun clean(Fault{});
  ASSERT_EQ(clean.result.exit_code, 0) << harness::escape(clean.result.console);
  ASSERT_TRUE(clean.count.present) << "no fault report: not the fault-injecting build?";
  ASSERT_FALSE(clean.count.fired);
  ASSERT_EQ(harness::escape(harness::read_file(clean.start + "/TELMOX.INI")),
            harness::escape(clean.new_ini()));
  const std::uint64_t calls = clean.count.calls;
  ASSERT_GT(calls, 20u);

  std::vector<Fault> faults = faults_for(calls);
  fault_loop::parallel_for(faults.size(), [&](std::size_t i) {
    const Fault& f = faults[i];
    KalvorinRun r(f);
    std::string defect = fault_loop::check_ending(r.result, {0, 1});
    if (defect.empty()) defect = r.check_files(f.persistent);
    if (!defect.empty()) defect += "; exit code " + std::to_string(r.result.exit_code);
    if (!r.count.present) defect += " (no fault report)";
    // The count of host calls may vary a little from run to run (a listing
    // is read again when its directory has just changed).
    if (r.count.fired != (f.at <= calls)) tally.note(r.count.fired ? "fired past the clean count" : "did not fire");
    if (r.result.exit_code == 0 && r.result.console.find(kNotFound) != std::string::npos)
      tally.note("settings written with a placeholder");
    if (harness::exists(r.start + "/TELMOX.$$$")) tally.note("TELMOX.$$$ left behind");
    tally.add(f, r.count, r.result.exit_code, defect);
  });

  std::printf("%s\n", tally.summary("KALVORIN", calls, fault_loop::seconds_since(started)).c_str());
  fault_loop::expect_no_defects(tally);
}

}  // namespace
