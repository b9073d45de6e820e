#include <gtest/gtest.h>

#include <string>

#include "settings_maker/full_path.h"

namespace {

std::string expand(const char* path, const char* current_dir) {
  Text<255> out = "left over";
  kalvorin::expand_full_path(Text<79>(path), Text<255>(current_dir), out);
  return std::string(out.data(), out.size());
}

TEST(KalvorinFullPath, Expansion) {
  struct Case {
    const char* path;
    const char* current_dir;
    const char* expected;
  } cases[] = {
      // Already full: letters upper-cased, nothing else changed.
      {"C:\\DOS\\ARJ.EXE", "C:\\WORK", "C:\\DOS\\ARJ.EXE"},
      {"c:\\tools\\bin\\scan.exe", "C:\\WORK", "C:\\TOOLS\\BIN\\SCAN.EXE"},
      // No drive: the current one; no root: the current directory.
      {"\\DOS\\ARJ.EXE", "C:\\WORK", "C:\\DOS\\ARJ.EXE"},
      {"ARJ.EXE", "C:\\WORK\\MAIN", "C:\\WORK\\MAIN\\ARJ.EXE"},
      {"ARJ.EXE", "C:\\", "C:\\ARJ.EXE"},
      {"bin\\arj.exe", "C:\\WORK", "C:\\WORK\\BIN\\ARJ.EXE"},
      {"c:arj.exe", "C:\\WORK", "C:\\WORK\\ARJ.EXE"},
      {"C:ARJ.EXE", "C:\\", "C:\\ARJ.EXE"},
      // "/" separates like "\"; the result has "\" only.
      {"/usr/bin/ARJ.EXE", "C:\\WORK", "C:\\USR\\BIN\\ARJ.EXE"},
      {"tools/ARJ.EXE", "C:\\WORK", "C:\\WORK\\TOOLS\\ARJ.EXE"},
      // "." goes; ".." takes the directory before it, never past the root.
      {".\\ARJ.EXE", "C:\\WORK", "C:\\WORK\\ARJ.EXE"},
      {"..\\TOOLS\\.\\ARJ.EXE", "C:\\WORK\\MAIN", "C:\\WORK\\TOOLS\\ARJ.EXE"},
      {"..\\..\\..\\ARJ.EXE", "C:\\WORK\\MAIN", "C:\\ARJ.EXE"},
      {"C:\\A\\B\\..\\..\\..\\C\\ARJ.EXE", "C:\\WORK", "C:\\C\\ARJ.EXE"},
      {"a\\..\\b\\.\\..\\c.exe", "C:\\", "C:\\C.EXE"},
      // Only a to z change case; other bytes stay.
      {"caf\x82\\\x84rj.exe", "C:\\", "C:\\CAF\x82\\\x84RJ.EXE"},
      // A doubled separator makes no empty component.
      {"C:\\DOS\\\\ARJ.EXE", "C:\\", "C:\\DOS\\ARJ.EXE"},
      // Another drive: its letter, and its root for a relative path.
      {"d:arj.exe", "C:\\WORK", "D:\\ARJ.EXE"},
      {"d:\\x\\arj.exe", "C:\\WORK", "D:\\X\\ARJ.EXE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand(c.path, c.current_dir), c.expected)
        << "path " << c.path << " in " << c.current_dir;
}

TEST(KalvorinFullPath, LongResultIsCutToItsField) {
  std::string dir = "C:\\" + std::string(250, 'D');
  Text<255> out;
  kalvorin::expand_full_path(Text<79>("ARJ.EXE"), Text<255>(dir.c_str()), out);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(std::string(out.data(), out.size()), (dir + "\\ARJ.EXE").substr(0, 255));
}

}  // namespace
