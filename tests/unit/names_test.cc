/*
 * Checks how host file names become 8.3 DOS names, and the helpers used on such names and on
 * paths. The listing tests go through dos_names, which sorts the names, converts them from UTF-8
 * to code page 437, has assign_dos_names name the whole directory at once and returns a map from
 * host name to DOS name. The other tests run tables or single calls straight against validity,
 * alias building, wildcard matching, hashing and path parsing.
 */
#include "platform/internal/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

using dos::names::assign_dos_names;
using dos::names::DosName;
using dos::names::HostName;

// DOS names of a directory holding the given host (UTF-8) names.
std::map<std::string, std::string> dos_names(std::vector<std::string> hosts) {
  // Byte order decides who keeps a clashing plain name: "GAME.ARJ" sorts before "game.arj" because
  // capitals have the smaller byte values.
  std::sort(hosts.begin(), hosts.end());
  // Each HostName is built from a pointer into its string in forms, so forms gets its full size
  // here; growing it later could move the strings and leave those pointers dangling.
  std::vector<std::string> forms(hosts.size());
  std::vector<HostName> in(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    char buf[1024];
    bool exact = true;
    std::size_t n = dos::utf8_to_cp437(hosts[i].data(), hosts[i].size(), buf, sizeof buf, &exact);
    forms[i].assign(buf, n);
    in[i] = {forms[i].data(), n, exact};
  }
  std::vector<DosName> out(hosts.size());
  // The table size is a power of two, at least 16 and at least twice the number of names: 11 names
  // need 22 slots and get 32; 3,031 names need 6,062 and get 8,192.
  std::size_t slots = 16;
  while (slots < 2 * hosts.size()) slots *= 2;
  std::vector<std::uint32_t> table(slots);
  EXPECT_TRUE(assign_dos_names(in.data(), in.size(), out.data(), table.data(), slots));
  std::map<std::string, std::string> result;
  // The results stand in the order of the sorted hosts. Equal host names would fall into one map
  // entry, so a caller gives each name once.
  for (std::size_t i = 0; i < hosts.size(); ++i) result[hosts[i]] = out[i];
  return result;
}

// A valid name has one to eight characters, optionally followed by one dot and one to three more.
// Lower-case letters fail, so a host name must be folded before it can pass; the high bytes tried
// here pass.
TEST(DosNames, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"GAME.ARJ", true},     {"A", true},          {"12345678.123", true},
      {"!#$%&'()", true},     {"-@^_`{}~.X", true}, {"\x80\xFF.\xB0", true},
      {"game.arj", false},    {"123456789", false}, {"A.1234", false},
      {"A.", false},          {".A", false},        {".", false},
      {"..", false},          {"", false},          {"A B", false},
      {"A+B", false},         {"A.B.C", false},     {"A\x01", false},
      {"A,B", false},         {"A[1]", false},      {"A;B", false},
      {"A=B", false},         {"A*", false},        {"A?", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::names::valid_83(c.name, strlen(c.name)), c.valid) << c.name;
}

// "~" and the number take their room from the eight characters of the name: 1 leaves six letters
// (VERYLO~1), 12 leaves five (VERYL~12) and 9999999 leaves none. The extension is cut to three
// characters on its own.
TEST(DosNames, Aliases) {
  struct Case {
    const char* name;
    std::uint32_t number;
    const char* alias;
  } cases[] = {
      {"12345678AAAAABBBB.BAT", 1, "123456~1.BAT"},
      {"verylongname.arj", 1, "VERYLO~1.ARJ"},
      {"verylongname.arj", 12, "VERYL~12.ARJ"},
      {"verylongname.arj", 9999999, "~9999999.ARJ"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},  // the last extension
      {"readme.markdown", 3, "README~3.MAR"},
      {".bashrc", 1, "BASHRC~1"},             // leading dots dropped
      {"my file+x.t t", 1, "MYFILE~1.TT"},    // blanks dropped
      {"a+b,c;d=e[f]", 1, "A_B_C_~1"},        // others become "_"
      {"a?b", 1, "A_B~1"},                    // what code page 437 lacked
      {"....", 1, "_~1"},
      {"name.", 2, "NAME~2"},
      {"x.!!!!", 1, "X~1.!!!"},
  };
  for (const Case& c : cases) {
    DosName out;
    ASSERT_TRUE(dos::names::make_alias(c.name, strlen(c.name), c.number, out)) << c.name;
    EXPECT_STREQ(out, c.alias) << c.name << " " << c.number;
    EXPECT_TRUE(dos::names::valid_83(out, strlen(out))) << out;
  }
  DosName out;
  // Eight digits and the "~" would need nine characters, so no alias exists for this number.
  EXPECT_FALSE(dos::names::make_alias("x", 1, 10000000, out));
}

