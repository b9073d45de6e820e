// Each host call of a TELMOX run failing in turn: the run ends with a
// report or a fatal I/O error that names its error, never with a crash, and
// never with exit code 0 over a log or a screen that differs from a run
// without the fault.

#include <regex>

#include "tests/blackbox/telmox_world.h"

namespace telmox_test {
namespace {

struct Outcome {
  harness::Result result;
  std::string screen;  // the console, the home directory masked
  std::string fatal;   // the fatal error's line on standard output, if any
  std::string log;     // masked; "" when there is none
  bool fired = false;
};



// Two archives: one with viruses found (the report copied), one that is no
// ARJ archive.
Outcome run_with_fault(std::uint64_t call) {
  World w;
  harness::copy_file(harness::test_bin_dir() + "/telmox_faults", w.program);
  w.archive("A.ARJ");
  w.archive("B.ARJ");
  w.settings("MEMCHECK:YES", "0");
  w.arj({"file=@/A.TXT:a file=@/B.TXT:b", "exit=9"});
  w.scan({act("report", report_file("A.TXT infected\r\n")) + " exit=1"});
  const std::string report = w.tmp / "faults.report";
  harness::Options o = w.options({"*.ARJ"});
  if (call > 0) o.env = {{"DOS_FAULT", std::to_string(call) + ":5"}, {"DOS_FAULT_REPORT", report}};
  Outcome out;
  out.result = harness::run(o);
  // Without its terminal the console goes to standard output, before the
  // fatal error's line.
  std::string console = out.result.console, rest = out.result.out;
  static const std::regex fatal_at_end("(Runtime error [0-9]{3} at [a-z_]+\\.\r\n)$");
  std::smatch m;
  if (std::regex_search(rest, m, fatal_at_end)) {
    out.fatal = m[1];
    rest = m.prefix();
  }
  if (console.empty()) console = rest;
  else EXPECT_EQ(rest, "");
  // The home directory's DOS form may come out without its alias when the
  // listing that makes the alias is what failed.
  static const std::regex home_line("in the directory [^\r]*\r\n");
  out.screen = std::regex_replace(console, home_line, "in the directory <HOME>\r\n");
  // With no program path the log lies in the current directory.
  if (harness::exists(w.log_path())) {
    out.log = mask_stamps(w.log());
  } else if (harness::exists(w.start + "/TELMOX.LOG")) {
    out.log = mask_stamps(harness::read_file(w.start + "/TELMOX.LOG"));
  }
  out.fired = call > 0 && harness::exists(report) &&
              harness::read_file(report).find("fired=1") != std::string::npos;
  return out;
}

TEST(TelmoxFaults, EveryFailingHostCallEndsTheRunAsDocumented) {
  const Outcome clean = run_with_fault(0);
  ASSERT_EQ(clean.result.exit_code, 0) << clean.result.out;
  static const std::regex fatal("Runtime error ([0-9]{3}) at [a-z_]+\\.\r\n");
  int runs = 0;
  for (std::uint64_t call = 1; call < 5000; ++call) {
    SCOPED_TRACE("host call " + std::to_string(call));
    Outcome o = run_with_fault(call);
    const harness::Result& r = o.result;
    ASSERT_EQ(r.signal, 0);
    if (!o.fired) {
      EXPECT_EQ(r.exit_code, 0);
      break;
    }
    ++runs;
    std::smatch m;
    if (std::regex_match(o.fatal, m, fatal)) {
      EXPECT_EQ(r.exit_code, std::stoi(m[1])) << o.fatal;
      EXPECT_NE(r.exit_code, 0);
      continue;
    }
    // A report that stops the run (an archiver that cannot be started, a
    // search that fails, no settings file found), with its log closed; or
    // the whole run as without the fault.
    if (r.exit_code == 0) {
      EXPECT_EQ(o.screen, clean.screen) << harness::escape(o.screen);
      EXPECT_EQ(o.log, clean.log) << harness::escape(o.log);
    } else {
      EXPECT_TRUE(r.exit_code == 10 || r.exit_code == 11 || r.exit_code == 12) << r.exit_code;
      EXPECT_EQ(o.log.substr(o.log.size() < kEndBlock.size() ? 0 : o.log.size() - kEndBlock.size()),
                kEndBlock)
          << harness::escape(o.log);
    }
  }
  std::printf("host calls failed in turn: %d\n", runs);
  EXPECT_GT(runs, 50);
}

}  // namespace
}  // namespace telmox_test
