/*
 * Runs settings::read over a table of TELMOX.INI contents and compares the four lines it stores,
 * plus the yes/no answer that memory_check_on draws from the third. Each row is written to a file,
 * opened as a dos::TextFile and read into a new Settings. The rows cover line ends, cut lines,
 * missing lines and letter case.
 */
#include "verifier/settings_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace {

struct Case {
  const char* what;
  std::string file;
  std::string scanner, archiver, memory, pause;
  bool memory_on;
};

const std::string k100(100, 'S');
// Longer than the 255 bytes that the path and pause lines keep, while k100 above stays below that
// limit.
const std::string kLong(300, 'P');

// The third line is expected in upper case (a to z only) and cut to 12 characters, the length of
// "MEMCHECK:YES". So "MEMCHECK:YESSIR" becomes "MEMCHECK:YES" and counts as on, while one leading
// blank pushes the S out, leaves " MEMCHECK:YE" and counts as off.
const Case kCases[] = {
    {"as KALVORIN writes it", "C:\\TOOLS\\SCAN.EXE\r\nC:\\ARJ\\ARJ.EXE\r\nMEMCHECK:YES\r\n3\r\n",
     "C:\\TOOLS\\SCAN.EXE", "C:\\ARJ\\ARJ.EXE", "MEMCHECK:YES", "3", true},
    {"memory check NO", "S\r\nA\r\nMEMCHECK:NO\r\n0\r\n", "S", "A", "MEMCHECK:NO", "0", false},
    {"lower case OUI", "S\r\nA\r\nmemcheck:oui\r\n0\r\n", "S", "A", "MEMCHECK:OUI", "0", true},
    {"text behind YES", "S\r\nA\r\nMEMCHECK:YESSIR\r\n0\r\n", "S", "A", "MEMCHECK:YES", "0", true},
    {"leading blank", "S\r\nA\r\n MEMCHECK:YES\r\n", "S", "A", " MEMCHECK:YE", "", false},
    {"blank after colon", "S\r\nA\r\nMEMCHECK: YES\r\n", "S", "A", "MEMCHECK: YE", "", false},
    {"only Y", "S\r\nA\r\nMEMCHECK:Y\r\n", "S", "A", "MEMCHECK:Y", "", false},
    {"accented letters stay", "S\r\nA\r\nm\x82m\r\n", "S", "A", "M\x82M", "", false},
    {"two lines", "S\r\nA\r\n", "S", "A", "", "", false},
    {"empty file", "", "", "", "", "", false},
    // Paths as long as KALVORIN writes them are read whole; longer ones are
    // cut, and the next line is still read from its own line.
    {"path line of 100", k100 + "\r\nA\r\n", k100, "A", "", "", false},
    {"over-long line 1", kLong + "\r\nA\r\n", kLong.substr(0, 255), "A", "", "", false},
    {"over-long line 2", "S\r\n" + kLong + "\r\nM\r\n", "S", kLong.substr(0, 255), "M", "", false},
    {"over-long line 4", "S\r\nA\r\nM\r\n" + kLong + "\r\n", "S", "A", "M", kLong.substr(0, 255), false},
    {"lone LF line ends", "S\nA\nMEMCHECK:YES\n5\n", "S\nA\nMEMCHECK:YES\n5\n", "", "", "", false},
    {"CR alone", "S\rA\rMEMCHECK:YES\r7", "S", "A", "MEMCHECK:YES", "7", true},
    {"Ctrl-Z at line 3", "S\r\nA\r\n\x1AMEMCHECK:YES\r\n5\r\n", "S", "A", "", "", false},
    {"no line end at the end", "S\r\nA\r\nMEMCHECK:YES\r\n 7", "S", "A", "MEMCHECK:YES", " 7", true},
    {"blanks kept", " S \r\n A \r\n", " S ", " A ", "", "", false},
};

TEST(SettingsReader, ReadsTheFourLines) {
  harness::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "TELMOX.INI";
    harness::write_file(path, c.file);
    dos::TextFile f;
    ASSERT_EQ(dos::open_read(f, path.c_str()), 0);
    settings::Settings s;
    // Rows without a fourth line expect an empty pause_line, so read must clear what an earlier
    // use left there.
    s.pause_line = "stale";
    ASSERT_EQ(settings::read(f, s), 0);
    EXPECT_EQ(dos::close(f), 0);
    EXPECT_EQ(std::string(s.scanner_path.data(), s.scanner_path.size()), c.scanner);
    EXPECT_EQ(std::string(s.archiver_path.data(), s.archiver_path.size()), c.archiver);
    EXPECT_EQ(std::string(s.memory_check_line.data(), s.memory_check_line.size()), c.memory);
    EXPECT_EQ(std::string(s.pause_line.data(), s.pause_line.size()), c.pause);
    EXPECT_EQ(settings::memory_check_on(s), c.memory_on);
  }
}

}  // namespace
