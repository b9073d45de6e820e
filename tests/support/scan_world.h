// What the tests of SCAN.EXE share: the built scanner and its bundled
// signatures, the archive maker, the option text TELMOX hands over, and the
// report read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace scan_world {

// The EICAR test file as the bundled signatures name it.
constexpr char kEicarName[] = "Eicar-Test-Signature.UNOFFICIAL";
// The options TELMOX passes when the memory is not to be scanned.
constexpr char kNoMemory[] = "/a/nobreak/nomem/nopause/noexpire/report";

inline std::string scanner() { return harness::bin_dir() + "/SCAN.EXE"; }
inline std::string bundled() { return harness::bin_dir() + "/signatures"; }
inline std::string maker() { return "python3 " + harness::source_dir() + "/tests/helpers/make_archive.py"; }

// Runs a shell command that builds a fixture; fails the test if it fails.
inline void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A shell test that nothing but empty directories is left in `dir`: a look
// service that runs keeps an empty directory of its own there.
inline std::string nothing_left_in(const std::string& dir) {
  return "test -z \"$(find " + dir + " -mindepth 1 \\( ! -type d -o ! -empty \\) -print)\"";
}

// A report's lines, each without its CR LF.
inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    // An unterminated rest is a line too: visible in comparisons.
    std::size_t end = std::min(text.find("\r\n", pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The lines after the report's 7 header lines, the summary included.
inline std::vector<std::string> body(const std::string& report) {
  std::vector<std::string> lines = crlf_lines(report);
  if (lines.size() < 7) return {"(fewer than 7 lines) " + harness::escape(report)};
  return std::vector<std::string>(lines.begin() + 7, lines.end());
}

inline std::string summary(int files, int infected, int unexamined) {
  return "Summary: " + std::to_string(files) + " files scanned, " + std::to_string(infected) + " infected, " +
         std::to_string(unexamined) + " not examined in full, 0 other entries skipped";
}

}  // namespace scan_world
