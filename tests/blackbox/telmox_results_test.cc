// The results file that TELMOX_RESULTS names: one line per archive for the
// programs that call TELMOX, read back byte for byte (the start time masked
// once its form has been checked).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "tests/support/json_results.h"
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


// ---------------------------------------------------------------- JSON Lines

// A report with the header's Engine line, as SCAN.EXE writes it.
std::string engine_report(const std::vector<std::string>& body) {
  std::string s = lines({"SCAN.EXE 1.0, virus scanner adapter over libclamav",
                         "Engine: fake engine, 2 signatures", "Date", "Target", "Options", "", ""});
  for (const std::string& l : body) s += l + kCrLf;
  return s;
}

// The records with each run's start, checked to be one well-formed time
// on every line, as "START".
std::string masked_records(const std::string& path) {
  static const std::regex start("\"run_start\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\"");
  std::string got = harness::read_file(path);
  std::sregex_iterator it(got.begin(), got.end(), start), end;
  std::set<std::string> starts;
  std::size_t count = 0;
  for (; it != end; ++it, ++count) starts.insert(it->str());
  EXPECT_EQ(count, static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'))) << got;
  EXPECT_LE(starts.size(), 1u) << "records of one run with different start times";
  return std::regex_replace(got, start, "\"run_start\":\"START\"");
}

// Every kind of turn in one run: the exit codes and signals of the tools,
// the report's engine, findings and parts not examined; none where the
// archive was not scanned or the scanner wrote no report. Python's json
// module reads the same records back.
TEST(TelmoxResultsJson, OneRecordPerArchiveOfAMixedCollection) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  World w;
  for (const char* n : {"CLEAN.ARJ", "CRC.ARJ", "EICAR.ARJ", "KILLED.ARJ", "ODD.ARJ", "SECRET.ARJ"}) w.archive(n);
  w.arj({"file=@/F.TXT:x", "exit=3", "file=@/F.TXT:x", "file=@/F.TXT:x", "file=@/F.TXT:x exit=7",
         "file=@/F.TXT:x"});
  w.scan({act("report", engine_report({"Summary: 1 files scanned, 0 infected"})) + " exit=0",
          act("report", engine_report({"F.TXT: Eicar-Test-Signature", "",
                                       "SETUP.000 (b/setup.exe)/inner.zip/x.com: Other.Sig",
                                       "Summary: 2 files scanned, 2 infected"})) + " exit=1",
          "signal=9", "exit=0",
          act("report", engine_report({"S.ZIP/p.txt: not examined: encrypted member",
                                       "Summary: 1 files scanned, 0 infected, 1 not examined in full"})) +
              " exit=2"});
  const std::string results = w.tmp / "results.jsonl";
  harness::Result r = run_with_results(w, {"*.ARJ"}, results);
  ASSERT_EQ(r.exit_code, 0) << r.out;

  const std::string engine = quoted("fake engine, 2 signatures");
  auto at = [&](const std::string& name) { return quoted(w.start + "/" + name); };
  std::string want =
      Record{.archive = at("CLEAN.ARJ"), .dos_name = quoted("CLEAN.ARJ"), .outcome = "clean", .archiver = "0",
             .scanner = "0", .engine = engine, .findings = "[]", .findings_left_out = "0", .parts_not_examined = "[]",
             .parts_not_examined_left_out = "0"}.text() +
      Record{.archive = at("CRC.ARJ"), .dos_name = quoted("CRC.ARJ"), .outcome = "failed", .archiver = "3"}.text() +
      Record{.archive = at("EICAR.ARJ"), .dos_name = quoted("EICAR.ARJ"), .outcome = "infected", .archiver = "0",
             .scanner = "1", .engine = engine,
             .findings = "[" + finding("\"F.TXT\"", "Eicar-Test-Signature") + "," +
                         finding("\"b/setup.exe\",\"inner.zip\",\"x.com\"", "Other.Sig") + "]",
             .findings_left_out = "0", .parts_not_examined = "[]", .parts_not_examined_left_out = "0"}.text() +
      Record{.archive = at("KILLED.ARJ"), .dos_name = quoted("KILLED.ARJ"), .outcome = "scan-aborted",
             .archiver = "0", .scanner_signal = "9"}.text() +
      Record{.archive = at("ODD.ARJ"), .dos_name = quoted("ODD.ARJ"), .outcome = "failed", .archiver = "7",
             .scanner = "0"}.text() +
      Record{.archive = at("SECRET.ARJ"), .dos_name = quoted("SECRET.ARJ"), .outcome = "scan-aborted",
             .archiver = "0", .scanner = "2", .engine = engine, .findings = "[]", .findings_left_out = "0",
             .parts_not_examined = "[" + part("\"S.ZIP\",\"p.txt\"", "encrypted member") + "]",
             .parts_not_examined_left_out = "0"}.text();
  EXPECT_EQ(masked_records(results), want);
  EXPECT_EQ(read_back(results), want);
}

