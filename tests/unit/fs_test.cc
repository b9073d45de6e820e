#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <set>
#include <vector>

#include "platform/dos.h"
#include "platform/host_paths.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

struct Found {
  std::string name;
  std::uint8_t attr;
  bool operator==(const Found& o) const { return name == o.name && attr == o.attr; }
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << f.name << "/" << int(f.attr);
}

// Every result of one search, or the error of find_first.
std::vector<Found> search(const std::string& pattern, std::uint8_t mask, Error* first = nullptr) {
  std::vector<Found> out;
  SearchRec rec;
  Error e = find_first(pattern.c_str(), mask, rec);
  if (first) *first = e;
  for (; e == kOk; e = find_next(rec)) out.push_back({rec.name, rec.attr});
  EXPECT_EQ(e, kNoMoreFiles) << pattern;
  EXPECT_EQ(find_next(rec), kNoMoreFiles) << pattern;  // and stays at the end
  return out;
}

std::vector<std::string> names_of(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const Found& f : found) out.push_back(f.name);
  return out;
}

std::string dos_of(const std::string& host) {
  Text<255> out;
  EXPECT_EQ(dos_path_of_host(host.c_str(), out), kOk);
  return out.c_str();
}

// The host path that a DOS path relative to the tree's root reaches.
std::string host_path_of(const TempTree& t, const std::string& rel) {
  char out[4096];
  std::string dos = dos_of(t.root()) + "\\" + rel;
  return host_path(dos.c_str(), out, sizeof out) == kOk ? out : "";
}

