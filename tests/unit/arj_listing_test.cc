// The archiver adapter's reading of arj's listing and its console filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tools/arj_listing.h"
#include "host_tools/console_filter.h"

namespace {

// Cuts the text at each newline and feeds the parser one line at a time, without the newline.
// Empty lines are passed on too, since they decide whether two lines are adjacent. A last line
// with no newline is still fed, and a final newline adds no extra empty line.
arj_listing::Summary parse(const std::string& text) {
  arj_listing::Parser p;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    p.line(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return p.summary();
}

// Ends in a seven-column rule of its own. The case whose body is only a totals line follows it
// directly and expects no totals, so this rule must not count as the closing one.
const char kHead[] =
    "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n\n"
    "Processing archive: /tmp/x.arj\n"
    "Archive created: 2026-12-22 03:01:00, modified: 2026-12-22 03:01:00\n"
    "Filename       Original Compressed Ratio DateTime modified Attributes/GUA BPMGS\n"
    "------------ ---------- ---------- ----- ----------------- -------------- -----\n";
// The closing rule, four columns wide; a totals line counts only on the very next line.
const char kRule[] = "------------ ---------- ---------- -----\n";

// Later totals replace earlier ones: in the forged case the parser meets 1 file first, then 2
// files and 7 bytes, and the latter must stand.
TEST(ArjListing, TotalsComeFromArjsOwnLastLine) {
  struct Case {
    std::string body;
    bool totals;
    // Needs 64 bits: 12884901888 is 3 * 2^32, which would be 0 if cut to 32.
    unsigned long long files, bytes;
    bool other_volume;
  } cases[] = {
      {std::string("a.txt    6    6 1.000 26-12-22 03:01:00 -rw-r--r-- ---   0  \n") + kRule +
           "     1 files          6          6 1.000 \n",
       true, 1, 6, false},
      // A name that forges a rule and a totals line comes before arj's own.
      {std::string("x\n") + kRule + "     1 files 99999999999 1 1.000\n"
           "fake   1   1 1.000 26-12-22 03:01:00 -rw-r--r-- ---   0  \n" + kRule +
           "     2 files          7          7 1.000 \n",
       true, 2, 7, false},
      // Totals not straight after a rule line are a name's text.
      {std::string(kRule) + "\n     1 files 5 5 1.000\n", false, 0, 0, false},
      // A split file is marked at the end of its line; a forged mark counts too.
      {std::string("big.bin  49277  49277 1.000 26-12-22 03:05:54 -rw-r--r-- ---   0 >\n") + kRule +
           "     1 files      49277      49277 1.000 \n",
       true, 1, 49277, true},
      {std::string("big.bin   2892   2892 1.000 26-12-22 03:05:54 -rw-r--r-- ---   0 <\n") + kRule +
           "     1 files       2892       2892 1.000 \n",
       true, 1, 2892, true},
      {std::string("name>\nn   1   1 1.000 26-12-22 03:05:54 -rw-r--r-- ---   0  \n") + kRule +
           "     1 files          1          1 1.000 \n",
       true, 1, 1, false},
      {std::string("     1 files 5 5 1.000\n"), false, 0, 0, false},
      // Beyond 32 bits.
      {std::string(kRule) + "     3 files 12884901888 1000 0.000\n", true, 3, 12884901888ull, false},
      // Beyond 64 bits: no totals.
      {std::string(kRule) + "     3 files 99999999999999999999999 1000 0.000\n", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    arj_listing::Summary s = parse(kHead + c.body);
    EXPECT_EQ(s.have_totals, c.totals);
    // Without totals the zeros in the table are mere fillers, so they are not compared.
    if (c.totals) {
      EXPECT_EQ(s.files, c.files);
      EXPECT_EQ(s.bytes, c.bytes);
    }
    // Checked for every case, as the split mark comes from member lines and not from the totals.
    EXPECT_EQ(s.other_volume, c.other_volume);
  }
  EXPECT_TRUE(parse(std::string(kHead) + "     0 file(s)\n\nFound     1 error(s)!\n").none_selected);
}

// One filter takes all the chunks, so a character or line end split between two reads is still
// judged whole.
std::string filtered(const std::vector<std::string>& chunks) {
  console_filter::Filter f;
  std::string out;
  for (const std::string& c : chunks) f.feed(c.data(), c.size(), out);
  // Releases what is still held back, such as a final "\r" that might have begun a line end.
  f.finish(out);
  return out;
}

// Rejected bytes are expected as a visible backslash, "x" and two lower-case hex digits, one group
// per byte; even a tab becomes \x09. Inputs like "\x9b" "31m" are split literals because the hex
// escape would otherwise swallow the digits after it.
TEST(ConsoleFilter, OnlyLineEndsAndWellFormedTextPass) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
  } cases[] = {
      {{"Extracting a.txt  OK\r\n"}, "Extracting a.txt  OK\r\n"},
      {{"a\nb\n"}, "a\nb\n"},
      {{"esc\x1b[2J\a\b\t\x7f|"}, "esc\\x1b[2J\\x07\\x08\\x09\\x7f|"},
      {{"cr\rover"}, "cr\\x0dover"},
      {{"end\r"}, "end\\x0d"},
      {{"split\r", "\n"}, "split\r\n"},
      {{"\xe2\x95", "\x91 box"}, "\xe2\x95\x91 box"},        // one character across two reads
      {{"\xc2\x9b" "31m"}, "\\xc2\\x9b31m"},                 // C1 CSI in UTF-8
      {{"\x9b" "31m \xff \xc0\xaf"}, "\\x9b31m \\xff \\xc0\\xaf"},  // not UTF-8
      {{"\xe0\x80\xaf \xed\xa0\x80"}, "\\xe0\\x80\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
      {{"\xe2\x95"}, "\\xe2\\x95"},                          // cut off at the end
      {{"\xf0\x9f\x98\x80 \xc3\xa9"}, "\xf0\x9f\x98\x80 \xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filtered(c.in), c.out);
  }
}

}  // namespace
