// The results file that TELMOX_RESULTS names: one line per archive for the
// programs that call TELMOX, read back byte for byte (the start time masked
// once its form has been checked).

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

const std::string kTime = "YYYY-MM-DDThh:mm:ss";

// Checks that every line ends in the same well-formed start time and masks it.
std::string mask_times(const std::string& results) {
  static const std::regex line_end("\t([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\n");
  std::string s = results, out, first;
  std::smatch m;
  while (std::regex_search(s, m, line_end)) {
    EXPECT_GE(std::stoi(m[1]), 1980);
    EXPECT_LE(std::stoi(m[2]), 12);
    EXPECT_LE(std::stoi(m[3]), 31);
    EXPECT_LT(std::stoi(m[4]), 24);
    EXPECT_LT(std::stoi(m[5]), 60);
    if (first.empty()) first = m[0];
    EXPECT_EQ(m[0].str(), first) << "lines of one run with different start times";
    out += m.prefix().str() + "\t" + kTime + "\n";
    s = m.suffix().str();
  }
  EXPECT_EQ(s, "") << "a line without its start time";
  return out + s;
}

std::string line(const std::string& path, const std::string& word, int findings) {
  return path + "\t" + word + "\t" + std::to_string(findings) + "\t" + kTime + "\n";
}

harness::Result run_with_results(const World& w, const std::vector<std::string>& args,
                                 const std::string& results) {
  harness::Options o = w.options(args);
  o.env = {{"TELMOX_RESULTS", results}};
  return harness::run(o);
}

// Every kind of turn in one run, the results appended to what is there;
// names that hold a tab or a backslash cannot add a field.
TEST(TelmoxResults, OneLinePerArchiveOfAMixedCollection) {
  World w;
  const std::string results = w.tmp / "results.tsv";
  harness::write_file(results, "earlier line\n");
  // In the order of their DOS names.
  const std::vector<std::string> names = {"back\\slash.arj", "clean.arj", "crc.arj",   "eicar.arj",
                                          "missing.arj",     "notarj.arj", "odd.arj", "short.arj",
                                          "tab\there.arj"};
  for (const std::string& n : names) w.archive(n);
  const std::string two_findings = report_file(lines({"F.TXT: Eicar-Test-Signature.UNOFFICIAL",
                                                      "G.ZIP/x: Other.Sig", "",
                                                      "Summary: 2 files scanned, 2 infected"}));
  const std::string unexamined = report_file(lines({"S.ZIP/p: not examined: encrypted member",
                                                    "Summary: 1 files scanned, 1 not examined in full"}));
  w.arj({"file=@/F.TXT:x", "file=@/F.TXT:x", "exit=3", "file=@/F.TXT:x", "exit=1", "exit=9",
         "file=@/F.TXT:x", "file=@/F.TXT:x", "file=@/F.TXT:x"});
  w.scan({"exit=0", "exit=0", act("report", two_findings) + " exit=1", "exit=7",
          act("report", unexamined) + " exit=2",
          act("report", report_file("F.TXT: Eicar-Test-Signature")) + " exit=1"});
  harness::Result r = run_with_results(w, {"*.ARJ"}, results);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(w.scan_calls().size(), 6u);

  const std::string& s = w.start;
  std::string want = line(s + "/back\\x5Cslash.arj", "clean", 0) + line(s + "/clean.arj", "clean", 0) +
                     line(s + "/crc.arj", "failed", 0) + line(s + "/eicar.arj", "infected", 2) +
                     line(s + "/missing.arj", "failed", 0) + line(s + "/notarj.arj", "failed", 0) +
                     line(s + "/odd.arj", "scan-aborted", 0) +
                     line(s + "/short.arj", "scan-aborted", 0) +
                     line(s + "/tab\\x09here.arj", "infected", 1);
  std::string got = harness::read_file(results);
  ASSERT_EQ(got.substr(0, 13), "earlier line\n");
  EXPECT_EQ(mask_times(got.substr(13)), want) << harness::escape(got);
}

// Runs that stop: the archive whose turn it was is named as not examined;
// a specification that matches nothing is named as not found.
TEST(TelmoxResults, StoppedRunsNameWhatWasNotExamined) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> arj_plan;
    int exit_code;
    std::string want;  // "@" stands for the start directory
  };
  const Case cases[] = {
      {"nothing matches", {"NOSUCH"}, {"exit=0"}, 10, "@/NOSUCH.ARJ\tnot-found\t0"},
      {"no such directory", {"NODIR\\*.ARJ"}, {"exit=0"}, 10, "NODIR\\x5C*.ARJ\tnot-found\t0"},
      {"disk full", {"*.ARJ"}, {"exit=0", "exit=5"}, 5,
       "@/a.arj\tclean\t0\t" + kTime + "\n@/b.arj\tnot-examined\t0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("a.arj");
    w.archive("b.arj");
    w.archive("c.arj");
    w.arj(c.arj_plan);
    const std::string results = w.tmp / "results.tsv";
    harness::Result r = run_with_results(w, c.args, results);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string want = std::regex_replace(c.want, std::regex("@"), w.start) + "\t" + kTime + "\n";
    EXPECT_EQ(mask_times(harness::read_file(results)), want);
  }
}

// A caller that names the log itself gets its lines there; the results
// file's lock never waits for the log's, which the same run holds.
TEST(TelmoxResults, TheLogItselfAsResultsFile) {
  World w;
  w.archive("GAME.ARJ");
  harness::Result r = run_with_results(w, {"*.ARJ"}, w.log_path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(w.log().find(w.start + "/GAME.ARJ\tclean\t0\t"), std::string::npos) << harness::escape(w.log());
}

// A results file that cannot be taken is a fatal error before anything is
// done: no log, no work directory, no tool started.
TEST(TelmoxResults, FileThatCannotBeOpenedStopsTheRunAtOnce) {
  World w;
  w.archive("GAME.ARJ");
  make_dir(w.tmp / "dir");
  harness::write_file(w.tmp / "ro.tsv", "kept\n", 0444);
  struct Case {
    std::string path;
    std::string out;
  };
  const Case cases[] = {
      {w.tmp / "dir", "Runtime error 005 at open_results.\r\n"},
      {w.tmp / "ro.tsv", "Runtime error 005 at open_results.\r\n"},
      {w.tmp / "nodir/results.tsv", "Runtime error 003 at open_results.\r\n"},
      {"/dev/null", "Runtime error 005 at open_results.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    harness::Result r = run_with_results(w, {"*.ARJ"}, c.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, std::stoi(c.out.substr(14, 3)));
    EXPECT_EQ(r.console, kBanner);
    EXPECT_FALSE(harness::exists(w.log_path()));
    EXPECT_FALSE(harness::exists(w.work_dir()));
    EXPECT_TRUE(w.arj_calls().empty());
  }
  EXPECT_EQ(harness::read_file(w.tmp / "ro.tsv"), "kept\n");
}

}  // namespace
}  // namespace telmox_test
