// TELMOX.LOG: the session grammar over several archives, the report copy,
// appending and the Ctrl-Z cut.

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

// Four archives with mixed outcomes: no viruses, a damaged archive, viruses
// found, an abnormal scan. The search takes them in the order of their names.
TEST(TelmoxLog, SessionOfFourArchivesWithMixedOutcomes) {
  World w;
  for (const char* name : {"GAMES.ARJ", "DATA.ARJ", "TOOLS.ARJ", "NEWS.ARJ"}) w.archive(name);
  // Archiver calls in search order: DATA, GAMES, NEWS, TOOLS.
  w.arj({"exit=2", "file=@/GAME.EXE:g", "file=@/NEWS.TXT:n", "file=@/TOOL.COM:t"});
  const std::string findings = lines({"TOOL.COM   Found the Test virus", "1 file infected"});
  // Scanner calls: GAMES, NEWS, TOOLS.
  w.scan({"exit=0", "exit=2", act("report", report_file(findings)) + " exit=1"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);

  EXPECT_EQ(mask_free_memory(r.console), kBanner + kArchiverFatalScreen + kCrLf + kNoVirusesScreen +
                                             kScanAbortedScreen + viruses_found_screen(w.home_dos()))
      << harness::escape(r.console);

  const std::string expected =
      session_header() + parameter_line("*.ARJ") +
      heading("DATA.ARJ") +
      failure_block("Fatal error. The archive DATA.ARJ is damaged or ARJ.EXE is corrupted") +
      kFailedResult +
      heading("GAMES.ARJ") + extracted("GAMES.ARJ") +
      heading("NEWS.ARJ") + extracted("NEWS.ARJ") +
      failure_block("Abnormal termination of SCAN.EXE  Verification not completed") +
      heading("TOOLS.ARJ") + extracted("TOOLS.ARJ") + kCrLf + findings +
      kEndBlock;
  EXPECT_EQ(w.masked_log(), expected) << harness::escape(w.log());

  // The lines as a reader sees them, check marks in one column.
  const std::string log = w.masked_log();
  EXPECT_NE(log.find("]] Verification of file: GAMES.ARJ............[\xFB]\r\n"), std::string::npos);
  EXPECT_NE(log.find("]] Verification of file: NEWS.ARJ.............[\xFB]\r\n"), std::string::npos);
  EXPECT_NE(log.find("]] Verification of file: DATA.ARJ\r\nError encountered at: "), std::string::npos);

  // Each scan saw only its own archive's files; the report is gone at the end.
  auto scans = w.scan_calls();
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[0].entries, std::vector<std::string>{"GAME.EXE"});
  EXPECT_EQ(scans[1].entries, std::vector<std::string>{"NEWS.TXT"});
  EXPECT_EQ(scans[2].entries, std::vector<std::string>{"TOOL.COM"});
  EXPECT_FALSE(harness::exists(w.start + "/report.vir"));
  EXPECT_FALSE(harness::exists(w.work_dir()));
}

