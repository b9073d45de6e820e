// The fault loop: TELMOX and KALVORIN built on the fault-injecting platform
// layer, run through one scenario each with host call 1, 2, 3 ... failing
// in turn (once, with a few errnos, and from then on with ENOSPC) until no
// fault fires. Every run must end in a documented way, and the files that
// the program owns must be whole afterwards: TELMOX.LOG keeps its earlier
// sessions byte for byte and gets whole entries of this run in their order
// (and a TELMOX run that ends with exit code 0 shows the screens of the run
// without a fault), and a Report.vir of the user's keeps its bytes;
// TELMOX.INI is the old file, or the complete new one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fault_loop.h"
#include "tests/support/harness.h"
#include "tests/support/telmox_world.h"

namespace {

using fault_loop::Count;
using fault_loop::Fault;
using fault_loop::Tally;
namespace tt = telmox_test;
using tt::kCrLf;
using tt::make_dir;

// The errnos of the single faults, taken in turn by call number.
const int kOnceErrors[] = {EIO, ENOSPC, EACCES};

// The faults of a loop over `calls` host calls: each call failing once,
// with the errnos of kOnceErrors in turn (and, with `eio_at_each`, with EIO
// as well at every call), then each call failing from then on with ENOSPC;
// and past the last call, where no fault may fire.
std::vector<Fault> faults_for(std::uint64_t calls, bool eio_at_each) {
  std::vector<Fault> all;
  for (std::uint64_t n = 1; n <= calls + 1; ++n) {
    all.push_back({n, kOnceErrors[n % 3], false});
    if (eio_at_each && kOnceErrors[n % 3] != EIO) all.push_back({n, EIO, false});
  }
  for (std::uint64_t n = 1; n <= calls + 1; ++n) all.push_back({n, ENOSPC, true});
  return all;
}

// ---------------------------------------------------------------- TELMOX

// Two sessions of earlier runs, as TELMOX.LOG holds them before this one.
const std::string kEarlierSessions =
    tt::kCrLf + "Session start: 08:00:01  On: 03/01/1994" + tt::kCrLf +
    tt::parameter_line("C:\\OLD\\*.ARJ") + tt::kCrLf + "]] Verification of file: OLD.ARJ" +
    tt::extracted("OLD.ARJ") + tt::kEndBlock + tt::kCrLf + "Session start: 08:10:02  On: 03/01/1994" +
    tt::kCrLf + "Verification parameter : X.ARJ" + tt::kCrLf + tt::kCrLf +
    "Error encountered at: 08:10:03  On: 03/01/1994" + tt::kCrLf +
    " X.ARJ  not found. Check the typing or the path specified" + tt::kCrLf + tt::kEndBlock;

const std::string kFindings = tt::lines({"C:\\WORK\\VIRUS.COM", "  Found the Test virus",
                                         "", "Summary: 1 file infected"});

// The entries of the session of a run without a fault, stamps masked, in
// the order TELMOX writes them.
const std::vector<std::string> kSessionEntries = {
    tt::session_header(),
    tt::parameter_line("*.ARJ"),
    tt::heading("A.ARJ"),
    tt::extracted("A.ARJ"),
    tt::heading("B.ARJ"),
    tt::failure_block("Fatal error. The archive B.ARJ is damaged or ARJ.EXE is corrupted"),
    tt::kFailedResult,
    tt::heading("C.ARJ"),
    tt::extracted("C.ARJ"),
    tt::kCrLf + kFindings,
    tt::heading("D.ARJ"),
    tt::failure_block("The file D.ARJ is not of the type ARJ"),
    tt::kFailedResult,
    tt::heading("E.ARJ"),
    tt::extracted("E.ARJ"),
    tt::failure_block("Abnormal termination of SCAN.EXE  Verification not completed"),
    tt::kEndBlock,
};

// The reasons a halting report may stamp when a fault makes it the run's
// outcome: a launch that failed, no archive found, no TELMOX.INI.
const std::map<int, std::vector<std::string>> kHaltingReasons = {
    {10,
     {" ARJ.EXE  not found. Check TELMOX.INI for incorrect entries",
      " SCAN.EXE  not found. Check TELMOX.INI for incorrect entries",
      " *.ARJ  not found. Check the typing or the path specified"}},
    {11,
     {"The access path to  ARJ.EXE  is not valid. Verify TELMOX.INI",
      "The access path to  SCAN.EXE  is not valid. Verify TELMOX.INI"}},
    {12, {"TELMOX.INI not found. TELMOX halted"}},
};

// A file of the user's under the scanner's report name, which the fake
// scanner's report ("report.vir") does not replace by its own name.
const std::string kUsersReport = "Report.vir";
const std::string kUsersReportAside = "Telmox00.vir";
const std::string kUsersReportBytes = "the user's own notes\r\n";

// One TELMOX run over five archives with the fake tools and the memory
// check on: A.ARJ clean, B.ARJ damaged (ARJ.EXE exit code 2), C.ARJ with
// viruses (a report of eleven lines), D.ARJ no ARJ archive (ARJ.EXE exit
// code 9), E.ARJ an abnormal scan (SCAN.EXE exit code 2); a Report.vir of
// the user's beside them.
struct TelmoxRun {
  fault_loop::SlotFiles tmp;
  std::string home = tmp / "home";
  std::string start = tmp / "start";
  std::string tools = tmp / "tools";
  harness::Result result;
  Count count;
  bool side_by_side = false;

