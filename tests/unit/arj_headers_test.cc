// The archiver adapter's own header reader, the copy it hands to arj, the
// rule of which members it writes out, how a multi-volume set's volumes
// are named and joined, and its console filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tools/arj/arj_headers.h"
#include "host_tools/arj/console_filter.h"
#include "host_tools/arj/volumes.h"
#include "host_tools/arj/written_members.h"
#include "tests/support/arj_writer.h"

namespace {

using arj_headers::Layout;
using arj_headers::MemorySource;

hostile::Archive sample() {
  hostile::Archive a;
  hostile::Member commented = hostile::stored_file("dir/b.txt", std::string(3000, 'b'), 0444);
  commented.comment = "a member's comment";
  commented.ext_headers.push_back("X extended");
  a.members = {hostile::stored_file(".htaccess", "deny from all\n"), hostile::directory("dir"),
               commented, hostile::symlink_member("up", ".."),
               hostile::stored_file("", "no name at all")};
  return a;
}

Layout read(const std::string& bytes) { return arj_headers::read(MemorySource(bytes)); }

std::string copy_of(const std::string& bytes, const Layout& l) {
  std::string out;
  MemorySource src(bytes);
  auto r = arj_headers::write_copy(src, l, [&](const char* d, std::size_t n) {
    out.append(d, n);
    return true;
  });
  EXPECT_EQ(r, arj_headers::CopyResult::kOk);
  return out;
}

TEST(ArjHeaders, FindsTheArchiveAmongTheBytesAroundItAndEveryMember) {
  std::string archive = hostile::write_archive(sample());
  // A leading program holding the header id and a header that fails its
  // CRC test; a ZIP after the end marker.
  std::string lead = "MZ\x60\xEA\x20\x00" + std::string(200, 'p');
  std::string trail = "PK\x03\x04 appended";
  Layout l = read(lead + archive + trail);
  ASSERT_TRUE(l.found) << l.problem;
  EXPECT_TRUE(l.complete);
  EXPECT_TRUE(l.end_marker);
  EXPECT_EQ(l.main_pos, lead.size());
  EXPECT_EQ(l.end, lead.size() + archive.size());
  ASSERT_EQ(l.members.size(), 5u);
  EXPECT_EQ(l.members[0].name, ".htaccess");
  EXPECT_TRUE(l.members[0].regular());
  EXPECT_FALSE(l.members[1].regular());
  EXPECT_EQ(l.members[2].path(), "dir/b.txt");
  EXPECT_EQ(l.members[2].original, 3000u);
  EXPECT_EQ(l.members[2].mode & 0777, 0444u);
  EXPECT_FALSE(l.members[3].regular());
  EXPECT_EQ(l.members[4].name, "");

  // A DOS archive's separators are "\", listed as "/".
  hostile::Archive dos;
  dos.members = {hostile::stored_file("GAMES\\SETUP.EXE", "x")};
  dos.members[0].host_os = hostile::kHostMsdos;
  dos.members[0].flags = 0;
  Layout d = read(hostile::write_archive(dos));
  ASSERT_EQ(d.members.size(), 1u);
  EXPECT_EQ(d.members[0].path(), "GAMES/SETUP.EXE");
}

// Comments and extended headers are found where they lie, in archive
// order, the main header's first; beyond the limit the archive says so.
TEST(ArjHeaders, CommentsAndExtendedHeadersAreFoundInOrder) {
  hostile::Archive a = sample();
  a.comment = "archive comment";
  a.ext_headers = {"main one", "main two"};
  std::string bytes = hostile::write_archive(a);
  Layout l = read(bytes);
  ASSERT_TRUE(l.complete) << l.problem;
  EXPECT_FALSE(l.too_many_texts);
  auto texts = [&](const std::vector<arj_headers::Span>& spans) {
    std::vector<std::string> out;
    for (const arj_headers::Span& s : spans) out.push_back(bytes.substr(s.pos, s.size));
    return out;
  };
  EXPECT_EQ(texts(l.comments), (std::vector<std::string>{"archive comment", "a member's comment"}));
  std::vector<std::string> ext = texts(l.extended);
  ASSERT_EQ(ext.size(), 4u);  // the main header's two, b.txt's, the link's target
  EXPECT_EQ(ext[0], "main one");
  EXPECT_EQ(ext[1], "main two");
  EXPECT_EQ(ext[2], "X extended");

  hostile::Archive many;
  for (std::size_t i = 0; i <= arj_headers::kMaxTexts; ++i) {
    many.members.push_back(hostile::stored_file("f" + std::to_string(i), "x"));
    many.members.back().comment = "c";
  }
  Layout m = read(hostile::write_archive(many));
  EXPECT_TRUE(m.complete);
  EXPECT_TRUE(m.too_many_texts);
  EXPECT_EQ(m.comments.size(), arj_headers::kMaxTexts);
}

TEST(ArjHeaders, StopsAtTheFirstHeaderThatDoesNotHoldTogether) {
  hostile::Archive a;
  a.members = {hostile::stored_file("one.txt", "first member"),
               hostile::stored_file("two.txt", "second member")};
  const std::string good = hostile::write_archive(a);
  const std::size_t second = good.find("two.txt") - 4 - 46;  // the id of its header
  ASSERT_EQ(static_cast<unsigned char>(good[second]), 0x60);

  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t members;  // read before it stopped
  } cases[] = {
      {"cut inside the second header", good.substr(0, second + 20), 1},
      {"cut inside the second member's data", good.substr(0, good.size() - 8), 1},
      {"a wrong header CRC", with(second + 20, "X"), 1},
      {"a header size beyond the limit", with(second + 2, "\xff\xff"), 1},
      {"a header size beyond the file", with(second + 2, std::string("\x00\x0a", 2)), 1},
      {"no header where the next should be", with(second, "ZZ"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l = read(c.bytes);
    ASSERT_TRUE(l.found);
    EXPECT_FALSE(l.complete);
    EXPECT_EQ(l.members.size(), c.members);
    EXPECT_EQ(l.end, second);
    EXPECT_FALSE(l.problem.empty());
  }
  // A lying compressed size: the data would run past the file's end.
  hostile::Archive liar = a;
  std::string bytes = hostile::write_archive(liar);
  std::size_t packed = bytes.find("one.txt") - 46 + 12;
  Layout l = read(bytes.replace(packed, 4, "\xff\xff\xff\x7f"));
  EXPECT_FALSE(l.complete);
  EXPECT_TRUE(l.members.empty());

  // No end marker, nothing cut: complete, and arj gets it as it is.
  Layout open_end = read(good.substr(0, good.size() - 4));
  EXPECT_TRUE(open_end.complete);
  EXPECT_FALSE(open_end.end_marker);
  EXPECT_EQ(open_end.members.size(), 2u);
}

TEST(ArjHeaders, NoMainHeaderInTextOrWhereTheFirstGoodHeaderIsAMember) {
  EXPECT_FALSE(read("").found);
  EXPECT_FALSE(read("just some text, no archive\r\n").found);
  hostile::Archive a;
  a.members = {hostile::stored_file("one.txt", "x")};
  std::string s = hostile::write_archive(a);
  s[10] ^= 0x55;  // the main header fails its CRC test: the member's would be next
  EXPECT_FALSE(read(s).found);
}

TEST(ArjHeaders, TheCopyNamesRegularMembersByNumberAndKeepsTheirData) {
  std::string archive = "junk" + hostile::write_archive(sample()) + "tail";
  Layout l = read(archive);
  std::string copy = copy_of(archive, l);
  Layout c = read(copy);
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.main_pos, 0u);
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.end, copy.size());  // neither the junk nor the tail
  // Regular members only, named by their number among all entries.
  ASSERT_EQ(c.members.size(), 3u);
  const std::size_t original_index[] = {0, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& m = c.members[i];
    const auto& o = l.members[original_index[i]];
    EXPECT_EQ(m.name, arj_headers::number_name(original_index[i]));
    EXPECT_EQ(arj_headers::number_of(m.name.data(), m.name.size()),
              static_cast<long>(original_index[i]));
    EXPECT_EQ(m.original, o.original);
    EXPECT_EQ(m.mode, o.mode);
    EXPECT_EQ(copy.substr(m.data_pos, m.packed), archive.substr(o.data_pos, o.packed));
  }
  EXPECT_NE(copy.find("a member's comment"), std::string::npos);
  EXPECT_EQ(copy.find("X extended"), std::string::npos);
  EXPECT_EQ(copy.find(".htaccess"), std::string::npos);

