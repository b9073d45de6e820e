// What SCAN.EXE reads from bytes by their own structure: the ZIPs a run of
// bytes holds (a ZIP counts only where its directory and local headers
// agree), the bzip2 and gzip checks, the copy a second reader opens; and
// what of a whole ARJ archive the files beside it do not hold.
#include "host_tools/scan/containers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_tools/crc32.h"
#include "host_tools/scan/whole_archive.h"

namespace {

void put16(std::string& s, unsigned v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, std::uint32_t(v));
  put32(s, std::uint32_t(v >> 32));
}
std::uint32_t crc(const std::string& s) {
  return crc::crc32(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

struct ZipSpec {
  std::vector<std::pair<std::string, std::string>> members;  // stored
  std::uint32_t base = 0;                                    // added to every recorded offset
  bool descriptor = false;                                   // sizes after the data, zeros in the local header
  bool zip64 = false;                                        // a ZIP64 end record and locator
  std::string local_name_of_first;                           // a local header that names another file
};

// A ZIP of stored members, as its writer would lay it out.
std::string zip(const ZipSpec& spec) {
  std::string out, central;
  bool first = true;
  for (const auto &[name, data] : spec.members) {
    std::uint32_t at = std::uint32_t(out.size()) + spec.base;
    unsigned flags = spec.descriptor ? 8 : 0;
    std::string local_name = first && !spec.local_name_of_first.empty() ? spec.local_name_of_first : name;
    first = false;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, 0);
    put32(out, 0x00210000);
    put32(out, spec.descriptor ? 0 : crc(data));
    put32(out, spec.descriptor ? 0 : std::uint32_t(data.size()));
    put32(out, spec.descriptor ? 0 : std::uint32_t(data.size()));
    put16(out, unsigned(local_name.size()));
    put16(out, 0);
    out += local_name + data;
    if (spec.descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc(data));
      put32(out, std::uint32_t(data.size()));
      put32(out, std::uint32_t(data.size()));
    }
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, 0);
    put32(central, 0x00210000);
    put32(central, crc(data));
    put32(central, std::uint32_t(data.size()));
    put32(central, std::uint32_t(data.size()));
    put16(central, unsigned(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, at);
    central += name;
  }
  std::uint64_t cd_at = out.size() + spec.base;
  out += central;
  std::size_t n = spec.members.size();
  if (spec.zip64) {
    std::uint64_t z64_at = out.size() + spec.base;
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, n);
    put64(out, n);
    put64(out, central.size());
    put64(out, cd_at);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, spec.zip64 ? 0xFFFF : unsigned(n));
  put16(out, spec.zip64 ? 0xFFFF : unsigned(n));
  put32(out, spec.zip64 ? 0xFFFFFFFF : std::uint32_t(central.size()));
  put32(out, spec.zip64 ? 0xFFFFFFFF : std::uint32_t(cd_at));
  put16(out, 0);
  return out;
}