  // Side by side: `jobs` above 1 is TELMOX_JOBS, and the tools' plans go
  // by archive (the order of their calls is not fixed then); `name` makes
  // the fault count the calls of that host call only; `trace` names a file
  // for DOS_FAULT_TRACE.
  TelmoxRun(const Fault& f, const std::string& slot, int jobs = 1, const std::string& name = "",
            const std::string& trace = "")
      : tmp(slot), side_by_side(jobs > 1) {
    make_dir(home);
    make_dir(start);
    make_dir(tools);
    std::string program = home + "/telmox";
    EXPECT_EQ(link((harness::test_bin_dir() + "/telmox_faults").c_str(), program.c_str()), 0);
    harness::write_file(home + "/TELMOX.INI", tools + "/SCAN.EXE\r\n" + tools +
                                                  "/ARJ.EXE\r\nMEMCHECK:YES\r\n0\r\n");
    harness::write_file(home + "/TELMOX.LOG", kEarlierSessions);
    for (const char* name : {"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ", "E.ARJ"})
      harness::write_file(start + "/" + name, "ARJ data");
    harness::write_file(start + "/" + kUsersReport, kUsersReportBytes);
    const std::string findings = tt::act("report", tt::report_file(kFindings)) + " exit=1";
    if (jobs == 1) {
      harness::install_fake_tool(tools, "ARJ.EXE",
                                 {tt::put_file("@/A.TXT", "a"), "exit=2", tt::put_file("@/VIRUS.COM", "v"),
                                  "exit=9", tt::put_file("@/E.TXT", "e")});
      harness::install_fake_tool(tools, "SCAN.EXE", {"exit=0", findings, "exit=2"});
    } else {
      harness::install_fake_tool(tools, "ARJ.EXE",
                                 {"?A.ARJ " + tt::put_file("@/A.TXT", "a"), "?B.ARJ exit=2",
                                  "?C.ARJ " + tt::put_file("@/VIRUS.COM", "v"), "?D.ARJ exit=9",
                                  "?E.ARJ " + tt::put_file("@/E.TXT", "e")});
      // The first scan takes its time, so that TELMOX waits for a tool in
      // every run however busy the machine is.
      harness::install_fake_tool(tools, "SCAN.EXE",
                                 {"?A.TXT sleep=50 exit=0", "?VIRUS.COM " + findings, "?E.TXT exit=2"});
    }
    harness::Options o;
    o.argv = {program, "*.ARJ"};
    o.cwd = start;
    o.timeout_ms = 20000;
    fault_loop::arm(o, name.empty() ? f : Fault{}, tmp / "faults");
    if (!name.empty()) o.env.push_back({"DOS_FAULT", f.text() + ":" + name});
    if (jobs > 1) o.env.push_back({"TELMOX_JOBS", std::to_string(jobs)});
    if (!trace.empty()) o.env.push_back({"DOS_FAULT_TRACE", trace});
    result = harness::run(o);
    count = fault_loop::read_count(tmp / "faults");
  }