  // Damage: the good members renamed, then the rest as it was.
  std::string damaged = hostile::write_archive(sample());
  std::size_t at = damaged.find("dir/b.txt");
  damaged[at] = 'D';  // under the header's CRC
  Layout dl = read(damaged);
  ASSERT_FALSE(dl.complete);
  std::string dcopy = copy_of(damaged, dl);
  EXPECT_EQ(dcopy.substr(dcopy.size() - (damaged.size() - dl.end)), damaged.substr(dl.end));
  EXPECT_EQ(read(dcopy).members.size(), 1u);

  // Members left out: the others keep their numbers.
  std::string part;
  MemorySource src(archive);
  auto r = arj_headers::write_copy(
      src, l,
      [&](const char* d, std::size_t n) {
        part.append(d, n);
        return true;
      },
      [](std::size_t i) { return i != 2; });
  EXPECT_EQ(r, arj_headers::CopyResult::kOk);
  Layout p = read(part);
  EXPECT_TRUE(p.complete);
  ASSERT_EQ(p.members.size(), 2u);
  EXPECT_EQ(p.members[0].name, arj_headers::number_name(0));
  EXPECT_EQ(p.members[1].name, arj_headers::number_name(4));
  EXPECT_EQ(part.find(std::string(3000, 'b')), std::string::npos);
}