// How report lines become findings and parts: names that read like other
// lines, the directories of the work directory, escaped and code page 437
// bytes, a running program, and the bounds: 32 items of each kind, 32
// layers and 1,024 bytes a path, lines longer than TELMOX keeps whole.
TEST(TelmoxResultsJson, ReportLinesAndTheirBounds) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  World w;
  w.archive("ODD.ARJ");
  w.archive("MANY.ARJ");
  std::string deep = "L";
  std::string deep_layers = "\"L\"";
  for (int i = 1; i <= 40; ++i) {
    deep += "/" + std::to_string(i);
    if (i < 32) deep_layers += ",\"" + std::to_string(i) + "\"";
  }
  const std::string odd_body[] = {
      "Summary: 1 file: Sig.NotLast",                 // a summary only as the last line
      "a: not examined: x: Sig.Named",                // a finding whatever its name says
      "SCAN.EXE: the clamd at unix:/x is left out: it does not answer",  // neither
      "DIR\\SUB\\F\\x5CG.COM: Sig.Dirs",              // directories; an escaped backslash
      "\\xE9T.COM/\x82t\\x09\"q\": Sig.Bytes",        // a byte that is no UTF-8; code page 437; a tab
      "[process 12] /usr/bin/prog: Sig.Process",
      // Cut short, overlong, a surrogate, beyond U+10FFFF, then a whole character.
      "\\xE2\\x82\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xE2\\x82\\xAC.COM: Sig.Forms",
      deep + ": Sig.Deep",
      std::string(1100, 'a') + ": Sig.Long",
      std::string(6000, 'b') + "/c: Sig.Longer",      // longer than a line is kept whole
      "P.ZIP/q: not examined: engine error: no room",
      "Summary: 9 files scanned",
  };
  std::vector<std::string> many_body;
  for (int i = 0; i < 40; ++i) many_body.push_back("M" + std::to_string(i) + ".COM: Sig." + std::to_string(i));
  for (int i = 0; i < 35; ++i) many_body.push_back("N" + std::to_string(i) + ".ZIP: not examined: encrypted member");
  many_body.push_back("Summary: 75 files scanned");
  w.arj({"file=@/F.TXT:x"});
  w.scan({act("report", engine_report(many_body)) + " exit=1",
          act("report", engine_report(std::vector<std::string>(std::begin(odd_body), std::end(odd_body)))) +
              " exit=1"});
  const std::string results = w.tmp / "r.JSONL";  // the ending in any case
  harness::Result r = run_with_results(w, {"*.ARJ"}, results);
  ASSERT_EQ(r.exit_code, 0) << r.out;

  std::string many_findings, many_parts;
  for (int i = 0; i < 32; ++i) {
    many_findings += (i ? "," : "") + finding(quoted("M" + std::to_string(i) + ".COM"), "Sig." + std::to_string(i));
    many_parts += (i ? "," : "") + part(quoted("N" + std::to_string(i) + ".ZIP"), "encrypted member");
  }
  const std::string engine = quoted("fake engine, 2 signatures");
  std::string replaced;  // one U+FFFD for each ill-formed part, as Python's decoder
  for (int i = 0; i < 10; ++i) replaced += "\xEF\xBF\xBD";
  std::string want =
      Record{.archive = quoted(w.start + "/MANY.ARJ"), .dos_name = quoted("MANY.ARJ"), .outcome = "infected",
             .archiver = "0", .scanner = "1", .engine = engine, .findings = "[" + many_findings + "]",
             .findings_left_out = "8", .parts_not_examined = "[" + many_parts + "]", .parts_not_examined_left_out = "3"}
          .text() +
      Record{.archive = quoted(w.start + "/ODD.ARJ"), .dos_name = quoted("ODD.ARJ"), .outcome = "infected",
             .archiver = "0", .scanner = "1", .engine = engine,
             .findings = "[" + finding("\"Summary: 1 file\"", "Sig.NotLast") + "," +
                         finding("\"a: not examined: x\"", "Sig.Named") + "," +
                         finding("\"DIR/SUB/F\\\\G.COM\"", "Sig.Dirs") + "," +
                         finding("\"\xEF\xBF\xBDT.COM\",\"\xC3\xA9t\\u0009\\\"q\\\"\"", "Sig.Bytes",
                                 "[\"e9542e434f4d\",null]") + "," +
                         finding("\"[process 12] /usr/bin/prog\"", "Sig.Process") + "," +
                         finding(quoted(replaced + "\xE2\x82\xAC.COM"), "Sig.Forms",
                                 "[\"e282c0afeda080f4908080e282ac2e434f4d\"]") + "," +
                         finding(deep_layers, "Sig.Deep", "null", true) + "," +
                         finding(quoted(std::string(1024, 'a')), "Sig.Long", "null", true) + "," +
                         finding(quoted(std::string(1024, 'b')), "Sig.Longer", "null", true) + "]",
             .findings_left_out = "0",
             .parts_not_examined = "[" + part("\"P.ZIP\",\"q\"", "engine error: no room") + "]",
             .parts_not_examined_left_out = "0"}
          .text();
  EXPECT_EQ(masked_records(results), want);
  read_back(results);  // Python reads it, and it keeps to the schema
}