  // "" when TELMOX.LOG holds the earlier sessions unchanged and then whole
  // entries of this run in their order, as the way the run ended allows;
  // else what is wrong.
  std::string check_log(int* entries_written) const {
    std::string log = harness::read_file(home + "/TELMOX.LOG");
    if (log.compare(0, kEarlierSessions.size(), kEarlierSessions) != 0)
      return "earlier sessions changed: " + harness::escape(log.substr(0, kEarlierSessions.size()));
    log.erase(0, kEarlierSessions.size());
    // When the host does not tell the program's path, TELMOX keeps its
    // files in the current directory: then this run's session is there.
    if (harness::exists(start + "/TELMOX.LOG")) {
      if (!log.empty()) return "sessions in two logs";
      log = harness::read_file(start + "/TELMOX.LOG");
    }
    std::string bad;
    std::string tail = tt::mask_stamps(log, bad);
    if (!bad.empty()) return bad;
    // The longest run of whole entries that the log begins with.
    std::size_t at = 0, k = 0;
    while (k < kSessionEntries.size() && tail.compare(at, kSessionEntries[k].size(), kSessionEntries[k]) == 0)
      at += kSessionEntries[k++].size();
    *entries_written = int(k);
    std::string rest = tail.substr(at);
    bool fatal = fault_loop::fatal_error_number(result.out) >= 0;
    if (result.exit_code == 0 && !fatal) {
      if (k != kSessionEntries.size() || !rest.empty()) return "exit code 0 but the session differs: " + harness::escape(tail);
      if (harness::exists(start + "/" + tt::kWorkDir)) return "exit code 0 but the work directory is left";
      return "";
    }
    if (rest.empty()) {
      // A fatal I/O error ends the session where it stood; a halting
      // report always writes its stamp and the end block.
      return fatal ? "" : "halting report without its stamp and end block";
    }
    // A fatal I/O error after the scan that found viruses, before their
    // copy was whole in the log: the archive's entry says so.
    if (fatal && k > 0 && kSessionEntries[k - 1] == tt::extracted("C.ARJ") &&
        rest == tt::failure_block("Viruses found; SCAN.EXE's report not copied  Verification not completed"))
      return "";
    // Side by side, the wait for a scan can fail too: before its outcome,
    // the archive's entry says that the scan was not completed.
    if (side_by_side && fatal && k > 0 && kSessionEntries[k - 1].find("[\xFB]") != std::string::npos &&
        rest == tt::failure_block("Abnormal termination of SCAN.EXE  Verification not completed"))
      return "";
    if (!fatal && kHaltingReasons.count(result.exit_code))
      for (const std::string& reason : kHaltingReasons.at(result.exit_code))
        if (rest == tt::failure_block(reason) + tt::kEndBlock) return "";
    return "after " + std::to_string(k) + " whole entries: " + harness::escape(rest);
  }

  // "" when the user's Report.vir is whole under its own name, or, after a
  // fatal I/O error only, under the name it was set aside as (for the next
  // run to put back); else what is wrong.
  std::string check_users_report() const {
    bool home = harness::exists(start + "/" + kUsersReport);
    bool aside = harness::exists(start + "/" + kUsersReportAside);
    if (home == aside) return home ? "the user's Report.vir both at home and set aside" : "the user's Report.vir lost";
    std::string bytes = harness::read_file(start + "/" + (home ? kUsersReport : kUsersReportAside));
    if (bytes != kUsersReportBytes) return "the user's Report.vir changed: " + harness::escape(bytes);
    if (aside && fault_loop::fatal_error_number(result.out) < 0) return "the user's Report.vir left set aside";
    return "";
  }

