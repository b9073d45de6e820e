// The results file in JSON Lines form, for the tests: records read back
// with Python's json module (tests/helpers/read_results.py, which holds
// each against the schema), and the expected record of one archive.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/harness.h"

namespace telmox_test {

inline bool python_present() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// The records as Python reads them: each again as json.dumps writes it
// (ASCII, no blanks), the run's start as "START". A file that Python
// cannot read, or a record that breaks the schema, fails the test.
inline std::string read_back(const std::string& path) {
  std::string cmd = "python3 '" + harness::source_dir() + "/tests/helpers/read_results.py' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << cmd;
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

// A JSON string of text that needs no escape.
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One record as TELMOX writes it, its values as JSON text; run_start is
// `start` ("START" as read_back gives it).
struct Record {
  std::string archive;             // JSON text
  std::string archive_hex = "null";
  std::string dos_name = "null";
  std::string outcome;
  std::string archiver = "null", archiver_signal = "null";
  std::string scanner = "null", scanner_signal = "null";
  std::string engine = "null";
  std::string findings = "null", findings_left_out = "null";
  std::string parts_not_examined = "null", parts_not_examined_left_out = "null";

  std::string text(const std::string& start = "START") const {
    return "{\"schema_version\":1,\"run_start\":" + quoted(start) + ",\"archive\":" + archive +
           ",\"archive_hex\":" + archive_hex + ",\"dos_name\":" + dos_name + ",\"outcome\":" + quoted(outcome) +
           ",\"archiver_exit_code\":" + archiver + ",\"archiver_signal\":" + archiver_signal +
           ",\"scanner_exit_code\":" + scanner + ",\"scanner_signal\":" + scanner_signal +
           ",\"engine\":" + engine + ",\"findings\":" + findings + ",\"findings_left_out\":" + findings_left_out +
           ",\"parts_not_examined\":" + parts_not_examined + ",\"parts_not_examined_left_out\":" + parts_not_examined_left_out + "}\n";
  }
};

// One finding or part not examined: `path` the layers as JSON text
// ("\"a\",\"b\""), `text` the signature or reason.
inline std::string finding(const std::string& path, const std::string& signature,
                           const std::string& path_hex = "null", bool cut = false) {
  return "{\"path\":[" + path + "],\"path_hex\":" + path_hex + ",\"path_cut\":" + (cut ? "true" : "false") +
         ",\"signature\":" + quoted(signature) + "}";
}
inline std::string part(const std::string& path, const std::string& reason) {
  return "{\"path\":[" + path + "],\"path_hex\":null,\"path_cut\":false,\"reason\":" + quoted(reason) + "}";
}

}  // namespace telmox_test
