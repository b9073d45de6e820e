// The report's layout as both sides keep it: reports made by SCAN.EXE's
// own writer (host_tools/scan/report.h), with names and messages that
// imitate the report's own forms, read back by TELMOX: the findings and
// parts of the JSON Lines record (read with Python), the count of the
// tab-separated line, the copy in the log and the set-up's note.

#include <string>
#include <vector>

#include "host_tools/scan/report.h"
#include "tests/support/json_results.h"
#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

namespace report = scan::report;

enum class Kind { kFinding, kPart, kNotice };

struct Row {
  const char* what;
  Kind kind;
  std::vector<std::string> dirs;    // raw directory names above the file
  std::string file;                 // raw file name ("" for a notice)
  std::string member;               // raw ARJ member path the file came from, or ""
  std::vector<std::string> layers;  // raw names of the members inside, in order
  std::string text;                 // signature, reason or notice as the engine gives it
  // What TELMOX reads: the layers as JSON text, and the signature or reason.
  std::string path_json;
  std::string text_json;
};

const std::vector<Row> kRows = {
    {"a name that reads like a part", Kind::kFinding, {}, "x: not examined: y", "", {}, "Sig.One",
     "\"x: not examined: y\"", "Sig.One"},
    {"a name that reads like the summary", Kind::kFinding, {}, "Summary: 1 files scanned", "", {}, "Sig.Two",
     "\"Summary: 1 files scanned\"", "Sig.Two"},
    {"a name that reads like a notice", Kind::kFinding, {}, "SCAN.EXE: the clamd", "", {}, "Sig.Nine",
     "\"SCAN.EXE: the clamd\"", "Sig.Nine"},
    {"a part whose name reads like a finding", Kind::kPart, {}, "a: Sig.Three", "", {}, "encrypted member",
     "\"a: Sig.Three\"", "encrypted member"},
    {"a part whose name holds the mark", Kind::kPart, {}, "p: not examined: q r", "", {},
     "cannot be read (Input/output error)", "\"p: not examined: q r\"", "cannot be read (Input/output error)"},
    {"a name that reads like a member's path", Kind::kFinding, {}, "a (b)", "", {}, "Sig.Four", "\"a (b)\"",
     "Sig.Four"},
    {"a container whose name and member's read like members' paths", Kind::kFinding, {}, "c (d).zip", "",
     {"e (1)"}, "Sig.Five", "\"c (d).zip\",\"e (1)\"", "Sig.Five"},
    {"an extracted file under another name than its member's", Kind::kFinding, {}, "Copy (2)", "x/Copy (2)",
     {"in (3)"}, "Sig.Six", "\"x/Copy (2)\",\"in (3)\"", "Sig.Six"},
    {"directories, and a backslash in a name", Kind::kFinding, {"DIR", "S (1)"}, "F\\G.COM", "", {},
     "Sig.Seven", "\"DIR/S (1)/F\\\\G.COM\"", "Sig.Seven"},
    {"line ends in a name", Kind::kFinding, {}, "a\r\nFAKE.COM: Sig.Fake", "", {}, "Sig.Eight",
     "\"a\\r\\nFAKE.COM: Sig.Fake\"", "Sig.Eight"},
    {"a signature with a blank and a colon", Kind::kFinding, {}, "B.COM", "", {}, "Bad Sig:x",
     "\"B.COM\"", "Bad\\\\x20Sig\\\\x3Ax"},
    {"a reason whose last words are one", Kind::kPart, {}, "E.ARJ", "", {}, "engine error: CL_EMEM",
     "\"E.ARJ\"", "engine error: CL_EMEM (as reported)"},
    {"a reason of one word", Kind::kPart, {}, "W.ZIP", "", {"m"}, "Truncated", "\"W.ZIP\",\"m\"",
     "Truncated (as reported)"},
    {"a reason that holds the mark", Kind::kPart, {}, "M.ZIP", "", {}, "x: not examined: y z", "\"M.ZIP\"",
     "x - not examined - y z"},
    {"a notice", Kind::kNotice, {}, "", "", {}, "the clamd at unix:/x is left out: it does not answer", "", ""},
    {"a notice whose last words are one", Kind::kNotice, {}, "", "", {},
     "the clamd at unix:/x is left out: it cut its answer off (\"4: fd[5]: Eicar-Te\")", "", ""},
    {"a notice that holds the mark", Kind::kNotice, {}, "", "", {}, "unix:/x: not examined: y z", "", ""},
};

