#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_maker/path_search.h"

namespace {

// Every candidate that the search tries for `name` when none exists.
std::vector<std::string> candidates(const char* path_value, const char* name = "ARJ.EXE") {
  std::vector<std::string> tried;
  kalvorin::Candidate found = "left over";
  bool hit = kalvorin::search_path(name, Text<255>(path_value),
                                   [&](const kalvorin::Candidate& c) {
                                     tried.emplace_back(c.data(), c.size());
                                     return false;
                                   },
                                   found);
  EXPECT_FALSE(hit);
  EXPECT_TRUE(found.empty());
  return tried;
}

using List = std::vector<std::string>;

TEST(KalvorinPathSearch, CandidatesInOrder) {
  struct Case {
    const char* path;
    List expected;
  } cases[] = {
      {"", {"ARJ.EXE"}},
      {"C:\\DOS", {"ARJ.EXE", "C:\\DOS\\ARJ.EXE"}},
      {"C:\\DOS;c:\\tools\\bin", {"ARJ.EXE", "C:\\DOS\\ARJ.EXE", "c:\\tools\\bin\\ARJ.EXE"}},
      // No second separator after one that is there already, nor after a drive.
      {"C:\\DOS\\;C:/USR/;D:", {"ARJ.EXE", "C:\\DOS\\ARJ.EXE", "C:/USR/ARJ.EXE", "D:ARJ.EXE"}},
      // Empty entries stand for the root of the current drive.
      {";C:\\DOS", {"ARJ.EXE", "\\ARJ.EXE", "C:\\DOS\\ARJ.EXE"}},
      {"C:\\DOS;;C:\\BIN", {"ARJ.EXE", "C:\\DOS\\ARJ.EXE", "\\ARJ.EXE", "C:\\BIN\\ARJ.EXE"}},
      {";", {"ARJ.EXE", "\\ARJ.EXE"}},
      // A ";" at the very end adds nothing.
      {"C:\\DOS;", {"ARJ.EXE", "C:\\DOS\\ARJ.EXE"}},
      // Blanks belong to the entry; relative entries stay as written.
      {" C:\\DOS ;bin;..\\x", {"ARJ.EXE", " C:\\DOS \\ARJ.EXE", "bin\\ARJ.EXE", "..\\x\\ARJ.EXE"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.path), c.expected) << "PATH=" << c.path;
}

TEST(KalvorinPathSearch, StopsAtTheFirstThatExists) {
  Text<255> path = "C:\\A;C:\\B;C:\\C";
  kalvorin::Candidate found;
  int calls = 0;
  bool hit = kalvorin::search_path("SCAN.EXE", path,
                                   [&](const kalvorin::Candidate& c) {
                                     ++calls;
                                     return c == "C:\\B\\SCAN.EXE";
                                   },
                                   found);
  EXPECT_TRUE(hit);
  EXPECT_EQ(std::string(found.c_str()), "C:\\B\\SCAN.EXE");
  EXPECT_EQ(calls, 3);

  // The current directory comes before every entry.
  hit = kalvorin::search_path("SCAN.EXE", path, [](const kalvorin::Candidate&) { return true; },
                              found);
  EXPECT_TRUE(hit);
  EXPECT_EQ(std::string(found.c_str()), "SCAN.EXE");
}

TEST(KalvorinPathSearch, LongestEntryKeepsTheWholeName) {
  std::string entry = "C:\\" + std::string(252, 'D');  // 255 characters
  List tried = candidates(entry.c_str(), "SCAN.EXE");
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[1], entry + "\\SCAN.EXE");
}

}  // namespace