// Runs that stop: a specification that matches nothing names no archive
// and no tool; the archive whose turn it was has the archiver's exit code.
TEST(TelmoxResultsJson, StoppedRuns) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> arj_plan;
    int exit_code;
    std::vector<Record> want;  // "@" in an archive stands for the start directory
  };
  const Case cases[] = {
      {"nothing matches", {"NOSUCH"}, {"exit=0"}, 10, {{.archive = "\"@/NOSUCH.ARJ\"", .outcome = "not-found"}}},
      {"disk full", {"*.ARJ"}, {"exit=0", "exit=5"}, 5,
       {{.archive = "\"@/A.ARJ\"", .dos_name = "\"A.ARJ\"", .outcome = "clean", .archiver = "0", .scanner = "0"},
        {.archive = "\"@/B.ARJ\"", .dos_name = "\"B.ARJ\"", .outcome = "not-examined", .archiver = "5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.archive("A.ARJ");
    w.archive("B.ARJ");
    w.arj(c.arj_plan);
    const std::string results = w.tmp / "results.jsonl";
    harness::Result r = run_with_results(w, c.args, results);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string want;
    for (Record rec : c.want) {
      rec.archive = std::regex_replace(rec.archive, std::regex("@"), w.start);
      want += rec.text();
    }
    EXPECT_EQ(masked_records(results), want);
    EXPECT_EQ(read_back(results), want);
  }
}

}  // namespace
}  // namespace telmox_test