containers::ZipCensus census(const std::string& bytes) {
  return containers::find_zips(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

ZipSpec spec_of(std::vector<std::pair<std::string, std::string>> members) {
  ZipSpec spec;
  spec.members = std::move(members);
  return spec;
}

const ZipSpec kTwo = spec_of({{"a.txt", "first member"}, {"dir/b.txt", "second"}});

TEST(ZipCensus, FindsEachZipAsAReaderOpensIt) {
  const std::string junk(100, 'J');
  const std::string one = zip(kTwo);
  ZipSpec shifted = kTwo;
  shifted.base = 100;  // offsets counted from the start of the whole file
  ZipSpec descriptor = kTwo;
  descriptor.descriptor = true;
  ZipSpec zip64 = kTwo;
  zip64.zip64 = true;
  ZipSpec lying = kTwo;
  lying.local_name_of_first = "other.txt";
  ZipSpec inner_spec = spec_of({{"inner.zip", one}});
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::int64_t> shifts;  // one per ZIP found, in order
    std::vector<std::size_t> entries;
    bool zip64 = false;
  } cases[] = {
      {"one ZIP", one, {0}, {2}},
      {"after junk", junk + one, {100}, {2}},
      {"after junk, offsets from the file's start", junk + zip(shifted), {0}, {2}},
      {"two ZIPs one after the other", one + zip(kTwo), {0, std::int64_t(one.size())}, {2, 2}},
      {"data descriptors", zip(descriptor), {0}, {2}},
      {"ZIP64", zip(zip64), {0}, {2}, true},
      {"a ZIP stored in a ZIP is reached through its entry", zip(inner_spec), {0}, {1}},
      {"a local header that names another file", zip(lying), {}, {}},
      {"the directory cut off", one.substr(0, one.size() - 30), {}, {}},
      {"an end record alone in other bytes",
       junk + std::string("PK\x05\x06", 4) + std::string(18, '\0') + junk,
       {},
       {}},
      {"no ZIP", junk, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    containers::ZipCensus found = census(c.bytes);
    ASSERT_EQ(found.zips.size(), c.shifts.size());
    EXPECT_FALSE(found.incomplete);
    for (std::size_t i = 0; i < found.zips.size(); ++i) {
      EXPECT_EQ(found.zips[i].shift, c.shifts[i]);
      EXPECT_EQ(found.zips[i].entries.size(), c.entries[i]);
      EXPECT_EQ(found.zips[i].zip64, c.zip64);
    }
  }
}

TEST(ZipCensus, TheCopyForASecondReaderCountsFromItsOwnStart) {
  const std::string junk(100, 'J');
  ZipSpec far = kTwo;
  far.base = 5000;  // offsets from further back than the bytes go
  for (const std::string& bytes : {junk + zip(kTwo), junk + zip(far)}) {
    containers::ZipCensus found = census(bytes);
    ASSERT_EQ(found.zips.size(), 1u);
    std::string copy;
    std::uint64_t padding = 0;
    ASSERT_TRUE(containers::zip_copy(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                     found.zips[0], 1 << 20, copy, padding));
    containers::ZipCensus again = census(copy);
    ASSERT_EQ(again.zips.size(), 1u);
    EXPECT_EQ(again.zips[0].shift, 0);
    EXPECT_EQ(again.zips[0].entries.size(), 2u);
  }
  // Padding beyond the bound is refused.
  containers::ZipCensus found = census(junk + zip(far));
  std::string copy;
  std::uint64_t padding = 0;
  EXPECT_FALSE(containers::zip_copy(reinterpret_cast<const unsigned char*>((junk + zip(far)).data()),
                                    junk.size() + zip(far).size(), found.zips[0], 100, copy, padding));
}

// bzip2 streams of "hello\n" and of "world\n", as bzip2 -9 writes them.
const unsigned char kHello[] = {0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xc1,
                                0xc0, 0x80, 0xe2, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x10, 0x02,
                                0x44, 0xa0, 0x00, 0x30, 0xcd, 0x00, 0xc3, 0x46, 0x29, 0x97, 0x17,
                                0x72, 0x45, 0x38, 0x50, 0x90, 0xc1, 0xc0, 0x80, 0xe2};
const unsigned char kWorld[] = {0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x0a,
                                0x58, 0x06, 0x95, 0x00, 0x00, 0x02, 0xc1, 0x80, 0x00, 0x10, 0x04,
                                0x04, 0x90, 0x80, 0x20, 0x00, 0x22, 0x18, 0x68, 0x30, 0x04, 0xe8,
                                0x18, 0x5d, 0xc9, 0x14, 0xe1, 0x42, 0x40, 0x29, 0x60, 0x1a, 0x54};

TEST(StreamChecks, ABzip2FileBeyondItsFirstStreamOrCutShortIsTold) {
  std::string hello(reinterpret_cast<const char*>(kHello), sizeof kHello);
  std::string world(reinterpret_cast<const char*>(kWorld), sizeof kWorld);
  struct Case {
    const char* what;
    std::string bytes;
    bool beyond;
  } cases[] = {
      {"one whole stream", hello, false},
      {"two streams", hello + world, true},
      {"cut short", hello.substr(0, hello.size() - 6), true},
      {"no bzip2", "plain text, not compressed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(containers::bzip2_beyond_first_stream(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                    c.bytes.size()),
              c.beyond);
  }
}

// ------------------------------------------------------------- the whole
// archive

// An ARJ archive of stored members, with bytes after a header's comment
// where `slack` says, and bytes around it.
struct ArjMember {
  std::string name, data, slack;
  std::uint32_t claimed = 0;  // an original size other than the data's
  std::uint8_t flags = 0;     // 0x04 goes on in the next volume, 0x08 continued
};

std::string arj_header(unsigned type, const std::string& name, std::uint32_t packed, std::uint32_t original,
                       std::uint32_t file_crc, const std::string& slack, std::uint8_t flags = 0) {
  std::string b;
  b += char(30);
  b += char(11);
  b += char(1);
  b += char(2);  // UNIX
  b += char(flags);
  b += char(0);  // stored
  b += char(type);
  b += char(0);
  put32(b, 0x5a2e6000);
  put32(b, packed);
  put32(b, original);
  put32(b, file_crc);
  put16(b, 0);
  put16(b, 0x1000 | 0644);
  b += char(0);
  b += char(0);
  b += name + '\0' + '\0' + slack;
  std::string h = "\x60\xEA";
  put16(h, unsigned(b.size()));
  h += b;
  put32(h, crc(b));
  put16(h, 0);
  return h;
}

std::string arj(const std::vector<ArjMember>& members, const std::string& main_slack = "") {
  std::string out = arj_header(2, "TEST.ARJ", 0, 0, 0, main_slack);
  for (const ArjMember& m : members)
    out += arj_header(0, m.name, std::uint32_t(m.data.size()),
                      m.claimed ? m.claimed : std::uint32_t(m.data.size()), crc(m.data), m.slack, m.flags) +
           m.data;
  return out + std::string("\x60\xEA\0\0", 4);
}

struct Beside {
  std::vector<std::string> files;
  int has(std::uint64_t size, std::uint32_t c) const {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].size() == size && crc(files[i]) == c) return int(i);
    return -1;
  }
};