// Which members are written out, by their claimed sizes.
TEST(WrittenMembers, MembersBeyondTheScannersLimitsAreNotWrittenOut) {
  using written_members::Verdict;
  constexpr std::uint64_t kFile = scan_limits::kMaxFileSize;
  constexpr std::uint64_t kScan = scan_limits::kMaxScanSize;
  struct Entry {
    std::uint64_t original;
    std::uint8_t file_type;
  };
  constexpr std::uint8_t kFileEntry = hostile::kTypeBinary, kDir = hostile::kTypeDirectory;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<Verdict> verdicts;
    std::uint64_t within;  // what those within the file limit claim together
    std::uint64_t files, bytes, largest;
  } cases[] = {
      {"at the file limit, and one byte beyond",
       {{kFile, kFileEntry}, {kFile + 1, kFileEntry}, {0, kDir}, {7, hostile::kTypeText}},
       {Verdict::kWritten, Verdict::kBeyondFileLimit, Verdict::kNotRegular, Verdict::kWritten},
       kFile + 7, 2, kFile + 7, kFile},
      // A member beyond the file limit does not count in the sum.
      {"the others at the scan limit together",
       {{kFile, kFileEntry}, {kFile, kFileEntry}, {0xFFFFFFFFu, kFileEntry}, {kFile, kFileEntry},
        {kFile, kFileEntry}},
       {Verdict::kWritten, Verdict::kWritten, Verdict::kBeyondFileLimit, Verdict::kWritten,
        Verdict::kWritten},
       kScan, 4, kScan, kFile},
      {"one byte beyond the scan limit together",
       {{kFile, kFileEntry}, {kFile, kFileEntry}, {kFile, kFileEntry}, {kFile, kFileEntry}, {1, kFileEntry},
        {0, kDir}},
       {Verdict::kBeyondScanLimit, Verdict::kBeyondScanLimit, Verdict::kBeyondScanLimit,
        Verdict::kBeyondScanLimit, Verdict::kBeyondScanLimit, Verdict::kNotRegular},
       kScan + 1, 0, 0, 0},
      {"no entries", {}, {}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    for (const Entry& e : c.entries) {
      arj_headers::Member m;
      m.original = e.original;
      m.file_type = e.file_type;
      l.members.push_back(m);
    }
    written_members::Selection s = written_members::select(l);
    EXPECT_EQ(s.verdicts, c.verdicts);
    EXPECT_EQ(s.within_bytes, c.within);
    EXPECT_EQ(s.beyond_scan, c.within > kScan);
    EXPECT_EQ(s.files, c.files);
    EXPECT_EQ(s.bytes, c.bytes);
    EXPECT_EQ(s.largest, c.largest);
    for (std::size_t i = 0; i < c.verdicts.size(); ++i)
      EXPECT_EQ(s.written(i), c.verdicts[i] == Verdict::kWritten) << i;
  }
}