  // The screens: what the terminal showed (standard output, when the run
  // could not use its terminal), the home directory and the free memory
  // figures masked. `bad` says when standard output held more than the
  // fatal error's line beside the terminal.
  std::string screen(std::string& bad) const {
    static const std::regex fatal_at_end("Runtime error [0-9]{3} at [^\r\n]*\\.\r\n$");
    static const std::regex home_line("in the directory [^\r]*\r\n");
    std::string rest = std::regex_replace(result.out, fatal_at_end, "");
    std::string console = result.console;
    if (console.empty())
      console = rest;
    else if (!rest.empty())
      bad = "standard output beside the terminal: " + harness::escape(rest);
    return tt::mask_free_memory(std::regex_replace(console, home_line, "in the directory <HOME>\r\n"));
  }

  // "" when a run that ended with exit code 0 showed the screens of the
  // run without a fault (`clean`); else what is wrong.
  std::string check_screen(const std::string& clean) const {
    std::string bad;
    std::string shown = screen(bad);
    if (!bad.empty()) return bad;
    if (result.exit_code == 0 && fault_loop::fatal_error_number(result.out) < 0 && shown != clean)
      return "exit code 0 but the screens differ: " + harness::escape(shown);
    return "";
  }
};

TEST(FaultLoop, TelmoxKeepsTheLogWholeAndEndsInADocumentedWay) {
  fault_loop::Slots slots("telmox");
  fault_loop::steady_loop(slots, [&](Tally& tally) {
    auto started = std::chrono::steady_clock::now();
    TelmoxRun clean(Fault{}, slots.paths.back());
    ASSERT_EQ(clean.result.exit_code, 0) << harness::escape(clean.result.console);
    ASSERT_TRUE(clean.count.present) << "no fault report: not the fault-injecting build?";
    ASSERT_FALSE(clean.count.fired);
    int written = 0;
    ASSERT_EQ(clean.check_log(&written), "");
    ASSERT_EQ(clean.check_users_report(), "");
    std::string bad;
    const std::string clean_screen = clean.screen(bad);
    ASSERT_EQ(bad, "");
    const std::uint64_t calls = clean.count.calls;
    ASSERT_GT(calls, 50u);

    std::vector<Fault> faults = fault_loop::only_or(faults_for(calls, true));
    fault_loop::parallel_for(faults.size(), [&](std::size_t i, unsigned t) {
      const Fault& f = faults[i];
      TelmoxRun r(f, slots.paths[t]);
      if (faults.size() == 1)
        std::printf("console:\n%s\nstdout: %s\nlog:\n%s\n", harness::escape(r.result.console).c_str(),
                    harness::escape(r.result.out).c_str(),
                    harness::escape(harness::read_file(r.home + "/TELMOX.LOG")).c_str());
      std::string defect = fault_loop::check_ending(r.result, fault_loop::kReportCodes);
      int entries = -1;
      if (defect.empty()) defect = r.check_log(&entries);
      if (defect.empty()) defect = r.check_screen(clean_screen);
      if (defect.empty()) defect = r.check_users_report();
      if (!defect.empty()) defect += "; exit code " + std::to_string(r.result.exit_code);
      if (!r.count.present) defect += " (no fault report)";
      // Up to the fault a run makes the very calls of the run without one.
      if (r.count.fired != (f.at <= calls))
        tally.diverged(f, std::string(r.count.fired ? "fired past the clean count" : "did not fire") +
                              " (" + std::to_string(r.count.calls) + " calls)");
      tally.add(f, r.count, r.result.exit_code, defect);
    });

    // The same count at the end, in another slot.
    if (std::uint64_t end = TelmoxRun(Fault{}, slots.paths[0]).count.calls; end != calls)
      tally.diverged(Fault{}, std::to_string(end) + " host calls at the end");
    std::printf("%s\n", tally.summary("TELMOX", calls, fault_loop::seconds_since(started)).c_str());
  });
}

// Side by side, with four jobs: the run without a fault tells what one job
// tells, and a shorter loop fails each host call by its name (the first,
// the middle and the last of its calls in the run without a fault, once
// with an errno in turn, and the middle one from then on), since call
// numbers differ from run to run when tools run side by side. Every run
// ends in a documented way, with the log whole and the user's Report.vir
// kept; one that ends with exit code 0 shows the screens of one job and
// leaves no job's directory.
TEST(FaultLoop, TelmoxWithFourJobsEndsInADocumentedWayWhateverCallFails) {
  fault_loop::Slots slots("telmox-jobs");
  auto started = std::chrono::steady_clock::now();
  std::string bad, clean_screen;
  {
    TelmoxRun one(Fault{}, slots.paths.back());
    ASSERT_EQ(one.result.exit_code, 0) << harness::escape(one.result.console);
    clean_screen = one.screen(bad);
    ASSERT_EQ(bad, "");
  }

  const std::string trace = slots.dir() + "/trace";
  harness::remove_tree(trace);
  std::map<std::string, std::uint64_t> per_name;
  std::uint64_t calls = 0;
  {
    TelmoxRun clean(Fault{}, slots.paths.back(), 4, "", trace);
    ASSERT_EQ(clean.result.exit_code, 0) << harness::escape(clean.result.console);
    int written = 0;
    ASSERT_EQ(clean.check_log(&written), "");
    ASSERT_EQ(clean.check_users_report(), "");
    ASSERT_EQ(harness::escape(clean.screen(bad)), harness::escape(clean_screen));
    std::istringstream in(harness::read_file(trace));
    std::uint64_t n;
    std::string name;
    while (in >> n >> name) ++per_name[name];
    calls = n;
  }
  harness::remove_tree(trace);
  for (const char* name : {"clone", "ppoll", "ioctl", "waitpid", "read", "openat", "mkdirat"})
    EXPECT_TRUE(per_name.count(name)) << name << " was never called";

  struct NamedFault {
    std::string name;
    Fault fault;
  };
  std::vector<NamedFault> faults;
  for (const auto& [name, made] : per_name) {
    std::set<std::uint64_t> at = {1, (made + 1) / 2, made};
    int turn = 0;
    for (std::uint64_t k : at) faults.push_back({name, {k, kOnceErrors[turn++ % 3], false}});
    faults.push_back({name, {(made + 1) / 2, ENOSPC, true}});
  }
  Tally tally;
  fault_loop::parallel_for(faults.size(), [&](std::size_t i, unsigned t) {
    const NamedFault& nf = faults[i];
    TelmoxRun r(nf.fault, slots.paths[t], 4, nf.name);
    std::string defect = fault_loop::check_ending(r.result, fault_loop::kReportCodes);
    int entries = -1;
    if (defect.empty()) defect = r.check_log(&entries);
    if (defect.empty()) defect = r.check_screen(clean_screen);
    if (defect.empty()) defect = r.check_users_report();
    if (defect.empty() && r.result.exit_code == 0 && fault_loop::fatal_error_number(r.result.out) < 0)
      for (const std::string& e : harness::entries(r.start))
        if (e.compare(0, 8, "TELMOX.J") == 0) defect = "exit code 0 but " + e + " is left";
    if (!defect.empty()) defect = nf.name + ": " + defect + "; exit code " + std::to_string(r.result.exit_code);
    if (!r.count.present) defect += " (no fault report)";
    tally.add(nf.fault, r.count, r.result.exit_code, defect);
  });
  std::printf("%s; %zu kinds of host call\n",
              tally.summary("TELMOX, four jobs, faults by name", calls, fault_loop::seconds_since(started)).c_str(),
              per_name.size());
  fault_loop::expect_no_defects(tally, false);
}

// ---------------------------------------------------------------- KALVORIN

const std::string kNotFound = " was not found within your path.";
const std::string kKept = " was not found within your path; kept from your TELMOX.INI file:";

// One KALVORIN run in a fresh directory: ARJ.EXE in a directory on PATH,
// SCAN.EXE only where the old TELMOX.INI in the start directory names it
// (so its line is kept, after the search beside KALVORIN itself found
// nothing), the answers Y, 3, Y.
struct KalvorinRun {
  fault_loop::SlotFiles tmp;
  std::string dos;  // the slot's DOS form
  std::string start = tmp / "start";
  std::string tools = tmp / "tools";
  std::string kept = tmp / "kept";
  harness::Result result;
  Count count;

