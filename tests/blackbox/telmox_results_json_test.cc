// The results file in JSON Lines form with the real ARJ.EXE and SCAN.EXE
// and the bundled signatures, over archives made at test time, read back
// with Python's json module: what a caller learns of each archive from the
// report that SCAN.EXE really writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/arj_writer.h"
#include "tests/support/harness.h"
#include "tests/support/json_results.h"
#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{kHex[c >> 4], kHex[c & 15]};
  return out;
}

hostile::Archive with(std::vector<hostile::Member> members) {
  hostile::Archive a;
  a.members = std::move(members);
  return a;
}

// The real tools' world, with a run that gives the JSON records.
struct JsonWorld : RealWorld {
  // The records of a run over `spec` as Python reads them, the engine's
  // version and loading time masked.
  std::string records(const std::string& spec, int exit_code) const {
    const std::string results = tmp / "results.jsonl";
    harness::remove_tree(results);
    harness::Options o = options({spec});
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", signatures}, {"TELMOX_RESULTS", results}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, exit_code) << harness::escape(r.console);
    std::string got = read_back(results);
    got = std::regex_replace(got, std::regex("libclamav [0-9.]+,"), "libclamav V,");
    return std::regex_replace(got, std::regex("loaded in [0-9.]+ s"), "loaded in N s");
  }
};

// The table of kinds: clean, infected at two depths (a member, and a
// member of a Zip kept in a directory of the archive), not examined (an
// encrypted Zip), failed (no ARJ archive), a name that is not UTF-8 (the
// archive's and its member's), and a specification that matches nothing.
TEST(TelmoxResultsJsonRealTools, OneRecordPerKindOfArchive) {
  if (!real_tools_built()) GTEST_SKIP() << "telmox, ARJ.EXE or SCAN.EXE is not built, or no arj";
  for (const char* p : {"arj", "zip", "python3"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed";
  JsonWorld w;
  const std::string virus = harness::eicar();
  harness::TempDir src;
  harness::write_file(src / "eicar.com", virus);
  harness::write_file(src / "clean.txt", "clean\r\n");
  ASSERT_EQ(std::system(("cd " + src.path + " && zip -q inner.zip eicar.com && zip -q -P secret secret.zip clean.txt")
                            .c_str()),
            0);
  auto put = [&](const std::string& name, std::vector<hostile::Member> members) {
    harness::write_file(w.start + "/" + name, hostile::write_archive(with(std::move(members))));
  };
  put("CLEAN.ARJ", {hostile::stored_file("readme.txt", "text\r\n")});
  put("EICAR.ARJ", {hostile::stored_file("readme.txt", "text\r\n"), hostile::stored_file("eicar.com", virus)});
  put("NESTED.ARJ", {hostile::stored_file("dir/inner.zip", harness::read_file(src / "inner.zip"))});
  put("SECRET.ARJ", {hostile::stored_file("secret.zip", harness::read_file(src / "secret.zip"))});
  put("caf\xE9.arj", {hostile::stored_file("\xE9vil.com", virus)});
  harness::write_file(w.start + "/NOTARJ.ARJ", "no archive at all\r\n");

  const std::string engine = quoted("libclamav V, 2 signatures, from " + w.signatures + ", loaded in N s");
  const std::string signature = "Eicar-Test-Signature.UNOFFICIAL";
  auto scanned = [&](const std::string& name, const std::string& dos_name, const std::string& outcome,
                     const std::string& scanner) {
    return Record{.archive = quoted(w.start + "/" + name), .dos_name = quoted(dos_name), .outcome = outcome,
                  .archiver = "0", .scanner = scanner, .engine = engine, .findings = "[]",
                  .findings_left_out = "0", .parts_not_examined = "[]", .parts_not_examined_left_out = "0"};
  };
  Record clean = scanned("CLEAN.ARJ", "CLEAN.ARJ", "clean", "0");
  Record eicar = scanned("EICAR.ARJ", "EICAR.ARJ", "infected", "1");
  eicar.findings = "[" + finding("\"eicar.com\"", signature) + "]";
  Record nested = scanned("NESTED.ARJ", "NESTED.ARJ", "infected", "1");
  nested.findings = "[" + finding("\"dir/inner.zip\",\"eicar.com\"", signature) + "]";
  Record secret = scanned("SECRET.ARJ", "SECRET.ARJ", "scan-aborted", "2");
  secret.parts_not_examined = "[" + part("\"secret.zip\",\"clean.txt\"", "encrypted member") + "]";
  Record not_utf8 = scanned("caf\\ufffd.arj", "CAF_~1.ARJ", "infected", "1");
  not_utf8.archive_hex = quoted(hex(w.start + "/caf\xE9.arj"));
  not_utf8.findings = "[" + finding("\"\\ufffdvil.com\"", signature, "[\"e976696c2e636f6d\"]") + "]";
  Record not_arj{.archive = quoted(w.start + "/NOTARJ.ARJ"), .dos_name = quoted("NOTARJ.ARJ"), .outcome = "failed",
                 .archiver = "9"};
  EXPECT_EQ(w.records("*.ARJ", 0),
            not_utf8.text() + clean.text() + eicar.text() + nested.text() + not_arj.text() + secret.text());

  Record nothing{.archive = quoted(w.start + "/NOSUCH.ARJ"), .outcome = "not-found"};
  EXPECT_EQ(w.records("NOSUCH", 10), nothing.text());
}

}  // namespace
}  // namespace telmox_test