// A scan that ends with 2 says in its report what it did not examine and
// why: the log gets those lines after the failure block, the screen stays
// as it is. A report is taken only from the scan that wrote it: an
// abnormal scan that wrote none copies nothing, never the report an earlier
// archive left; a scan with findings that wrote none is a fatal error, as a
// missing report is.
TEST(TelmoxLog, AnAbnormalScansReasonsFollowItsFailureBlock) {
  World w;
  for (const char* name : {"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ"}) w.archive(name);
  w.arj({"file=@/F.TXT:f"});
  const std::string findings = lines({"F.TXT: Test.Virus", "Summary: 1 files scanned, 1 infected"});
  const std::string reasons =
      lines({"F.TXT/inner.zip: not examined: encrypted member", "Summary: 1 files scanned, 0 infected"});
  // Scanner calls: A with findings, B abnormal with its reasons, C abnormal
  // without a report, D with findings but no report.
  w.scan({act("report", report_file(findings)) + " exit=1", act("report", report_file(reasons)) + " exit=2",
          "exit=2", "exit=1"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
  EXPECT_NE(r.out.find("Runtime error 002 at copy_scanner_report."), std::string::npos) << r.out;
  EXPECT_EQ(mask_free_memory(r.console), kBanner + viruses_found_screen(w.home_dos()) + kScanAbortedScreen +
                                             kScanAbortedScreen + viruses_found_screen(w.home_dos()))
      << harness::escape(r.console);
  const std::string aborted = failure_block("Abnormal termination of SCAN.EXE  Verification not completed");
  const std::string expected = session_header() + parameter_line("*.ARJ") + heading("A.ARJ") + extracted("A.ARJ") +
                               kCrLf + findings + heading("B.ARJ") + extracted("B.ARJ") + aborted + kCrLf +
                               reasons + heading("C.ARJ") + extracted("C.ARJ") + aborted + heading("D.ARJ") +
                               extracted("D.ARJ");
  std::string log = w.masked_log();
  EXPECT_EQ(log.substr(0, expected.size()), expected) << harness::escape(log);
}

TEST(TelmoxLog, ArchiveNamesAndTheirDots) {
  World w;
  w.archive("A.ARJ");
  w.archive("ABCDE");
  w.archive("ABCDEFGH.ARJ");
  harness::Result r = w.run({"*.*"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string log = w.masked_log();
  // A 5-character name gets 8 padding dots, a 12-character one 1: every
  // check mark stands in column 48 of a 49-character line.
  const std::pair<std::string, int> names[] = {{"A.ARJ", 8}, {"ABCDE", 8}, {"ABCDEFGH.ARJ", 1}};
  for (const auto& [name, dots] : names) {
    std::string line = "]] Verification of file: " + name + std::string(size_t(dots), '.') + "........[\xFB]";
    EXPECT_EQ(line.size(), 49u);
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << harness::escape(log);
  }
}

TEST(TelmoxLog, ReportCopySkipsSevenLinesAndStopsAtCtrlZ) {
  struct Case {
    const char* what;
    std::string report;
    std::string copied;
  };
  const Case cases[] = {
      {"ten lines, a Ctrl-Z in line 10", report_file(lines({"eight", "nine"}) + "te\x1An\r\nmore\r\n"),
       lines({"eight", "nine"}) + "te"},
      {"no line end at its end", report_file("eight\r\nlast"), "eight\r\nlast"},
      {"fewer than eight lines", lines({"1", "2", "3"}), ""},
      {"lines ending in LF alone", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", ""},
      {"lone LF bytes inside lines", report_file("a\nb\r\n"), "a\nb\r\n"},
      {"a Ctrl-Z in the header", "1\r\n2\x1A\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("GAME.ARJ");
    w.arj({"file=@/GAME.TXT:x"});
    w.scan({act("report", c.report) + " exit=1"});
    harness::Result r = w.run({"GAME.ARJ"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(w.masked_log(), session_header() + parameter_line("GAME.ARJ") + heading("GAME.ARJ") +
                                  extracted("GAME.ARJ") + kCrLf + c.copied + kEndBlock)
        << harness::escape(w.log());
    EXPECT_FALSE(harness::exists(w.start + "/report.vir"));
  }
}

TEST(TelmoxLog, ReportCopiedAsTheScannerLeftItEachTime) {
  World w;
  w.archive("ONE.ARJ");
  w.archive("TWO.ARJ");
  w.archive("ZZZ.ARJ");
  w.arj({"file=@/F.TXT:x"});
  // The third scan finds nothing and does not touch the report.
  w.scan({act("report", report_file("first\r\n")) + " exit=1",
          act("report", report_file("second\r\n")) + " exit=1", "exit=0"});
  harness::Result r = w.run({"*.ARJ"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(w.masked_log(), session_header() + parameter_line("*.ARJ") +
                                heading("ONE.ARJ") + extracted("ONE.ARJ") + kCrLf + "first\r\n" +
                                heading("TWO.ARJ") + extracted("TWO.ARJ") + kCrLf + "second\r\n" +
                                heading("ZZZ.ARJ") + extracted("ZZZ.ARJ") + kEndBlock)
      << harness::escape(w.log());
  EXPECT_FALSE(harness::exists(w.start + "/report.vir"));
}

TEST(TelmoxLog, VirusesFoundWithoutAReportIsAFatalError) {
  World w;
  w.archive("GAME.ARJ");
  w.arj({"file=@/GAME.TXT:x"});
  w.scan({"exit=1"});
  harness::Result r = w.run({"GAME.ARJ"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Runtime error 002 at copy_scanner_report.\r\n");
  // The log keeps the entries written before, whole, with no end block
  // and no part of the copy (not even its leading line end); the archive's
  // entry says that its verification was not completed.
  EXPECT_EQ(w.masked_log(),
            session_header() + parameter_line("GAME.ARJ") + heading("GAME.ARJ") + extracted("GAME.ARJ") +
                failure_block("Viruses found; SCAN.EXE's report not copied  Verification not completed"));
}

TEST(TelmoxLog, AppendsToAnExistingLogAndCutsAtATrailingCtrlZ) {
  const std::string old_session = session_header() + "older run" + kEndBlock;
  struct Case {
    const char* what;
    std::string before;  // the log as the run finds it
    std::string kept;    // what of it is kept
  };
  const std::string far_tail(200, 'x');
  const Case cases[] = {
      {"plain", old_session, old_session},
      {"Ctrl-Z at the end", old_session + "\x1A", old_session},
      {"Ctrl-Z inside the last 128 bytes", old_session + "\x1Agarbage\x1Amore", old_session},
      {"Ctrl-Z further back", "A\x1A" + far_tail, "A\x1A" + far_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    harness::write_file(w.log_path(), c.before);
    harness::Result r = w.run({"NONE.ARJ"});
    EXPECT_EQ(r.exit_code, 10);
    const std::string log = w.log();
    ASSERT_GE(log.size(), c.kept.size());
    EXPECT_EQ(log.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(mask_stamps(log.substr(c.kept.size())),
              session_header() + parameter_line("NONE.ARJ") +
                  failure_block(" NONE.ARJ  not found. Check the typing or the path specified") + kEndBlock);
  }
}

TEST(TelmoxLog, NewLogBeginsWithAnEmptyLine) {
  World w;
  harness::Result r = w.run({"NONE.ARJ"});
  EXPECT_EQ(r.exit_code, 10);
  const std::string log = w.log();
  EXPECT_EQ(log.substr(0, 17), "\r\nSession start: ");
  // The stamp's own form: hh:mm:ss, two blanks, "On: ", mm/dd/yyyy.
  EXPECT_TRUE(std::regex_match(log.substr(17, 24),
                               std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]  On: [01][0-9]/[0-3][0-9]/[0-9]{4}")))
      << harness::escape(log);
}

}  // namespace
}  // namespace telmox_test
