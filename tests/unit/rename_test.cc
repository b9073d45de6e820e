/*
 * Checks which entry rename_file replaces, which renames it refuses and that a refusal leaves the
 * files as they were. Both tests enter a fresh TempTree first, so the bare DOS names resolve
 * inside it. The first also asks find_first before and after each step, so a stale listing would
 * show.
 */
#include <sys/stat.h>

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

}  // namespace