TEST(ArjHeaders, AnArchiveThatChangesUnderTheCopyIsNotCopied) {
  std::string archive = hostile::write_archive(sample());
  Layout l = read(archive);
  std::string changed = archive;
  std::size_t at = changed.find("dir/b.txt");
  changed.replace(at, 9, "dir/c.txt");
  MemorySource src(changed);  // the CRCs are wrong now, as after a rewrite they would differ
  auto r = arj_headers::write_copy(src, l, [](const char*, std::size_t) { return true; });
  EXPECT_EQ(r, arj_headers::CopyResult::kChanged);
  MemorySource cut(archive.substr(0, archive.size() / 2));
  r = arj_headers::write_copy(cut, l, [](const char*, std::size_t) { return true; });
  EXPECT_EQ(r, arj_headers::CopyResult::kChanged);
}

TEST(ArjHeaders, NumberNamesAreTheOnlyNamesTakenBack) {
  EXPECT_EQ(arj_headers::number_name(0), "M0000001");
  EXPECT_EQ(arj_headers::number_name(41), "M0000042");
  for (const char* other : {"M000001", "M00000001", "m0000001", "M000000x", "M0000000", "N0000001"})
    EXPECT_EQ(arj_headers::number_of(other, std::strlen(other)), -1) << other;
}

std::string filtered(const std::vector<std::string>& chunks,
                     console_filter::Filter::Rewrite rewrite = nullptr) {
  console_filter::Filter f(std::move(rewrite));
  std::string out;
  for (const std::string& c : chunks) f.feed(c.data(), c.size(), out);
  f.finish(out);
  return out;
}

// The volume after a volume, as arj 3.10 names it (seen in its runs).
TEST(Volumes, NamesGoOnAsArjCountsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"SET.ARJ", "SET.A01"}, {"set.arj", "set.a01"}, {"SET.A09", "SET.A10"}, {"SET.A99", "SET.100"},
      {"SET.100", "SET.101"}, {"SET.999", "SET.1000"}, {"SET.A9Z", "SET.A10"}, {"S.T.ARJ", "S.T.A01"},
      {"SET.AB", "SET.01"},   {"N.001", "N.002"},     {"SET.X", ""},          {"SETNOEXT", ""},
  };
  for (const auto& [name, next] : cases) EXPECT_EQ(volumes::next_name(name), next) << name;
  EXPECT_TRUE(volumes::later_volume_name("SET.A01"));
  EXPECT_TRUE(volumes::later_volume_name("SET.100"));
  EXPECT_FALSE(volumes::later_volume_name("SET.ARJ"));
  EXPECT_FALSE(volumes::later_volume_name("SET.A9Z"));
  EXPECT_EQ(volumes::ordinal(2) + " " + volumes::ordinal(11) + " " + volumes::ordinal(22) + " " +
                volumes::ordinal(103) + " " + volumes::ordinal(113),
            "second 11th 22nd 103rd 113th");
}

