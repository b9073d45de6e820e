/*
 * Checks that split describes a path by three lengths, for directory, name and extension, which
 * follow one another and together cover the whole text.
 */
#include "verifier/path_split.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};

// The directory keeps its final separator or drive colon. The extension runs from the first dot
// after it, so "A.B.C" gives ".B.C", while the dot in "in.d/" does not count.
const Case kCases[] = {
    {"C:\\IN\\*.ARJ", "C:\\IN\\", "*", ".ARJ"},
    {"ARCH\\DATA", "ARCH\\", "DATA", ""},
    {"DATA.", "", "DATA", "."},
    {"C:\\", "C:\\", "", ""},
    {"C:GAME.ARJ", "C:", "GAME", ".ARJ"},
    {"/srv/in/*.arj", "/srv/in/", "*", ".arj"},
    {"/srv/in.d/data", "/srv/in.d/", "data", ""},
    {"A.B.C", "", "A", ".B.C"},
    {"ABCDEFGHIJ", "", "ABCDEFGHIJ", ""},
    {"", "", "", ""},
};

TEST(PathSplit, DirectoryNameAndExtension) {
  for (const Case& c : kCases) {
    path_split::Parts p = path_split::split(c.path, std::strlen(c.path));
    std::string s = c.path;
    EXPECT_EQ(s.substr(0, p.dir_len), c.dir) << c.path;
    EXPECT_EQ(s.substr(p.dir_len, p.name_len), c.name) << c.path;
    EXPECT_EQ(s.substr(p.dir_len + p.name_len, p.ext_len), c.ext) << c.path;
    EXPECT_EQ(p.dir_len + p.name_len + p.ext_len, s.size()) << c.path;
  }
}

}  // namespace