whole_archive::Plan plan_of(const std::string& bytes, const Beside& beside) {
  return whole_archive::plan(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             [&](std::uint64_t size, std::uint32_t c) { return beside.has(size, c); });
}

std::vector<std::string> part_names(const whole_archive::Plan& p) {
  std::vector<std::string> names;
  for (const whole_archive::Part& part : p.parts) names.push_back(part.name);
  return names;
}

TEST(WholeArchive, ScansWhatNoFileBesideItHolds) {
  const std::string a = "first member\r\n", b = "second member\r\n";
  const std::string inner = zip(kTwo);
  const std::string lead = "a program before the archive";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> beside;
    bool scan_whole;
    std::vector<std::string> parts;
  } cases[] = {
      {"every member beside it", arj({{"a.txt", a, ""}, {"b.txt", b, ""}}), {a, b}, false, {}},
      {"a member missing", arj({{"a.txt", a, ""}, {"b.txt", b, ""}}), {a}, true, {}},
      {"a ZIP after a member's comment", arj({{"a.txt", a, inner}}), {a}, false, {"[headers]"}},
      {"a ZIP after the archive's comment", arj({{"a.txt", a, ""}}, inner), {a}, false, {"[headers]"}},
      {"the bytes before it beside it", lead + arj({{"a.txt", a, ""}}), {a, lead}, false, {}},
      {"the bytes before it not beside it",
       lead + arj({{"a.txt", a, ""}}),
       {a},
       false,
       {"[bytes 0 to " + std::to_string(lead.size()) + "]"}},
      {"a ZIP stored as a member, held by its file", arj({{"x.zip", inner, ""}}), {inner}, false, {}},
      // A middle volume of a set: the rest of one file, a whole member and
      // the start of another; the whole member alone is beside it as it
      // is, the split files only whole.
      {"a volume's parts of split members",
       arj({{"x.bin", "end of x", "", 0, 0x08}, {"a.txt", a, ""}, {"y.bin", "start of y", "", 0, 0x04}}),
       {a, "start of x, end of x", "start of y, end of y"},
       false,
       {}},
      {"a volume whose whole member is missing",
       arj({{"x.bin", "end of x", "", 0, 0x08}, {"a.txt", a, ""}}),
       {"start of x, end of x"},
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    whole_archive::Plan p = plan_of(c.bytes, Beside{c.beside});
    EXPECT_TRUE(p.is_archive);
    EXPECT_EQ(p.scan_whole, c.scan_whole);
    EXPECT_EQ(part_names(p), c.parts);
    EXPECT_TRUE(p.unexamined.empty());
  }
}

