#include <gtest/gtest.h>

#include <string>

#include "platform/host_paths.h"
#include "tests/support/temp_tree.h"

namespace {

struct HostPath {
  dos::Error error;
  std::string path;
};

HostPath host_path(const std::string& dos_path) {
  char out[4096];
  dos::Error e = dos::host_path(dos_path.c_str(), out, sizeof out);
  return {e, e == dos::kOk ? out : ""};
}

std::string dos_path(const std::string& host) {
  Text<255> out;
  EXPECT_EQ(dos::dos_path_of_host(host.c_str(), out), dos::kOk) << host;
  return out.c_str();
}

// The DOS form of a path inside the tree, which lies in /tmp.
std::string dos_in(const TempTree& t, const std::string& rest) {
  return dos_path(t.root()) + rest;
}

TEST(Resolve, DosNamesByTheListingLongNamesExactlyThenWithoutCase) {
  TempTree t;
  t.dir("srv");
  t.dir("srv/In");
  t.file("srv/In/game.arj");
  t.file("srv/In/GAME.ARJ");
  t.file("srv/In/verylongname.arj");
  t.file("srv/In/Report.vir");
  t.file("srv/In/LongerName.Arj");
  t.file("srv/In/longername.arj");
  t.dir("srv/║││║║║│║.░▒▓");
  // Two report files that differ in case only: every spelling of REPORT.VIR
  // reaches the one listed under that name, the upper-case one.
  t.dir("srv/Out");
  t.file("srv/Out/Report.vir");
  t.file("srv/Out/REPORT.VIR");
  t.file("srv/Out/report.vir");
  std::string out = t.path("srv/Out/");
  std::string out_dos = dos_in(t, "\\SRV\\OUT\\");
  std::string in = t.path("srv/In/");
  std::string base = dos_in(t, "\\SRV\\IN\\");
  struct Case {
    std::string dos;
    dos::Error error;
    std::string host;
  } cases[] = {
      {base + "GAME.ARJ", dos::kOk, in + "GAME.ARJ"},
      {base + "game.arj", dos::kOk, in + "GAME.ARJ"},    // the entry listed as GAME.ARJ
      {base + "Game.Arj", dos::kOk, in + "GAME.ARJ"},
      {base + "GAME~1.ARJ", dos::kOk, in + "game.arj"},  // alias
      {base + "game~1.arj", dos::kOk, in + "game.arj"},
      {base + "LongerName.Arj", dos::kOk, in + "LongerName.Arj"},  // a long name: exact
      {base + "longername.arj", dos::kOk, in + "longername.arj"},
      {base + "LONGERNAME.ARJ", dos::kOk, in + "LongerName.Arj"},  // else first without case
      {out_dos + "Report.vir", dos::kOk, out + "REPORT.VIR"},
      {out_dos + "report.vir", dos::kOk, out + "REPORT.VIR"},
      {dos_in(t, "\\SRV\\OUT\\..\\OUT\\report.VIR"), dos::kOk, out + "REPORT.VIR"},
      {out_dos + "REPORT~1.VIR", dos::kOk, out + "Report.vir"},
      {base + "veryLO~1.arj", dos::kOk, in + "verylongname.arj"},
      {base + "VERYLONGNAME.ARJ", dos::kOk, in + "verylongname.arj"},
      {base + "REPORT.VIR", dos::kOk, in + "Report.vir"},
      {dos_in(t, "/srv/in/report.vir"), dos::kOk, in + "Report.vir"},  // "/" separates too
      {base + "NEW.TXT", dos::kOk, in + "NEW.TXT"},       // missing last part: as spelt
      {base + ".\\..\\IN\\.\\GAME.ARJ", dos::kOk, in + "GAME.ARJ"},
      {dos_in(t, "\\SRV\\\xBA\xB3\xB3\xBA\xBA\xBA\xB3\xBA.\xB0\xB1\xB2"), dos::kOk,
       t.path("srv/║││║║║│║.░▒▓")},
      {base + "NODIR\\X.ARJ", dos::kPathNotFound, ""},
      {base + "GAME.ARJ\\X", dos::kPathNotFound, ""},  // a file on the way
      {"D:\\SRV", dos::kInvalidDrive, ""},
      {"", dos::kPathNotFound, ""},
      {"C:\\", dos::kOk, "/"},
      {"c:/..", dos::kOk, "/"},  // never past the root
  };
  for (const Case& c : cases) {
    HostPath r = host_path(c.dos);
    EXPECT_EQ(r.error, c.error) << c.dos;
    EXPECT_EQ(r.path, c.host) << c.dos;
  }
}

// A file a tool makes: an existing entry keeps its name; a new name that
// spells a DOS name is made in upper case (found later without a listing);
// a long name stays as spelt.
TEST(Resolve, PathsToMakeGiveNewDosNamesInUpperCase) {
  TempTree t;
  t.dir("in");
  t.file("in/report.vir");
  t.dir("out");
  std::string base = dos_in(t, "\\IN\\");
  std::string out = dos_in(t, "\\OUT\\");
  struct Case {
    std::string dos;
    dos::Error error;
    std::string host;
  } cases[] = {
      {base + "Report.vir", dos::kOk, t.path("in/report.vir")},  // exists: replaced where it is
      {out + "report.vir", dos::kOk, t.path("out/REPORT.VIR")},
      {out + "..\\OUT\\a.b", dos::kOk, t.path("out/A.B")},
      {out + "a long name.txt", dos::kOk, t.path("out/a long name.txt")},
      {out + "\x82t\x82.txt", dos::kOk, t.path("out/\xc3\xa9T\xc3\xa9.TXT")},  // a to z only
      {out + "NODIR\\X.TXT", dos::kPathNotFound, ""},
      {"C:\\", dos::kOk, "/"},
  };
  for (const Case& c : cases) {
    char buf[4096];
    dos::Error e = dos::host_path_to_make(c.dos.c_str(), buf, sizeof buf);
    EXPECT_EQ(e, c.error) << c.dos;
    EXPECT_EQ(e == dos::kOk ? std::string(buf) : "", c.host) << c.dos;
  }
}

TEST(Resolve, RelativePathsStartAtTheCurrentDirectory) {
  TempTree t;
  t.dir("work");
  t.file("work/a.txt");
  t.enter("work");
  EXPECT_EQ(host_path("A.TXT").path, t.path("work/a.txt"));
  EXPECT_EQ(host_path("C:A.TXT").path, t.path("work/a.txt"));
  EXPECT_EQ(host_path("..\\WORK\\A.TXT").path, t.path("work/a.txt"));
  EXPECT_EQ(host_path("C:").path, t.path("work"));
}

TEST(Resolve, DosFormOfHostPaths) {
  TempTree t;
  t.dir("Mixed");
  t.dir("Mixed/a long directory");
  t.dir("Mixed/a long directory/x");
  EXPECT_EQ(dos_path("/"), "C:\\");
  EXPECT_EQ(dos_path(t.path("Mixed/a long directory/x")), dos_in(t, "\\MIXED\\ALONGD~1\\X"));
  EXPECT_EQ(dos_path(t.path("Mixed/./a long directory/../a long directory")),
            dos_in(t, "\\MIXED\\ALONGD~1"));
  EXPECT_EQ(dos_path("/no/such/dir"), "C:\\NO\\SUCH\\DIR");
  t.enter("Mixed");
  EXPECT_EQ(dos_path("a long directory"), dos_in(t, "\\MIXED\\ALONGD~1"));
  // And back: the DOS form names the same entry.
  EXPECT_EQ(host_path(dos_in(t, "\\MIXED\\ALONGD~1\\X")).path, t.path("Mixed/a long directory/x"));
}

}  // namespace