  KalvorinRun(const Fault& f, const std::string& slot, const std::string& slot_dos)
      : tmp(slot), dos(slot_dos) {
    make_dir(start);
    make_dir(tools);
    make_dir(kept);
    harness::write_file(tools + "/ARJ.EXE", "program", 0755);
    harness::write_file(kept + "/SCAN.EXE", "program", 0755);
    harness::write_file(start + "/TELMOX.INI", old_ini());
    harness::Options o;
    o.argv = {harness::test_bin_dir() + "/kalvorin_faults"};
    o.cwd = start;
    o.env = {{"PATH", tools}};
    o.timeout_ms = 20000;
    fault_loop::arm(o, f, tmp / "faults");
    harness::Session s(o);
    // The answers go in one piece once the program first waits for a key
    // (a second at most): typed one by one, how many of them one read of
    // the terminal takes would depend on timing, and with it the count of
    // host calls. The last Enter serves a console that could not be put in
    // raw mode, where keys come by the line.
    if (s.running()) s.send("y3y\r");
    result = s.finish(o.timeout_ms);
    count = fault_loop::read_count(tmp / "faults");
  }

  std::string kept_line() const { return dos + "\\KEPT\\SCAN.EXE"; }
  std::string old_ini() const {
    return kept_line() + kCrLf + "C:\\OLD\\ARJ.EXE" + kCrLf + "MEMCHECK:NO" + kCrLf + "5" + kCrLf;
  }
  std::string new_ini() const {
    return kept_line() + kCrLf + dos + "\\TOOLS\\ARJ.EXE" + kCrLf + "MEMCHECK:YES" + kCrLf + "3" + kCrLf;
  }