TEST(WholeArchive, AZipAcrossTheArchiveIsAPartOfItsOwn) {
  // The ZIP's local part before the main header, its directory after the
  // end marker, offsets counted from the start of the file.
  const std::string body = "a member of a ZIP that lies around the archive";
  const std::string core = arj({{"a.txt", "text\r\n", ""}});
  ZipSpec spec = spec_of({{"m.txt", body}});
  std::string whole_zip = zip(spec);
  std::size_t cd = whole_zip.find(std::string("PK\x01\x02", 4));
  // Offsets as they are in the whole file: the directory lies after `core`.
  std::string local = whole_zip.substr(0, cd);
  std::string directory = whole_zip.substr(cd);
  std::size_t end = directory.find(std::string("PK\x05\x06", 4));
  std::string fixed = directory.substr(0, end + 16);
  put32(fixed, std::uint32_t(local.size() + core.size()));
  fixed += directory.substr(end + 20);
  std::string bytes = local + core + fixed;
  whole_archive::Plan p = plan_of(bytes, Beside{{"text\r\n", local, fixed}});
  EXPECT_FALSE(p.scan_whole);
  EXPECT_EQ(part_names(p), std::vector<std::string>{"[ZIP at 0]"});
  // The local part, a ZIP cut short alone, is scanned within the part.
  EXPECT_EQ(p.held_by_parts, std::vector<int>{1});
  ASSERT_EQ(p.parts.size(), 1u);
  containers::ZipCensus again = census(p.parts[0].bytes);
  ASSERT_EQ(again.zips.size(), 1u);
  EXPECT_EQ(again.zips[0].entries.size(), 1u);
}

TEST(WholeArchive, MembersClaimingMoreThanTheScannerExaminesAreNotExamined) {
  const std::string a = "first member\r\n";
  // One member beyond the limit for one file.
  whole_archive::Plan one = plan_of(arj({{"a.txt", a, ""}, {"dir/big.bin", "x", "", 200u << 20}}), Beside{{a}});
  EXPECT_FALSE(one.scan_whole);
  ASSERT_EQ(one.unexamined.size(), 1u);
  EXPECT_EQ(one.unexamined[0].where, "/dir/big.bin");
  EXPECT_EQ(one.unexamined[0].why, "beyond the engine's limits (a claim of 209715200 bytes)");
  // Members each within it, together beyond the limit for one scan: none
  // is written out, and none is looked for.
  std::vector<ArjMember> many;
  for (int i = 0; i < 5; ++i) many.push_back({"m" + std::to_string(i), "x", "", 90u << 20});
  whole_archive::Plan all = plan_of(arj(many), Beside{});
  EXPECT_FALSE(all.scan_whole);
  ASSERT_EQ(all.unexamined.size(), 1u);
  EXPECT_EQ(all.unexamined[0].where, "");
  EXPECT_EQ(all.unexamined[0].why, "beyond the engine's limits (its members claim 471859200 bytes in all)");
}

TEST(WholeArchive, WhatIsNoWholeArchiveIsScannedAsAnyFile) {
  for (const std::string& bytes :
       {std::string("not an archive at all"), arj({{"a.txt", "x", ""}}).substr(0, 40)}) {
    whole_archive::Plan p = plan_of(bytes, Beside{});
    EXPECT_FALSE(p.is_archive);
    EXPECT_TRUE(p.scan_whole);
  }
  EXPECT_TRUE(whole_archive::whole_archive_name("ARCHIVE.ARJ"));
  EXPECT_TRUE(whole_archive::whole_archive_name("ARCHIVE.007"));
  EXPECT_FALSE(whole_archive::whole_archive_name("archive.arj"));
  EXPECT_FALSE(whole_archive::whole_archive_name("ARCHIVE.ARJX"));
}

}  // namespace