TEST(DosNames, ListingRule) {
  auto n = dos_names({"game.arj", "GAME.ARJ", "readme", "Makefile.in", "verylongname.arj",
                      "verylongname2.arj", "VERYLO~1.ARJ", "a b", "Ç.txt", "€uro", "x.tar.gz"});
  EXPECT_EQ(n["GAME.ARJ"], "GAME.ARJ");      // first in byte order keeps the name
  EXPECT_EQ(n["game.arj"], "GAME~1.ARJ");
  EXPECT_EQ(n["readme"], "README");
  EXPECT_EQ(n["Makefile.in"], "MAKEFILE.IN");
  EXPECT_EQ(n["VERYLO~1.ARJ"], "VERYLO~1.ARJ");  // a plain name is never taken by an alias
  // VERYLO~1.ARJ is a host name of its own here, so the aliases start at 2. "verylongname.arj"
  // gets the lower number because "." sorts before "2".
  EXPECT_EQ(n["verylongname.arj"], "VERYLO~2.ARJ");
  EXPECT_EQ(n["verylongname2.arj"], "VERYLO~3.ARJ");
  EXPECT_EQ(n["a b"], "AB~1");
  EXPECT_EQ(n["Ç.txt"], "\x80.TXT");
  EXPECT_EQ(n["€uro"], "_URO~1");
  // Only the last dot starts an extension; the earlier one is dropped, which joins "x" and "tar".
  EXPECT_EQ(n["x.tar.gz"], "XTAR~1.GZ");
}

TEST(DosNames, AliasesDependOnTheSetOnly) {
  std::vector<std::string> hosts;
  // Since 97 is prime and does not divide 7919, the 40 remainders all differ, and they come out of
  // order: 0, 62, 27 and so on. All these names compete for LONGFI~n.TEX, where the plain name
  // added below already holds number 3.
  for (int i = 0; i < 40; ++i) hosts.push_back("long file name " + std::to_string(i * 7919 % 97) + ".text");
  hosts.push_back("LONGFI~3.TEX");
  auto first = dos_names(hosts);
  std::reverse(hosts.begin(), hosts.end());
  std::rotate(hosts.begin(), hosts.begin() + 13, hosts.end());
  EXPECT_EQ(dos_names(hosts), first);
}

TEST(DosNames, EveryEntryGetsAUniqueValidName) {
  // Many names that all start alike, clashing plain names, names that look
  // like aliases: nothing may be left out or doubled.
  std::vector<std::string> hosts;
  for (int i = 0; i < 3000; ++i) hosts.push_back("extracted_file_" + std::to_string(i) + ".dat");
  // EXTRAC~1 to EXTRAC~9 are valid and keep their names. EXTRAC~10 to EXTRAC~29 have nine
  // characters before the dot, so they need aliases themselves; sorting before the lower-case
  // names, they take numbers 10 to 29. That leaves 30 for extracted_file_0.dat.
  for (int i = 1; i < 30; ++i) hosts.push_back("EXTRAC~" + std::to_string(i) + ".DAT");
  hosts.push_back("a");
  hosts.push_back("A");
  auto n = dos_names(hosts);
  ASSERT_EQ(n.size(), hosts.size());
  std::set<std::string> seen;
  for (const auto& [host, name] : n) {
    EXPECT_TRUE(dos::names::valid_83(name.data(), name.size())) << host << " -> " << name;
    EXPECT_TRUE(seen.insert(name).second) << "doubled: " << name;
  }
  EXPECT_EQ(n["A"], "A");
  EXPECT_EQ(n["a"], "A~1");
  EXPECT_EQ(n["EXTRAC~5.DAT"], "EXTRAC~5.DAT");
  EXPECT_EQ(n["extracted_file_0.dat"], "EXTRA~30.DAT");  // the smallest free number
}