  // Whether `line` names `program` in the slot's TOOLS directory: by its
  // DOS form, where a directory whose alias could not be made (its listing
  // failed) may stand as its host name in capitals.
  bool names_tool(const std::string& line, const std::string& program) const {
    std::vector<std::string> got = split(line, '\\'), want = split(dos + "\\TOOLS\\" + program, '\\');
    std::vector<std::string> host = split("C:" + tmp.path + "/tools/" + program, '/');
    if (got.size() != want.size() || host.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      std::string upper = host[i];
      for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (got[i] != want[i] && got[i] != upper) return false;
    }
    return true;
  }

  static std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts(1);
    for (char c : text) {
      if (c == sep)
        parts.emplace_back();
      else
        parts.back().push_back(c);
    }
    return parts;
  }

  // Whether `ini` is a whole TELMOX.INI with this run's answers, the
  // placeholder standing for each program the console said was not found,
  // the old line for each it said was kept.
  bool complete_new(const std::string& ini) const {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = ini.find(kCrLf, at)) != std::string::npos; at = end + 2)
      lines.push_back(ini.substr(at, end - at));
    if (at != ini.size() || lines.size() != 4 || lines[2] != "MEMCHECK:YES" || lines[3] != "3") return false;
    const char* programs[] = {"SCAN.EXE", "ARJ.EXE"};
    for (int i = 0; i < 2; ++i) {
      std::string program = programs[i];
      // The screen, or standard output for a console that fell back on it.
      const std::string screen = result.console + result.out;
      bool missing = screen.find(program + kNotFound) != std::string::npos;
      bool kept_old = screen.find(program + kKept) != std::string::npos;
      if (missing ? lines[i] != "----Insert path to " + program + " here----"
          : kept_old ? lines[i] != kept_line()
                     : !names_tool(lines[i], program))
        return false;
    }
    return true;
  }

  // "" when TELMOX.INI and the rest of the start directory are as they may
  // be after this run; else what is wrong.
  std::string check_files(bool persistent) const {
    std::string ini_path = start + "/TELMOX.INI";
    std::string ini = harness::exists(ini_path) ? harness::read_file(ini_path) : "(no file)";
    bool is_old = ini == old_ini(), is_new = complete_new(ini);
    if (!is_old && !is_new) return "TELMOX.INI torn: " + harness::escape(ini);
    if (result.exit_code == 0 && !is_new) return "exit code 0 but TELMOX.INI not written";
    if (result.exit_code == 1 && !is_old) return "exit code 1 but TELMOX.INI replaced";
    // Once the failure is over, the new file's temporary is cleared away.
    if (!persistent && harness::exists(start + "/TELMOX.$$$")) return "TELMOX.$$$ left behind";
    return "";
  }
};

