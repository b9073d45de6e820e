#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;

bool found(const char* pattern) {
  SearchRec rec;
  return find_first(pattern, kAttrHidden | kAttrSystem | kAttrDirectory, rec) == kOk;
}

TEST(RenameFile, ReplacesTheEntryThatTheNameResolvesTo) {
  TempTree t;
  t.enter();
  t.file("NEW.$$$", "new");
  t.file("telmox.ini", "old contents");
  ASSERT_TRUE(found("TELMOX.INI"));  // listed before the rename
  ASSERT_EQ(rename_file("NEW.$$$", "TELMOX.INI"), kOk);
  EXPECT_EQ(t.read("telmox.ini"), "new");  // the existing entry keeps its host name
  EXPECT_FALSE(t.exists("TELMOX.INI"));
  EXPECT_FALSE(t.exists("NEW.$$$"));
  // Listings are current at once.
  EXPECT_FALSE(found("NEW.$$$"));
  EXPECT_TRUE(found("TELMOX.INI"));

  t.file("A.TXT", "a");
  ASSERT_EQ(rename_file("A.TXT", "B.TXT"), kOk);  // no target yet
  EXPECT_EQ(t.read("B.TXT"), "a");
  EXPECT_TRUE(found("B.TXT"));
  EXPECT_FALSE(found("A.TXT"));
}

TEST(RenameFile, RefusesWhatItMayNotReplace) {
  TempTree t;
  t.enter();
  t.file("NEW.$$$", "new");
  t.file("RO.TXT", "read-only");
  // A host rename needs write access to the directory, not to the target file, so this refusal has
  // to come from rename_file itself.
  ASSERT_EQ(chmod(t.path("RO.TXT").c_str(), 0444), 0);
  t.dir("DIR.TXT");
  EXPECT_EQ(rename_file("NEW.$$$", "RO.TXT"), kAccessDenied);
  EXPECT_EQ(t.read("RO.TXT"), "read-only");
  EXPECT_EQ(rename_file("NEW.$$$", "DIR.TXT"), kAccessDenied);
  EXPECT_EQ(rename_file("DIR.TXT", "OTHER.TXT"), kAccessDenied);
  EXPECT_EQ(rename_file("MISSING.TXT", "OTHER.TXT"), kFileNotFound);
  EXPECT_EQ(rename_file("NEW.$$$", "NODIR\\X.TXT"), kPathNotFound);
  EXPECT_EQ(t.read("NEW.$$$"), "new");
  EXPECT_FALSE(t.exists("OTHER.TXT"));
}

// The name is taken exactly as spelt: beside an entry that differs from it
// in case only it is a name of its own, and an entry of exactly that name
// is never replaced.
TEST(RenameToSpelling, KeepsTheSpellingAndNeverReplaces) {
  TempTree t;
  t.enter();
  t.file("TELMOX00.VIR", "aside");
  t.file("REPORT.VIR", "other");
  ASSERT_EQ(rename_to_spelling("telmox00.vir", "Report.vir"), kOk);
  EXPECT_EQ(t.read("Report.vir"), "aside");
  EXPECT_EQ(t.read("REPORT.VIR"), "other");
  EXPECT_FALSE(found("TELMOX00.VIR"));  // listings are current at once

  t.file("X.TXT", "x");
  t.dir("D.TXT");
  struct Case {
    const char* from;
    const char* name;
    Error error;
  };
  const Case refused[] = {
      {"X.TXT", "REPORT.VIR", kAccessDenied}, {"X.TXT", "Report.vir", kAccessDenied},
      {"X.TXT", "SUB\\Y.TXT", kAccessDenied}, {"X.TXT", "..", kAccessDenied},
      {"X.TXT", "", kAccessDenied},           {"D.TXT", "E.TXT", kAccessDenied},
      {"NONE.TXT", "E.TXT", kFileNotFound},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.name);
    EXPECT_EQ(rename_to_spelling(c.from, c.name), c.error);
  }
  EXPECT_EQ(t.read("X.TXT"), "x");
  EXPECT_EQ(t.read("REPORT.VIR"), "other");
  EXPECT_EQ(t.read("Report.vir"), "aside");
}

TEST(EntryInfo, TheHostsSpellingAndWhatTheEntryIs) {
  TempTree t;
  t.enter();
  t.file("report.vir");
  t.file("RO.TXT");
  ASSERT_EQ(chmod(t.path("RO.TXT").c_str(), 0444), 0);
  ASSERT_EQ(symlink("RO.TXT", t.path("Link.txt").c_str()), 0);
  t.dir("Sub");
  ASSERT_EQ(mkfifo(t.path("PIPE").c_str(), 0644), 0);
  struct Case {
    const char* path;
    const char* host_name;
    EntryKind kind;
    bool read_only;
  };
  const Case cases[] = {
      {"REPORT.VIR", "report.vir", EntryKind::kFile, false},
      {"ro.txt", "RO.TXT", EntryKind::kFile, true},
      {"LINK.TXT", "Link.txt", EntryKind::kLink, false},  // never its target
      {"SUB", "Sub", EntryKind::kDirectory, false},
      {"pipe", "PIPE", EntryKind::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EntryInfo info;
    ASSERT_EQ(entry_info(c.path, info), kOk);
    EXPECT_EQ(info.host_name, c.host_name);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.read_only, c.read_only);
  }
  EntryInfo info;
  EXPECT_EQ(entry_info("NONE.TXT", info), kFileNotFound);
  EXPECT_EQ(entry_info("NODIR\\X.TXT", info), kPathNotFound);
  EXPECT_EQ(entry_info(".", info), kAccessDenied);
}

// Entries set aside come back under their own host names from whatever
// directory is current; one whose name is taken meanwhile stays set aside,
// and the others come back all the same.
TEST(SetAside, PutBackFromAnyDirectory) {
  TempTree t;
  t.dir("sub");
  t.enter();
  t.file("REPORT.VIR", "upper");
  t.file("Report.vir", "mixed");
  t.file("report.vir", "lower");
  ASSERT_EQ(set_aside("REPORT.VIR", "TELMOX00.VIR"), kOk);
  ASSERT_EQ(set_aside("Report.vir", "Telmox01.vir"), kOk);  // now listed as REPORT.VIR
  EXPECT_EQ(set_aside("Report.vir", "Telmox01.vir"), kAccessDenied);  // that name is taken
  EXPECT_EQ(set_aside("sub\\..\\REPORT.VIR", "telmox02.vir"), kOk);
  EXPECT_EQ(t.read("TELMOX00.VIR"), "upper");
  EXPECT_EQ(t.read("Telmox01.vir"), "mixed");
  EXPECT_EQ(t.read("telmox02.vir"), "lower");
  EXPECT_FALSE(found("REPORT.VIR"));

  t.file("Report.vir", "made meanwhile");
  t.enter("sub");
  EXPECT_EQ(put_back(), kAccessDenied);
  EXPECT_EQ(t.read("REPORT.VIR"), "upper");
  EXPECT_EQ(t.read("report.vir"), "lower");
  EXPECT_EQ(t.read("Report.vir"), "made meanwhile");
  EXPECT_EQ(t.read("Telmox01.vir"), "mixed");
  EXPECT_FALSE(t.exists("TELMOX00.VIR"));
  EXPECT_EQ(put_back(), kOk);  // all forgotten
  EXPECT_EQ(t.read("Telmox01.vir"), "mixed");
}

}  // namespace