// A directory with one entry of each kind.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("game.arj", "12345");
    t.file("GAME.ARJ");
    t.file("readme");
    t.file(".profile");
    t.file("verylongname.txt");
    t.file("ro.txt");
    ASSERT_EQ(chmod(t.path("ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0644), 0);
    t.dir("sub");
    ASSERT_EQ(symlink("sub", t.path("link").c_str()), 0);
    t.enter();
  }
  TempTree t;
};

TEST_F(SearchTest, ArchiveMaskGivesOrdinaryFilesInNameOrder) {
  EXPECT_EQ(search("*.*", kAttrArchive),
            (std::vector<Found>{{"GAME.ARJ", kAttrArchive},
                                {"GAME~1.ARJ", kAttrArchive},
                                {"LINK", kAttrArchive},  // a link is an ordinary file
                                {"README", kAttrArchive},
                                {"RO.TXT", kAttrArchive | kAttrReadOnly},
                                {"VERYLO~1.TXT", kAttrArchive}}));
}

TEST_F(SearchTest, MaskBitsLetHiddenSystemAndDirectoriesIn) {
  EXPECT_EQ(names_of(search("*.*", kAttrHidden | kAttrSystem | kAttrDirectory)),
            (std::vector<std::string>{"FIFO", "GAME.ARJ", "GAME~1.ARJ", "LINK", "PROFIL~1", "README",
                                      "RO.TXT", "SUB", "VERYLO~1.TXT"}));
  // "*" only names without an extension.
  EXPECT_EQ(search("*", kAttrDirectory), (std::vector<Found>{{"LINK", kAttrArchive},
                                                             {"README", kAttrArchive},
                                                             {"SUB", kAttrDirectory}}));
  EXPECT_EQ(search("*", kAttrHidden), (std::vector<Found>{{"LINK", kAttrArchive},
                                                          {"PROFIL~1", kAttrHidden | kAttrArchive},
                                                          {"README", kAttrArchive}}));
  EXPECT_EQ(search("S*", kAttrDirectory), (std::vector<Found>{{"SUB", kAttrDirectory}}));
  EXPECT_EQ(search("FIFO", kAttrSystem), (std::vector<Found>{{"FIFO", kAttrSystem}}));
  EXPECT_TRUE(search("FIFO", kAttrArchive).empty());
  EXPECT_TRUE(search("*.*", kAttrVolume).empty());  // no volume labels
}

TEST_F(SearchTest, PatternsAndPlainNames) {
  SearchRec rec;
  // Every spelling of a DOS name is the entry listed under it; the host
  // file game.arj is listed as GAME~1.ARJ.
  ASSERT_EQ(find_first("game.arj", kAttrArchive, rec), kOk);
  EXPECT_STREQ(rec.name, "GAME.ARJ");
  EXPECT_EQ(rec.size, 0u);
  EXPECT_EQ(find_next(rec), kNoMoreFiles);
  ASSERT_EQ(find_first("game~1.arj", kAttrArchive, rec), kOk);
  EXPECT_EQ(rec.size, 5u);
  EXPECT_EQ(names_of(search("verylongname.txt", kAttrArchive)), std::vector<std::string>{"VERYLO~1.TXT"});
  EXPECT_EQ(names_of(search("*.ARJ", kAttrArchive)), (std::vector<std::string>{"GAME.ARJ", "GAME~1.ARJ"}));
  EXPECT_EQ(names_of(search("?????.TXT", kAttrArchive)), std::vector<std::string>{"RO.TXT"});
  std::string dir = dos_of(t.root());
  EXPECT_EQ(names_of(search(dir + "\\*.arj", kAttrArchive)), (std::vector<std::string>{"GAME.ARJ", "GAME~1.ARJ"}));
  EXPECT_EQ(names_of(search(t.root() + "/*.arj", kAttrArchive)), (std::vector<std::string>{"GAME.ARJ", "GAME~1.ARJ"}));
  EXPECT_EQ(names_of(search("SUB\\..\\*.TXT", kAttrArchive)), (std::vector<std::string>{"RO.TXT", "VERYLO~1.TXT"}));
  // A name ending in a dot has an empty extension, as on DOS.
  EXPECT_EQ(names_of(search("README.", kAttrArchive)), std::vector<std::string>{"README"});
  EXPECT_EQ(names_of(search("readme.", kAttrArchive)), std::vector<std::string>{"README"});
  EXPECT_TRUE(search("RO.", kAttrArchive).empty());
}

// Both searches report each entry's own attributes and size: a link's are
// its own (its size the length of its target's name), a directory's size 0.
TEST_F(SearchTest, AttributesAndSizesOfEveryKind) {
  auto r = [](const char* name, int attr, int size) {
    return std::string(name) + "/" + std::to_string(attr) + "/" + std::to_string(size);
  };
  const int a = kAttrArchive;
  struct Case {
    const char* pattern;
    std::vector<std::string> results;
  } cases[] = {
      {"*.*",
       {r("FIFO", kAttrSystem, 0), r("GAME.ARJ", a, 0), r("GAME~1.ARJ", a, 5), r("LINK", a, 3),
        r("PROFIL~1", a | kAttrHidden, 0), r("README", a, 0), r("RO.TXT", a | kAttrReadOnly, 0),
        r("SUB", kAttrDirectory, 0), r("VERYLO~1.TXT", a, 0)}},
      {"link", {r("LINK", a, 3)}},
      {"sub", {r("SUB", kAttrDirectory, 0)}},
      {"game~1.arj", {r("GAME~1.ARJ", a, 5)}},
  };
  for (const Case& c : cases) {
    for (bool fixed : {false, true}) {
      SCOPED_TRACE(std::string(c.pattern) + (fixed ? " fixed" : " plain"));
      const std::uint8_t mask = kAttrHidden | kAttrSystem | kAttrDirectory;
      SearchRec rec;
      std::vector<std::string> got;
      Error e = fixed ? find_first_fixed(c.pattern, mask, rec) : find_first(c.pattern, mask, rec);
      for (; e == kOk; e = find_next(rec)) got.push_back(r(rec.name, rec.attr, int(rec.size)));
      EXPECT_EQ(e, kNoMoreFiles);
      EXPECT_EQ(got, c.results);
    }
  }
}

// A directory that can no longer be read in the middle of a search is an
// error of the search, never the end of its files.
TEST(Search, ListingLostMidwayIsAnError) {
  TempTree t;
  t.dir("w");
  for (const char* name : {"a", "b", "c"}) t.file(std::string("w/") + name);
  SearchRec rec, other[8];
  ASSERT_EQ(find_first((t.root() + "/w/*.*").c_str(), kAttrArchive, rec), kOk);
  EXPECT_STREQ(rec.name, "A");
  // Push the search's listing out of the cache, then take the directory away.
  for (int i = 0; i < 8; ++i) {
    std::string d = "o" + std::to_string(i);
    t.dir(d);
    t.file(d + "/x");
    ASSERT_EQ(find_first((t.root() + "/" + d + "/*.*").c_str(), kAttrArchive, other[i]), kOk);
  }
  std::filesystem::remove_all(t.path("w"));
  Error e = find_next(rec);
  EXPECT_NE(e, kOk);
  EXPECT_NE(e, kNoMoreFiles);
}

TEST_F(SearchTest, Errors) {
  struct Case {
    const char* pattern;
    Error error;
  } cases[] = {
      {"*.ZIP", kNoMoreFiles},       {"NODIR\\*.*", kPathNotFound}, {"README\\*.*", kPathNotFound},
      {"D:\\*.*", kInvalidDrive},    {"a:*.*", kInvalidDrive},      {"SUB\\", kNoMoreFiles},
      {"SUB", kNoMoreFiles},  // a directory is not an ordinary file
  };
  for (const Case& c : cases) {
    SearchRec rec;
    EXPECT_EQ(find_first(c.pattern, kAttrArchive, rec), c.error) << c.pattern;
  }
}

TEST(Search, ManySearchesOpenAtOnce) {
  // More directories than listing slots, walked in turns: each search keeps
  // its own place.
  TempTree t;
  const int kDirs = 7, kFiles = 12;
  std::vector<std::vector<std::string>> expected(kDirs);
  for (int d = 0; d < kDirs; ++d) {
    t.dir("d" + std::to_string(d));
    for (int f = 0; f < kFiles; ++f) {
      std::string name = "file number " + std::to_string(f) + ".txt";
      t.file("d" + std::to_string(d) + "/" + name);
    }
    expected[d] = names_of(search(t.root() + "/d" + std::to_string(d) + "/*.*", kAttrArchive));
    ASSERT_EQ(expected[d].size(), std::size_t(kFiles));
  }
  std::vector<SearchRec> recs(kDirs);
  std::vector<std::vector<std::string>> got(kDirs);
  for (int d = 0; d < kDirs; ++d) {
    std::string pattern = t.root() + "/d" + std::to_string(d) + "/*.*";
    ASSERT_EQ(find_first(pattern.c_str(), kAttrArchive, recs[d]), kOk);
    got[d].push_back(recs[d].name);
  }
  for (int round = 1; round < kFiles + 1; ++round)
    for (int d = 0; d < kDirs; ++d) {
      Error e = find_next(recs[d]);
      if (round < kFiles) {
        ASSERT_EQ(e, kOk);
        got[d].push_back(recs[d].name);
      } else {
        EXPECT_EQ(e, kNoMoreFiles);
      }
    }
  EXPECT_EQ(got, expected);
}

// Empties the current directory as TELMOX does: search "*.*", delete each
// result, go on with the search.
void empty_current_directory() {
  SearchRec rec;
  for (Error e = find_first("*.*", kAttrArchive, rec); e == kOk; e = find_next(rec))
    ASSERT_EQ(delete_file(rec.name), kOk) << rec.name;
}

TEST(Search, DeletingWhileSearchingReachesEveryFile) {
  TempTree t;
  t.dir("w");
  for (int i = 0; i < 40; ++i) t.file("w/extracted file " + std::to_string(i) + ".data");
  t.file("w/EXTRAC~3.DAT");
  t.enter("w");
  empty_current_directory();
  EXPECT_TRUE(std::filesystem::is_empty(t.path("w")));
}

TEST(Search, LargeDirectory) {
  TempTree t;
  t.dir("w");
  const int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    std::string p = t.path("w/some extracted file " + std::to_string(i) + ".bin");
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  t.enter("w");
  EXPECT_EQ(search("*.*", kAttrArchive).size(), std::size_t(kFiles));
  auto begin = std::chrono::steady_clock::now();
  empty_current_directory();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(std::filesystem::is_empty(t.path("w")));
  EXPECT_LT(seconds, 30.0);
}

// More entries and more name bytes than one fixed table used to hold.
TEST(Search, NoFixedLimitOfEntriesOrNameBytes) {
  TempTree t;
  t.dir("w");
  const int kFiles = 40002;
  const std::string pad(110, 'x');
  for (int i = 0; i < kFiles; ++i) {
    int fd = open(t.path("w/" + pad + std::to_string(i) + ".arj").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::vector<Found> found = search(t.root() + "/w/*.ARJ", kAttrArchive);
  ASSERT_EQ(found.size(), std::size_t(kFiles));
  // The aliases as ever: the smallest free numbers, the first part shorter
  // as the number grows.
  std::set<std::string> names;
  for (const Found& f : found) names.insert(f.name);
  EXPECT_EQ(names.size(), std::size_t(kFiles));
  for (const char* n : {"XXXXXX~1.ARJ", "XXXXX~10.ARJ", "X~100000.ARJ", "XX~40002.ARJ"})
    EXPECT_EQ(names.count(n), n[1] == '~' ? 0u : 1u) << n;
}

// The fixed search keeps the matches of its start, whatever happens to the
// directory, and names each entry so that it is reached exactly.
TEST(Search, FixedSearchKeepsItsMatches) {
  TempTree t;
  t.dir("in");
  for (const char* n : {"LONGNAME01.arj", "LONGNAME02.arj", "LONGNAME03.arj", "B.ARJ", "c.arj", "C.ARJ"})
    t.file(std::string("in/") + n, n);
  SearchRec rec;
  const std::string pattern = t.root() + "/in/*.ARJ";
  ASSERT_EQ(find_first_fixed(pattern.c_str(), kAttrArchive, rec), kOk);
  std::vector<std::string> seen, spelt;
  Text<255> name;
  // While the first result is in hand the directory changes: an earlier
  // name goes, new names come that sort before and after, one is renamed.
  ASSERT_EQ(unlink(t.path("in/C.ARJ").c_str()), 0);
  t.file("in/A.ARJ");
  t.file("in/LONGNAME00.arj");
  t.file("in/LONGNAME04.arj");
  ASSERT_EQ(rename(t.path("in/LONGNAME03.arj").c_str(), t.path("in/LONGNAME99.arj").c_str()), 0);
  Error e = kOk;
  for (; e == kOk; e = find_next(rec)) {
    seen.push_back(rec.name);
    Error n = found_entry_name(rec, 100, name);
    spelt.push_back(n == kOk ? std::string(name.c_str()) : "gone " + std::to_string(n));
  }
  EXPECT_EQ(e, kNoMoreFiles);
  EXPECT_EQ(seen, (std::vector<std::string>{"B.ARJ", "C.ARJ", "C~1.ARJ", "LONGNA~1.ARJ", "LONGNA~2.ARJ",
                                            "LONGNA~3.ARJ"}));
  // c.arj held the alias C~1.ARJ; with C.ARJ gone it is listed as C.ARJ.
  EXPECT_EQ(spelt, (std::vector<std::string>{"B.ARJ", "gone 2", "C.ARJ", "LONGNAME01.arj", "LONGNAME02.arj",
                                             "gone 2"}));
  // Each spelling reaches the entry the search found.
  EXPECT_EQ(host_path_of(t, "in\\C.ARJ"), t.path("in/c.arj"));

  // A long name that does not fit the room is given by its DOS name now.
  ASSERT_EQ(find_first_fixed((t.root() + "/in/LONGNAME02.ARJ").c_str(), kAttrArchive, rec), kOk);
  ASSERT_EQ(found_entry_name(rec, 13, name), kOk);
  EXPECT_STREQ(name.c_str(), "LONGNA~3.ARJ");
  EXPECT_EQ(host_path_of(t, "in\\LONGNA~3.ARJ"), t.path("in/LONGNAME02.arj"));
  // A new fixed search ends the one before.
  SearchRec other;
  ASSERT_EQ(find_first_fixed(pattern.c_str(), kAttrArchive, other), kOk);
  EXPECT_EQ(find_next(rec), kBadHandle);
  EXPECT_EQ(find_first_fixed((t.root() + "/in/*.XYZ").c_str(), kAttrArchive, rec), kNoMoreFiles);
  EXPECT_EQ(find_next(rec), kNoMoreFiles);
}

// Which entries the fixed search holds: those it took at its start, by
// their host names, however they are spelt now; not one added since, nor
// one that does not match.
TEST(Search, FixedSearchTellsWhichEntriesItHolds) {
  TempTree t;
  t.dir("in");
  for (const char* n : {"SET.ARJ", "SET.A01", "set.a02", "upload-2024.a03"}) t.file(std::string("in/") + n, n);
  SearchRec rec;
  ASSERT_EQ(find_first_fixed((t.root() + "/in/*.A0?").c_str(), kAttrArchive, rec), kOk);
  t.file("in/SET.A04");
  struct Case {
    const char* name;
    Error error;
    bool held;
  } cases[] = {
      {"SET.A01", kOk, true},         {"set.a01", kOk, true},  {"SET.A02", kOk, true},
      {"upload-2024.a03", kOk, true}, {"UPLOAD~1.A03", kOk, true},
      {"SET.ARJ", kOk, false},        {"SET.A04", kOk, false}, {"NONE.ARJ", kFileNotFound, false},
      {"in\\SET.A01", kFileNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool held = !c.held;
    EXPECT_EQ(fixed_search_holds(rec, c.name, held), c.error);
    EXPECT_EQ(held, c.held);
  }
  SearchRec plain;
  ASSERT_EQ(find_first((t.root() + "/in/*.A0?").c_str(), kAttrArchive, plain), kOk);
  bool held = true;
  EXPECT_EQ(fixed_search_holds(plain, "SET.A01", held), kBadHandle);
  EXPECT_FALSE(held);
}

// ---------------------------------------------------------------- directories

TEST(Directories, MakeEnterLeaveRemove) {
  TempTree t;
  t.enter();
  const char* work = "\xBA\xB3\xB3\xBA\xBA\xBA\xB3\xBA.\xB0\xB1\xB2";
  ASSERT_EQ(make_directory(work), kOk);
  EXPECT_TRUE(t.exists("║││║║║│║.░▒▓"));  // created as spelt
  EXPECT_EQ(make_directory(work), kAccessDenied);
  ASSERT_EQ(make_directory("Mixed"), kOk);
  EXPECT_TRUE(t.exists("Mixed"));
  EXPECT_EQ(make_directory("MIXED"), kAccessDenied);  // "Mixed" already is MIXED
  EXPECT_FALSE(t.exists("MIXED"));
  EXPECT_EQ(make_directory("NODIR\\X"), kPathNotFound);

  Text<255> before, inside, after;
  ASSERT_EQ(current_directory(before), kOk);
  EXPECT_EQ(std::string(before.c_str()), dos_of(t.root()));
  ASSERT_EQ(change_directory(work), kOk);
  ASSERT_EQ(current_directory(inside), kOk);
  EXPECT_EQ(std::string(inside.c_str()), std::string(before.c_str()) + "\\" + work);
  ASSERT_EQ(change_directory(".."), kOk);
  ASSERT_EQ(current_directory(after), kOk);
  EXPECT_EQ(after, before);

  t.file("Mixed/x");
  EXPECT_EQ(remove_directory("mixed"), kAccessDenied);  // not empty
  EXPECT_EQ(remove_directory("Mixed\\x"), kPathNotFound);  // not a directory
  EXPECT_EQ(remove_directory("NODIR"), kPathNotFound);
  EXPECT_EQ(change_directory("NODIR"), kPathNotFound);
  EXPECT_EQ(change_directory("Mixed\\x"), kPathNotFound);
  EXPECT_EQ(change_directory("E:\\"), kInvalidDrive);
  EXPECT_EQ(remove_directory(work), kOk);
  EXPECT_FALSE(t.exists("║││║║║│║.░▒▓"));
}

TEST(Directories, RootInDosForm) {
  TempTree t;
  t.enter();
  ASSERT_EQ(change_directory("C:\\"), kOk);
  Text<255> cwd;
  ASSERT_EQ(current_directory(cwd), kOk);
  EXPECT_EQ(cwd, Text<255>("C:\\"));
}

TEST(Directories, DeleteFile) {
  TempTree t;
  t.file("plain.txt");
  t.file("ro.txt", "keep");
  ASSERT_EQ(chmod(t.path("ro.txt").c_str(), 0444), 0);
  t.dir("sub");
  t.file("target", "kept");
  ASSERT_EQ(symlink("target", t.path("link").c_str()), 0);
  ASSERT_EQ(symlink("sub", t.path("dirlink").c_str()), 0);
  t.enter();
  // The host would delete the read-only file (its directory is ours to
  // change): the refusal is the platform's own.
  ASSERT_EQ(access(t.path("").c_str(), W_OK), 0);
  struct Case {
    const char* path;
    Error error;
  } cases[] = {
      {"RO.TXT", kAccessDenied},  {"SUB", kAccessDenied},     {"MISSING", kFileNotFound},
      {"NODIR\\X", kPathNotFound}, {"D:PLAIN.TXT", kInvalidDrive}, {"PLAIN.TXT", kOk},
      {"LINK", kOk},               {"DIRLINK", kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(delete_file(c.path), c.error) << c.path;
  EXPECT_EQ(t.read("ro.txt"), "keep");
  EXPECT_FALSE(t.exists("plain.txt"));
  EXPECT_FALSE(t.exists("link"));
  EXPECT_FALSE(t.exists("dirlink"));
  EXPECT_EQ(t.read("target"), "kept");  // the links went, never their targets
  EXPECT_TRUE(t.exists("sub"));
}

// ---------------------------------------------------------------- the rest

TEST(Host, ProgramDirectory) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, n);
  dir.erase(dir.rfind('/'));
  Text<255> out;
  ASSERT_EQ(program_directory(out), kOk);
  EXPECT_EQ(std::string(out.c_str()), dos_of(dir) + "\\");
}

TEST(Host, FreeDiskSpaceOfTheCurrentDirectory) {
  // A disk of 8 GiB: beyond what 32 bits can count.
  int rc = on_small_disk("8g", [](const std::string& dir) {
    if (chdir(dir.c_str()) != 0) return 2;
    std::int64_t before = free_disk_space();
    int fd = open("fill", O_CREAT | O_WRONLY, 0644);
    std::string data(256 * 1024, 'x');
    if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) return 3;
    close(fd);
    std::int64_t after = free_disk_space();
    const std::int64_t gib = std::int64_t(1) << 30;
    if (before <= 8 * gib - 1024 * 1024 || before > 8 * gib || before - after < 256 * 1024) {
      fprintf(stderr, "free space %lld then %lld\n", (long long)before, (long long)after);
      return 1;
    }
    return 0;
  });
  if (rc == kNoSmallDisk) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(Host, Environment) {
  TempTree t;
  t.dir("Long Name");
  std::string path = "/usr/bin::relative/dir:" + t.path("Long Name");
  setenv("PATH", path.c_str(), 1);
  Text<255> out;
  environment("PATH", out);
  EXPECT_EQ(std::string(out.c_str()), "C:\\USR\\BIN;.;relative\\dir;" + dos_of(t.root()) + "\\LONGNA~1");
  setenv("TELMOX_TEST_VALUE", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", 1);
  environment("TELMOX_TEST_VALUE", out);
  EXPECT_EQ(out, Text<255>("gr\x81\xE1 ?"));
  setenv("TELMOX_TEST_VALUE", std::string(300, 'v').c_str(), 1);
  environment("TELMOX_TEST_VALUE", out);
  EXPECT_EQ(out.size(), 255u);
  unsetenv("TELMOX_TEST_VALUE");
  environment("TELMOX_TEST_VALUE", out);
  EXPECT_TRUE(out.empty());
  environment("path", out);  // names are exact
  EXPECT_TRUE(out.empty());
}

}  // namespace

#include "tests/support/harness.h"

namespace {

// The allocation counter's figure for a run of the probe doing `rounds`
// rounds of file-system work.
unsigned long allocations_in(int rounds, std::string* out) {
  harness::TempDir dir;
  harness::Options o;
  o.argv = {harness::test_bin_dir() + "/fs_probe", std::to_string(rounds)};
  o.cwd = dir.path;
  o.pty = false;
  harness::preload_counter(o, harness::Counted::kAllocations, dir / "count");
  harness::Result r = harness::run(o);
  *out = r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return std::stoul(harness::read_file(dir / "count"));
}

TEST(Host, FileServicesAllocateNoMemoryAfterInit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation counter cannot be preloaded into a sanitizer build";
#endif
  std::string out0, out3;
  unsigned long none = allocations_in(0, &out0);
  unsigned long three = allocations_in(3, &out3);
  EXPECT_EQ(out3, "ok");
  EXPECT_EQ(three, none);
}

}  // namespace