TEST(FaultLoop, KalvorinLocateAndWriteLeavesOldOrCompleteSettings) {
  fault_loop::Slots slots("kalvorin");
  fault_loop::steady_loop(slots, [&](Tally& tally) {
    auto started = std::chrono::steady_clock::now();
    KalvorinRun clean(Fault{}, slots.paths.back(), slots.dos.back());
    ASSERT_EQ(clean.result.exit_code, 0) << harness::escape(clean.result.console);
    ASSERT_TRUE(clean.count.present) << "no fault report: not the fault-injecting build?";
    ASSERT_FALSE(clean.count.fired);
    ASSERT_EQ(harness::escape(harness::read_file(clean.start + "/TELMOX.INI")),
              harness::escape(clean.new_ini()));
    const std::uint64_t calls = clean.count.calls;
    ASSERT_GT(calls, 20u);

    std::vector<Fault> faults = fault_loop::only_or(faults_for(calls, false));
    fault_loop::parallel_for(faults.size(), [&](std::size_t i, unsigned t) {
      const Fault& f = faults[i];
      KalvorinRun r(f, slots.paths[t], slots.dos[t]);
      if (faults.size() == 1)
        std::printf("console:\n%s\nstdout: %s\n", harness::escape(r.result.console).c_str(),
                    harness::escape(r.result.out).c_str());
      std::string defect = fault_loop::check_ending(r.result, {0, 1});
      if (defect.empty()) defect = r.check_files(f.persistent);
      if (!defect.empty()) defect += "; exit code " + std::to_string(r.result.exit_code);
      if (!r.count.present) defect += " (no fault report)";
      // Up to the fault a run makes the very calls of the run without one.
      if (r.count.fired != (f.at <= calls))
        tally.diverged(f, std::string(r.count.fired ? "fired past the clean count" : "did not fire") +
                              " (" + std::to_string(r.count.calls) + " calls)");
      if (r.result.exit_code == 0 && r.result.console.find(kNotFound) != std::string::npos)
        tally.note("settings written with a placeholder");
      if (harness::exists(r.start + "/TELMOX.$$$")) tally.note("TELMOX.$$$ left behind");
      tally.add(f, r.count, r.result.exit_code, defect);
    });

    if (std::uint64_t end = KalvorinRun(Fault{}, slots.paths[0], slots.dos[0]).count.calls; end != calls)
      tally.diverged(Fault{}, std::to_string(end) + " host calls at the end");
    std::printf("%s\n", tally.summary("KALVORIN", calls, fault_loop::seconds_since(started)).c_str());
  });
}

}  // namespace