// Name and extension are matched apart and without regard to case. A pattern with no dot asks for
// an empty extension, so "*" misses GAME.ARJ. In "GA?E" the "?" takes the E of GAE, and the
// pattern's own E is left with nothing to match.
TEST(DosNames, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "GAME.ARJ", true},     {"*.*", "README", true},      {"*", "README", true},
      {"*", "GAME.ARJ", false},      {"*.ARJ", "GAME.ARJ", true},  {"*.arj", "GAME.ARJ", true},
      {"*.ARJ", "GAME.AR", false},   {"*.AR", "GAME.ARJ", false}, {"G*.A*", "GAME.ARJ", true},
      {"G*E.ARJ", "GXYZ.ARJ", true},  // after "*" the rest of the part is not looked at
      {"GAM?.ARJ", "GAME.ARJ", true}, {"GAME?.ARJ", "GAME.ARJ", true},  // "?" at the end
      {"GA?E.ARJ", "GAE.ARJ", false}, {"?.*", "AB", false},        {"????????.???", "A.B", true},
      {"*.", "README", true},        {"*.", "A.B", false},         {"GAME.ARJ", "GAME.ARJ", true},
      {"game.arj", "GAME.ARJ", true}, {"GAME.ARJ", "GAME~1.ARJ", false},
      {"*.?", "A.B", true},          {"*.?", "A.BC", false},       {"*.??", "A", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::names::wild_match(c.pattern, strlen(c.pattern), c.name, strlen(c.name)), c.match)
        << c.pattern << " " << c.name;
}

TEST(DosNames, NameHash) {
  // 32-bit FNV-1a: the empty text gives the offset basis.
  EXPECT_EQ(dos::names::name_hash("", 0), 2166136261u);
  EXPECT_EQ(dos::names::name_hash("a", 1), 0xE40C292Cu);
  EXPECT_EQ(dos::names::name_hash("foobar", 6), 0xBF9CF968u);
  // Folded, names equal without case of a to z hash alike, and only those.
  EXPECT_EQ(dos::names::name_hash("Report.vir", 10, true), dos::names::name_hash("REPORT.VIR", 10));
  EXPECT_NE(dos::names::name_hash("Report.vir", 10), dos::names::name_hash("REPORT.VIR", 10));
  // These are the small and capital a with diaeresis in code page 437: folding leaves letters
  // outside a to z alone.
  EXPECT_NE(dos::names::name_hash("\x84", 1, true), dos::names::name_hash("\x8E", 1, true));
  EXPECT_NE(dos::names::name_hash("a", 2), dos::names::name_hash("a", 1));  // a NUL counts
}

// The drive letter comes back as a capital, or 0 without a drive. A drive alone does not make a
// path absolute: "c:work" and "d:" are relative.
TEST(DosNames, PathParts) {
  struct Case {
    const char* path;
    bool drive;
    char letter;
    bool absolute;
    std::vector<std::string> parts;
  } cases[] = {
      {"C:\\SRV\\IN\\GAME.ARJ", true, 'C', true, {"SRV", "IN", "GAME.ARJ"}},
      {"/srv/in/*.arj", false, 0, true, {"srv", "in", "*.arj"}},
      {"c:work/x\\\\y\\", true, 'C', false, {"work", "x", "y"}},
      {"d:", true, 'D', false, {}},
      {"..\\report.vir", false, 0, false, {"..", "report.vir"}},
  };
  for (const Case& c : cases) {
    std::size_t n = strlen(c.path);
    auto s = dos::names::parse_path_start(c.path, n);
    EXPECT_EQ(s.has_drive, c.drive) << c.path;
    EXPECT_EQ(s.drive, c.letter) << c.path;
    EXPECT_EQ(s.absolute, c.absolute) << c.path;
    std::vector<std::string> parts;
    // Walking starts behind the drive and the leading separator; next_component then moves pos
    // forward on each call.
    std::size_t pos = s.rest, len;
    const char* comp;
    while (dos::names::next_component(c.path, n, pos, comp, len)) parts.emplace_back(comp, len);
    EXPECT_EQ(parts, c.parts) << c.path;
  }
}

}  // namespace
