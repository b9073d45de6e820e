/*
 * Checks the path helpers under two syntaxes: DOS, where "\" and "/" both separate parts, and
 * host, where only "/" does. The walk helper collects what next_part yields, so a whole path can
 * be compared as a list. The remaining tests cut the last part off a path by length and append a
 * part within a given capacity.
 */
#include "platform/base/path_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using paths::Kind;
using paths::Syntax;

TEST(PathParts, Separators) {
  struct Case {
    char c;
    bool dos, host, ends_directory;
  } cases[] = {
      {'\\', true, false, true},
      {'/', true, true, true},
      {':', false, false, true},  // the drive's colon ends a directory part only
      {'.', false, false, false},
      {'A', false, false, false},
      {'\0', false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::is_dos_separator(c.c), c.dos) << c.c;
    EXPECT_EQ(paths::is_separator(c.c, Syntax::kDos), c.dos) << c.c;
    EXPECT_EQ(paths::is_host_separator(c.c), c.host) << c.c;
    EXPECT_EQ(paths::is_separator(c.c, Syntax::kHost), c.host) << c.c;
    EXPECT_EQ(paths::ends_directory_part(c.c), c.ends_directory) << c.c;
  }
}

// Parts as text, "." and ".." marked by their kind, the last one with "$".
std::vector<std::string> walk(const char* path, Syntax syntax) {
  std::vector<std::string> out;
  // pos carries the walk from one call to the next and must start at 0; leading separators are
  // skipped like doubled ones.
  std::size_t n = std::strlen(path), pos = 0;
  paths::Part part;
  while (paths::next_part(path, n, pos, part, syntax)) {
    std::string s(part.text, part.len);
    if (part.kind == Kind::kHere) s = "<here>";
    if (part.kind == Kind::kUp) s = "<up>";
    // The mark is added after the kinds are replaced, or it would be lost on a final "." or "..".
    // A part counts as last even when separators follow it, as "x" does in the doubled case below.
    if (part.last) s += "$";
    out.push_back(s);
  }
  return out;
}

TEST(PathParts, WalkTellsDotsApartAndSkipsEmptyParts) {
  struct Case {
    const char* path;
    Syntax syntax;
    std::vector<std::string> parts;
  } cases[] = {
      {"\\SRV\\IN\\GAME.ARJ", Syntax::kDos, {"SRV", "IN", "GAME.ARJ$"}},
      {"a/./b\\..\\c", Syntax::kDos, {"a", "<here>", "b", "<up>", "c$"}},
      {"..\\\\x\\\\", Syntax::kDos, {"<up>", "x$"}},  // doubled and trailing separators
      {"...\\.x\\x.", Syntax::kDos, {"...", ".x", "x.$"}},  // only "." and ".." are dots
      {"a\\b", Syntax::kHost, {"a\\b$"}},            // "\" is a name character on the host
      {"/usr//lib/../bin/", Syntax::kHost, {"usr", "lib", "<up>", "bin$"}},
      {"", Syntax::kDos, {}},
      {"\\/\\", Syntax::kDos, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.path, c.syntax), c.parts) << c.path;
}

// The cut gives back a new length and takes the separator before the part along with it. Root is
// the length it must not go below: "/a" becomes "/" with root 1 and empty with root 0.
TEST(PathParts, UpCutsTheLastPartNeverPastTheRoot) {
  struct Case {
    const char* path;
    char separator;
    std::size_t root;
    const char* result;
  } cases[] = {
      {"/a/b", '/', 1, "/a"},  {"/a", '/', 1, "/"},   {"/", '/', 1, "/"},
      {"/a/b", '/', 0, "/a"},  {"/a", '/', 0, ""},    {"", '/', 0, ""},
      {"\\A\\B", '\\', 0, "\\A"}, {"\\A", '\\', 0, ""},
      {"/a/b", '\\', 0, ""},  // another separator: no part boundary in it
  };
  for (const Case& c : cases) {
    std::size_t len = paths::cut_last_part(c.path, std::strlen(c.path), c.separator, c.root);
    EXPECT_EQ(std::string(c.path, len), c.result) << c.path << " root " << c.root;
  }
}

// A "/" is put between path and name only when the path is neither empty nor already ends in one.
// "/tmp" and "abc" need 4 + 1 + 3 characters and a NUL, exactly 9; "abcd" needs 10 and is refused.
TEST(PathParts, AppendHostPart) {
  struct Case {
    const char* path;
    const char* name;
    std::size_t capacity;
    const char* result;  // nullptr: does not fit, the path unchanged
  } cases[] = {
      {"/", "tmp", 16, "/tmp"},       {"/tmp", "A.ARJ", 16, "/tmp/A.ARJ"},
      {"", "a", 16, "a"},             {"/tmp", "abc", 9, "/tmp/abc"},  // just fits with its NUL
      {"/tmp", "abcd", 9, nullptr},
  };
  for (const Case& c : cases) {
    // The buffer is larger than the capacities tried, so a refusal comes from the capacity passed
    // in.
    char buf[32];
    std::size_t len = std::strlen(c.path);
    std::memcpy(buf, c.path, len + 1);
    bool fits = paths::append_host_part(buf, len, c.capacity, c.name, std::strlen(c.name));
    EXPECT_EQ(fits, c.result != nullptr) << c.path << " + " << c.name;
    EXPECT_EQ(std::string(buf, len), c.result ? c.result : c.path) << c.path << " + " << c.name;
    // The NUL must stand at len after a refusal too, as the path is then still in use.
    EXPECT_EQ(buf[len], '\0');
  }
}

}  // namespace