// The parts of a split member join into one file of their sizes; parts
// that do not follow on from each other make the volume at fault damaged.
TEST(Volumes, SplitMembersJoinOnlyWhereTheirPartsFollowOn) {
  auto part = [](const std::string& name, const std::string& data, std::uint8_t flags, std::uint32_t pos = 0) {
    hostile::Member m = hostile::stored_file(name, data);
    m.flags |= flags;
    m.part_pos = pos;
    return m;
  };
  const std::uint8_t kOn = hostile::kFlagVolume, kRest = hostile::kFlagExtFile;
  auto volume = [](std::vector<hostile::Member> members, bool goes_on) {
    hostile::Archive a;
    a.members = std::move(members);
    if (goes_on) a.flags |= hostile::kFlagVolume;
    return read(hostile::write_archive(a));
  };
  struct Case {
    const char* what;
    std::vector<Layout> volumes;
    std::size_t bad_volume;  // the number of volumes: they join
    std::string problem;
  } cases[] = {
      {"joined",
       {volume({part("a.txt", "a", 0), part("big", "12345", kOn)}, true),
        volume({part("big", "678", kRest | kOn, 5)}, true), volume({part("big", "9", kRest, 8)}, false)},
       3, ""},
      {"a part that begins elsewhere",
       {volume({part("big", "12345", kOn)}, true), volume({part("big", "678", kRest, 4)}, false)},
       1, "the rest of big begins at byte 4, not where its part before ends (5)"},
      {"the rest of another file",
       {volume({part("big", "12345", kOn)}, true), volume({part("other", "678", kRest, 5)}, false)},
       1, "it begins with the rest of other, not of big"},
      {"no rest",
       {volume({part("big", "12345", kOn)}, true), volume({part("new", "678", 0)}, false)},
       1, "it does not begin with the rest of big"},
      {"a rest that nothing goes on into",
       {volume({part("a.txt", "a", 0)}, true), volume({part("big", "678", kRest, 5)}, false)},
       1, "it holds the rest of big, which the volume before does not end with"},
      {"members after a part that goes on",
       {volume({part("big", "12345", kOn), part("b.txt", "b", 0)}, true), volume({part("big", "6", kRest, 5)}, false)},
       0, "big goes on in the next volume, but members follow it"},
      {"the set ending inside a file", {volume({part("big", "12345", kOn)}, false)}, 0,
       "big goes on in a next volume, but the set ends there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const Layout*> layouts;
    for (const Layout& l : c.volumes) layouts.push_back(&l);
    volumes::Joined j = volumes::join(layouts);
    EXPECT_EQ(j.ok, c.problem.empty());
    if (!j.ok) {
      EXPECT_EQ(j.volume, c.bad_volume);
      EXPECT_EQ(j.problem, c.problem);
      continue;
    }
    ASSERT_EQ(j.files.size(), 2u);
    EXPECT_EQ(j.files[1].name, "big");
    EXPECT_EQ(j.files[1].original, 9u);
    EXPECT_FALSE(j.files[1].split());
    EXPECT_EQ(j.file_of, (std::vector<std::vector<std::size_t>>{{0, 1}, {1}, {1}}));
  }
}

TEST(ConsoleFilter, CodePage437LinesAreConvertedAndNoControlByteReachesTheTerminal) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
  } cases[] = {
      {{"Extracting a.txt  OK\r\n"}, "Extracting a.txt  OK\r\n"},
      {{"a\nb\n"}, "a\nb\n"},
      // Box drawing from a DOS comment, with the pair "\xcd\xbb" that
      // would also be a UTF-8 character.
      {{"\xc9\xcd\xcd\xbb\n\xba hi \xba\n"}, "\u2554\u2550\u2550\u2557\n\u2551 hi \u2551\n"},
      {{"esc\x1b[2J\a\b\t\x7f|"}, "esc\u2190[2J\u2022\u25d8\u25cb\u2302|"},
      {{"cr\rover"}, "cr\u266aover"},
      {{"end\r"}, "end\u266a"},
      {{"split\r", "\n"}, "split\r\n"},
      {{"\xe2\x95", "\x91 box\n"}, "\u2551 box\n"},  // one character across two reads
      {{"\xc2\x9b" "31m"}, "\u252c\u00a231m"},       // C1 CSI in UTF-8: not text
      {{"\x9b" "31m \xff"}, "\u00a231m \u00a0"},
      {{"\xe0\x80\xaf"}, "\u03b1\u00c7\u00bb"},     // an overlong form is no UTF-8
      {{"\xf0\x9f\x98\x80 \xc3\xa9 \xe2\x95\x91\n"}, "\xf0\x9f\x98\x80 \xc3\xa9 \xe2\x95\x91\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filtered(c.in), c.out) << c.in[0];
  }
  // A rewritten line is judged as it then is: a name put in may bring
  // line ends of its own; they are shown, not obeyed.
  auto put_name = [](std::string& line) {
    std::size_t at = line.find("M0000001");
    if (at != std::string::npos) line.replace(at, 8, "evil\r\nFORGED\x1b[1A");
  };
  EXPECT_EQ(filtered({"Extracting M0000001  OK\n"}, put_name),
            "Extracting evil\u266a\u25d9FORGED\u2190[1A  OK\n");
}

}  // namespace