std::string where_of(const Row& row) {
  std::string path;
  for (const std::string& d : row.dirs) path = report::in_directory(path, report::file_name(d));
  path = report::in_directory(path, report::file_name(row.file));
  if (!row.member.empty()) path = report::with_member(path, row.member);
  for (const std::string& l : row.layers) path = report::layer(path, l);
  return path;
}

std::string line_of(const Row& row) {
  switch (row.kind) {
    case Kind::kFinding: return report::finding(where_of(row), row.text);
    case Kind::kPart: return report::not_examined(where_of(row), row.text);
    case Kind::kNotice: break;
  }
  return report::notice(row.text);
}

TEST(ScanReportLayout, WhatSCANEXEWritesTELMOXReadsAsWritten) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  report::Header h;
  h.engine = "libclamav 1.0: 2 signatures";
  h.year = 2024;
  h.month = 2;
  h.day = 29;
  h.hour = 23;
  h.minute = 59;
  h.second = 58;
  h.target = ".";
  h.options = ". /a/nobreak/nomem/nopause/noexpire/report ..\\report.vir";
  h.note = "only the test signatures are loaded";
  std::vector<std::string> body;
  std::string findings, parts;
  int finding_count = 0;
  for (const Row& row : kRows) {
    body.push_back(line_of(row));
    if (row.kind == Kind::kFinding) {
      findings += (finding_count++ ? "," : "") + finding(row.path_json, row.text_json);
    } else if (row.kind == Kind::kPart) {
      parts += (parts.empty() ? "" : ",") + part(row.path_json, row.text_json);
    }
  }
  report::Tally tally;
  tally.files = 15;
  tally.infected = unsigned(finding_count);
  const std::string summary = report::summary(tally, false);
  const std::string text = report::text(report::header(h), body, summary);
  ASSERT_EQ(summary.rfind("Summary: 15 files scanned, 9 infected", 0), 0u) << summary;

  World w;
  w.archive("R.ARJ");
  w.arj({"file=@/F.TXT:x"});
  w.scan({act("report", text) + " exit=1"});
  for (const char* form : {"results.jsonl", "results.tsv"}) {
    harness::Options o = w.options({"R.ARJ"});
    o.env = {{"TELMOX_RESULTS", w.tmp / form}};
    harness::Result r = harness::run(o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Line 6: the note, once a run, before TELMOX's own summary.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "SCAN.EXE: " + h.note + "\n") << r.err;
  }

  // Each line is what it was written as, in its order.
  const Record want{.archive = quoted(w.start + "/R.ARJ"), .dos_name = quoted("R.ARJ"), .outcome = "infected",
                    .archiver = "0", .scanner = "1", .engine = telmox_test::quoted(h.engine),
                    .findings = "[" + findings + "]",
                    .findings_left_out = "0", .parts_not_examined = "[" + parts + "]",
                    .parts_not_examined_left_out = "0"};
  EXPECT_EQ(read_back(w.tmp / "results.jsonl"), want.text());
  const std::string tsv = harness::read_file(w.tmp / "results.tsv");
  EXPECT_EQ(tsv.substr(0, tsv.rfind('\t')), w.start + "/R.ARJ\tinfected\t" + std::to_string(finding_count)) << tsv;

  // The log copies every line after the seven of the header (twice: one
  // session a run), no byte changed.
  std::string copy = kCrLf;
  for (const std::string& l : body) copy += l + kCrLf;
  copy += summary + kCrLf;
  const std::string log = w.log();
  std::size_t first = log.find(copy);
  ASSERT_NE(first, std::string::npos) << harness::escape(log);
  EXPECT_NE(log.find(copy, first + copy.size()), std::string::npos) << harness::escape(log);
}

}  // namespace
}  // namespace telmox_test
