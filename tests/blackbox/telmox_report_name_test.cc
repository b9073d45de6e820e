// The scanner's report name in the start directory: a file of the user's
// under it, in any spelling, keeps its name and bytes however the run ends;
// a report SCAN.EXE left for a run that was cut short is the run's own; a
// file set aside by a run that was killed is put back by the next one.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

const std::string kFindings = lines({"GAME.TXT  infected by Test-Virus"});
const std::string kReportAndFindings = act("report", report_file(kFindings)) + " exit=1";

// Bytes of the user's own: fewer than eight lines, a Ctrl-Z inside.
std::string users_bytes(const std::string& name) { return "my own " + name + "\r\nnotes\x1A kept\r\n"; }

// The spellings of the name that the user's files have in one world.
const std::vector<std::string> kSpellings[] = {
    {"report.vir"}, {"Report.vir"}, {"REPORT.VIR"}, {"REPORT.VIR", "Report.vir", "report.vir"}};

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

void put_users_files(const World& w, const std::vector<std::string>& spellings) {
  for (const std::string& name : spellings) harness::write_file(w.start + "/" + name, users_bytes(name));
}

// The start directory holds `names` and nothing else, each of the user's
// files with its own bytes.
void expect_start_dir(const World& w, std::vector<std::string> names, const std::vector<std::string>& users) {
  names.insert(names.end(), users.begin(), users.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(harness::entries(w.start), names);
  for (const std::string& name : users)
    if (harness::exists(w.start + "/" + name)) {
      EXPECT_EQ(harness::read_file(w.start + "/" + name), users_bytes(name)) << name;
    }
}

TEST(TelmoxReportName, UsersFilesKeepTheirBytesThroughEveryEnding) {
  struct Ending {
    const char* what;
    std::vector<std::string> archives;
    std::vector<std::string> arj, scan;
    int exit_code;
    std::string out;
    std::string log_tail;  // after the parameter line
    bool work_dir_stays;
  };
  const Ending endings[] = {
      {"viruses found", {"GAME.ARJ"}, {"file=@/GAME.TXT:x"}, {kReportAndFindings}, 0, "",
       heading("GAME.ARJ") + extracted("GAME.ARJ") + kCrLf + kFindings + kEndBlock, false},
      {"no viruses", {"GAME.ARJ"}, {"file=@/GAME.TXT:x"}, {"exit=0"}, 0, "",
       heading("GAME.ARJ") + extracted("GAME.ARJ") + kEndBlock, false},
      // A halting report after a scan wrote its report.
      {"ERROR(5)", {"A.ARJ", "B.ARJ"}, {"file=@/GAME.TXT:x", "exit=5"}, {kReportAndFindings}, 5, "",
       heading("A.ARJ") + extracted("A.ARJ") + kCrLf + kFindings + heading("B.ARJ") +
           failure_block("Disk full or write-protected") + kEndBlock,
       false},
      // An infected file left read-only: the work directory cannot be
      // emptied after the findings were copied.
      {"a fatal I/O error", {"GAME.ARJ"}, {"file=@/GAME.TXT:x chmod=@/GAME.TXT:444"}, {kReportAndFindings},
       5, "Runtime error 005 at empty_work_dir.\r\n",
       heading("GAME.ARJ") + extracted("GAME.ARJ") + kCrLf + kFindings, true},
  };
  for (const Ending& e : endings) {
    for (const std::vector<std::string>& spellings : kSpellings) {
      SCOPED_TRACE(std::string(e.what) + ", " + joined(spellings));
      World w;
      for (const std::string& a : e.archives) w.archive(a);
      put_users_files(w, spellings);
      w.arj(e.arj);
      w.scan(e.scan);
      harness::Result r = w.run({"*.ARJ"});
      EXPECT_EQ(r.exit_code, e.exit_code);
      EXPECT_EQ(r.out, e.out);
      EXPECT_EQ(r.console.find("TELMOX: "), std::string::npos) << harness::escape(r.console);
      // The scanner's own report, not a file of the user's, is in the log.
      EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") + e.log_tail)
          << harness::escape(w.log());
      std::vector<std::string> names = e.archives;
      if (e.work_dir_stays) names.push_back(kWorkDir);
      expect_start_dir(w, names, spellings);
      // The scanner never saw them.
      for (const harness::FakeCall& call : w.scan_calls())
        for (const std::string& name : call.entries) EXPECT_EQ(name, "GAME.TXT");
    }
  }
}

TEST(TelmoxReportName, UsersFilesKeepTheirBytesWhenTheRunIsStopped) {
  for (const std::vector<std::string>& spellings : kSpellings) {
    SCOPED_TRACE(joined(spellings));
    {
      SCOPED_TRACE("SIGTERM during the scan");
      World w;
      w.archive("GAME.ARJ");
      put_users_files(w, spellings);
      w.arj({"file=@/GAME.TXT:x"});
      w.scan({act("report", report_file(kFindings)) + " say=SCAN-BUSY sleep=20000 exit=1"});
      harness::Session s(w.options({"*.ARJ"}));
      ASSERT_TRUE(s.wait_for("SCAN-BUSY"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
      harness::Result r = s.finish(10000);
      EXPECT_EQ(r.signal, SIGTERM) << harness::escape(r.out);
      expect_start_dir(w, {"GAME.ARJ"}, spellings);
    }
    {
      // A Ctrl-C ends TELMOX at once: the work directory and the scanner's
      // report stay (the report under the name it made, report.vir, unless
      // a file of the user's had that very name), the user's files are
      // back.
      SCOPED_TRACE("Ctrl-C in the pause after viruses found");
      World w;
      w.archive("GAME.ARJ");
      put_users_files(w, spellings);
      w.settings("MEMCHECK:NO", "10");
      w.arj({"file=@/GAME.TXT:x"});
      w.scan({kReportAndFindings});
      harness::Session s(w.options({"*.ARJ"}));
      ASSERT_TRUE(s.wait_for("     in the directory "));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      s.interrupt();
      harness::Result r = s.finish(5000);
      EXPECT_EQ(r.exit_code, 255);
      expect_start_dir(w, {"GAME.ARJ", kWorkDir, "report.vir"}, spellings);
    }
  }
}

std::string real_scanner(const World& w) {
  std::string path = w.tools + "/SCAN.EXE.REAL";
  harness::copy_file(harness::bin_dir() + "/SCAN.EXE", path);
  return path;
}

// A report that SCAN.EXE wrote for a run cut short by a Ctrl-C is the next
// run's own: it is replaced and deleted, never set aside. The same bytes
// with anything else on its first or options line, or made read-only, are
// a file of the user's (a report of a scan run by hand) and stay.
TEST(TelmoxReportName, AReportLeftByARunCutShortIsTheNextRunsOwn) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({put_file("@/EICAR.COM", harness::eicar())});
  w.settings_lines(real_scanner(w), w.archiver(), "MEMCHECK:NO", "10");
  harness::Options o = w.options({"*.ARJ"});
  o.env = {{"SCAN_EXE_DATABASE", harness::bin_dir() + "/signatures"}};
  {
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("     in the directory ", 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.interrupt();
    EXPECT_EQ(s.finish(5000).exit_code, 255);
  }
  ASSERT_EQ(harness::entries(w.start), (std::vector<std::string>{"GAME.ARJ", "REPORT.VIR", kWorkDir}));
  const std::string left = harness::read_file(w.start + "/REPORT.VIR");
  const std::string options = "Options: . /a/nobreak/nomem/nopause/noexpire/report ..\\report.vir\r\n";
  const std::string head = "SCAN.EXE 1.0, virus scanner adapter over libclamav";
  ASSERT_EQ(left.compare(0, head.size(), head), 0) << harness::escape(left);
  ASSERT_NE(left.find(options), std::string::npos) << harness::escape(left);
  std::string by_hand = left;
  by_hand.replace(left.find(options), options.size(), "Options: C:\\IN /report C:\\IN\\report.vir\r\n");
  // A start directory deep down gives a long target line.
  const std::size_t target = left.find("\r\nTarget: ");
  ASSERT_NE(target, std::string::npos) << harness::escape(left);
  std::string deep = left;
  deep.insert(left.find("\r\n", target + 2), " " + std::string(300, 'd'));

  struct Case {
    const char* what;
    std::string bytes;
    int mode;
    bool kept;
  };
  const Case cases[] = {
      {"as SCAN.EXE left it", left, 0644, false},
      {"with a long target line", deep, 0644, false},
      {"a scan run by hand", by_hand, 0644, true},
      {"another first line", "SCAN.EXE 1.0, a copy" + left.substr(head.size()), 0644, true},
      {"read-only", left, 0444, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::remove_tree(w.work_dir());
    harness::write_file(w.start + "/REPORT.VIR", c.bytes, c.mode);
    w.settings("MEMCHECK:NO", "0");
    w.scan({"exit=0"});
    harness::Result r = w.run({"*.ARJ"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.console, kBanner + kNoVirusesScreen) << harness::escape(r.console);
    std::vector<std::string> names = {"GAME.ARJ"};
    if (c.kept) names.push_back("REPORT.VIR");
    EXPECT_EQ(harness::entries(w.start), names);
    if (c.kept) {
      EXPECT_EQ(harness::read_file(w.start + "/REPORT.VIR"), c.bytes);
    }
  }
}

// Killed outright, a run leaves the user's file set aside; the next run
// puts it back and says so, or, when a file of that very name is there
// again, leaves it set aside and says that.
TEST(TelmoxReportName, AFileSetAsideByAKilledRunIsPutBack) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({"file=@/GAME.TXT:x"});
  put_users_files(w, {"Report.vir"});
  auto killed_run = [&] {
    w.scan({"say=SCAN-BUSY sleep=30000"});
    harness::Options o = w.options({"*.ARJ"});
    o.pty = false;
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("SCAN-BUSY"));
    ASSERT_EQ(kill(s.pid(), SIGKILL), 0);
    EXPECT_EQ(s.finish(10000).signal, SIGKILL);
    harness::remove_tree(w.work_dir());
  };
  const std::string aside = "Telmox00.vir";

  killed_run();
  EXPECT_EQ(harness::entries(w.start), (std::vector<std::string>{"GAME.ARJ", aside}));
  EXPECT_EQ(harness::read_file(w.start + "/" + aside), users_bytes("Report.vir"));
  w.scan({"exit=0"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, kBanner + "TELMOX: Telmox00.vir, set aside by a run that was cut short, is back as Report.vir\r\n" +
                           kNoVirusesScreen)
      << harness::escape(r.console);
  expect_start_dir(w, {"GAME.ARJ"}, {"Report.vir"});

  killed_run();
  const std::string again = "a new Report.vir";
  harness::write_file(w.start + "/Report.vir", again);
  w.scan({"exit=0"});
  r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, kBanner +
                           "TELMOX: Telmox00.vir, set aside by a run that was cut short, stays: Report.vir is "
                           "there again\r\n" +
                           kNoVirusesScreen)
      << harness::escape(r.console);
  EXPECT_EQ(harness::entries(w.start), (std::vector<std::string>{"GAME.ARJ", "Report.vir", aside}));
  EXPECT_EQ(harness::read_file(w.start + "/Report.vir"), again);
  EXPECT_EQ(harness::read_file(w.start + "/" + aside), users_bytes("Report.vir"));
}

}  // namespace
}  // namespace telmox_test
