// SCAN.EXE over containers that the engine cannot open in full by itself
// (RAR, ZIP and 7z methods it lacks, streams it does not know), the names
// it gives what it finds inside, and the member paths ARJ.EXE records.
// Every archive is made at test time; EICAR is put together at run time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/clamd_fixture.h"
#include "tests/support/telmox_world.h"
#include "tests/support/harness.h"
#include "tests/support/scan_world.h"

namespace {

using harness::exists;
using harness::read_file;
using harness::write_file;
using scan_world::bundled;
using scan_world::crlf_lines;
using scan_world::kEicarName;
using scan_world::kNoMemory;
using scan_world::maker;
using scan_world::scanner;
using scan_world::sh;
using scan_world::summary;

const char kTestFiles[] = "/usr/share/clamav-testfiles";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class ScanUnpack : public ::testing::Test {
 public:
  void SetUp() override {
    start = tmp / "START";
    work = start + "/WORK";
    src = tmp / "SRC";
    sh("mkdir -p " + work + " " + src);
    write_file(src + "/eicar.com", harness::eicar());
    // The same time and mode on every run, so that every container made
    // from it has the same bytes: whether arj stores a member or packs it
    // depends on them, and a stored 7z is also found by the engine in the
    // ARJ's own bytes, a second finding named without the 7z.
    sh("chmod 644 " + src + "/eicar.com && touch -d '2000-01-01 00:00:00 UTC' " + src + "/eicar.com");
  }

  // SCAN.EXE as TELMOX runs it; the report's lines after the header, the
  // summary last.
  std::vector<std::string> scan_work(int expected_exit, const std::vector<std::pair<std::string, std::string>>& env = {},
                                     const std::vector<std::string>& prefix = {}) {
    harness::Options o;
    o.argv = prefix;
    o.argv.push_back(scanner());
    for (const char* w : {".", kNoMemory, "..\\report.vir"}) o.argv.push_back(w);
    o.cwd = work;
    o.pty = false;
    o.env = env;
    o.env.push_back({"SCAN_EXE_DATABASE", bundled()});
    harness::Result r = harness::run(o);
    last_exit = r.exit_code;
    if (expected_exit >= 0) {
      EXPECT_EQ(r.exit_code, expected_exit) << r.console << r.err;
    }
    EXPECT_GE(crlf_lines(read_file(start + "/REPORT.VIR")).size(), 8u);
    return scan_world::body(read_file(start + "/REPORT.VIR"));
  }

  // Runs `make` in SRC (where eicar.com lies) with $OUT naming the
  // archive to write.
  void make(const std::string& out, const std::string& make) {
    sh("cd " + src + " && OUT=" + out + " && (" + make + ") >/dev/null 2>&1");
  }
  // An ARJ archive holding the file `path` under its own name.
  void wrap_in_arj(const std::string& arj, const std::string& path) {
    sh("cd $(dirname " + path + ") && arj a -y " + arj + " $(basename " + path + ") >/dev/null 2>&1");
  }
  // The first `keep` bytes of a file; or the file with one byte flipped.
  void cut(const std::string& path, std::size_t keep) {
    std::string s = read_file(path);
    ASSERT_LT(keep, s.size()) << path;
    write_file(path, s.substr(0, keep));
  }
  void flip(const std::string& path, std::size_t at) {
    std::string s = read_file(path);
    ASSERT_LT(at, s.size()) << path;
    s[at] = char(s[at] ^ 0xFF);
    write_file(path, s);
  }

  harness::TempDir tmp;
  std::string start, work, src;
  int last_exit = -1;
};

// The same over a clamd of the tests' own, which shows nothing of what it
// finds inside a file; the record of the engines probed goes into a cache
// directory of the test's own.
class ScanUnpackClamd : public ScanUnpack {
 protected:
  void SetUp() override {
    ScanUnpack::SetUp();
    env = {{"SCAN_EXE_CLAMD", clamd.local}, {"XDG_CACHE_HOME", tmp / "CACHE"}};
  }
  clamd_fixture::Clamd clamd;
  std::vector<std::pair<std::string, std::string>> env;
};

// How each kind of container is made, holding eicar.com.
struct Container {
  const char* name;
  std::string make;
};

std::vector<Container> containers() {
  std::string m = maker();
  // A program's start: 100,000 bytes that do not pack, the same on every run.
  std::string stub =
      "(printf 'MZ'; python3 -c 'import random, sys; random.seed(1); "
      "sys.stdout.buffer.write(random.randbytes(100000))') > stub && ";
  return {
      {"RAR4.RAR", m + " rar4 $OUT eicar.com=eicar.com"},
      {"RAR5.RAR", m + " rar5 $OUT eicar.com=eicar.com"},
      {"LZMA.ZIP", m + " zip-lzma $OUT eicar.com=eicar.com"},
      {"BZIP2.ZIP", m + " zip-bzip2 $OUT eicar.com=eicar.com"},
      {"XZ.ZIP", m + " zip-xz $OUT eicar.com=eicar.com"},
      {"ZSTD.ZIP", m + " zip-zstd $OUT eicar.com=eicar.com"},
      {"PPMD.ZIP", "7z a -bd -tzip -mm=PPMd $OUT eicar.com"},
      {"LZMA2.7Z", "7z a -bd $OUT eicar.com"},
      {"BZIP2.7Z", "7z a -bd -m0=BZip2 $OUT eicar.com"},
      {"DEFLATE.7Z", "7z a -bd -m0=Deflate $OUT eicar.com"},
      {"TAR.TXZ", "tar cJf $OUT eicar.com"},
      {"TAR.TZS", "tar cf - eicar.com | zstd -q > $OUT"},
      {"TAR.LZ4", "tar cf - eicar.com | lz4 -q > $OUT"},
      {"TAR.LZM", "tar cf - eicar.com | xz -q --format=lzma > $OUT"},
      {"PLAIN.ZST", "zstd -q -c eicar.com > $OUT"},
      {"LIB.A", "ar rc $OUT eicar.com"},
      // Self-extractors: a program, then the archive.
      {"SFXRAR.EXE", stub + m + " rar5 a eicar.com=eicar.com && cat stub a > $OUT; rm -f stub a"},
      {"SFX7Z.EXE", stub + "7z a -bd -m0=BZip2 a.7z eicar.com && cat stub a.7z > $OUT; rm -f stub a.7z"},
      {"SFXZIP.EXE", stub + m + " zip-lzma a eicar.com=eicar.com && cat stub a > $OUT; rm -f stub a"},
  };
}

// The member's name in the report: a plain stream is its file.
std::string eicar_in(const std::string& container) {
  return container == "PLAIN.ZST" ? container : container + "/eicar.com";
}

TEST_F(ScanUnpack, EveryContainerGivesAFindingAloneAndInsideAnArj) {
  std::vector<std::string> expected;
  for (const Container& c : containers()) {
    std::string path = work + "/" + c.name;
    make(path, c.make);
    ASSERT_TRUE(exists(path)) << c.name << " not made by: " << c.make;
    std::string arj = std::string(c.name) + ".ARJ";
    std::replace(arj.begin(), arj.end() - 4, '.', '_');
    wrap_in_arj(work + "/" + arj, path);
    expected.push_back(eicar_in(c.name) + ": " + kEicarName);
    expected.push_back(arj + "/" + eicar_in(c.name) + ": " + kEicarName);
  }
  // A RAR inside a RAR, and a RAR inside a ZIP inside an ARJ.
  make(src + "/inner.rar", maker() + " rar5 $OUT eicar.com=eicar.com");
  make(work + "/NEST.RAR", maker() + " rar4 $OUT inner.rar=inner.rar");
  make(src + "/mid.zip", "zip -q $OUT inner.rar");
  wrap_in_arj(work + "/DEEP.ARJ", src + "/mid.zip");
  expected.push_back(std::string("NEST.RAR/inner.rar/eicar.com: ") + kEicarName);
  expected.push_back(std::string("DEEP.ARJ/mid.zip/inner.rar/eicar.com: ") + kEicarName);
  std::sort(expected.begin(), expected.end());
  int files = int(expected.size());
  expected.push_back(summary(files, files, 0));

  EXPECT_EQ(scan_work(1), expected);
}

// Damaged, encrypted and unknown-method containers, each named as not
// examined in one scan with exit 2, and no finding from them.
void what_neither_can_open_is_not_examined(ScanUnpack& t, const std::vector<std::pair<std::string, std::string>>& env);

TEST_F(ScanUnpack, WhatNeitherCanOpenIsNotExamined) { what_neither_can_open_is_not_examined(*this, {}); }

void what_neither_can_open_is_not_examined(ScanUnpack& t, const std::vector<std::pair<std::string, std::string>>& env) {
  struct Case {
    const char* name;
    std::string make;
    std::size_t cut_to = 0;   // keep this many bytes
    std::size_t flip_at = 0;  // or flip the byte here
  };
  std::string m = maker();
  std::vector<Case> cases = {
      {"CUT5.RAR", m + " rar5 $OUT eicar.com=eicar.com", 60},
      {"CUT4.RAR", m + " rar4 $OUT eicar.com=eicar.com", 100},
      {"BADCRC.RAR", m + " rar5 $OUT eicar.com=eicar.com", 0, 30},
      {"CUT.7Z", "7z a -bd -m0=BZip2 $OUT eicar.com", 150},
      {"CUT.TZS", "tar cf - eicar.com | zstd -q > $OUT", 100},
      {"BADDATA.ZIP", m + " zip-lzma $OUT eicar.com=eicar.com", 0, 60},
      {"WAVPACK.ZIP", m + " zip-wavpack $OUT eicar.com=eicar.com"},
      {"SECRET.7Z", "7z a -bd -psecret -m0=BZip2 $OUT eicar.com"},
      {"SECRET.ZIP", "7z a -bd -tzip -psecret -mem=AES256 -mm=LZMA $OUT eicar.com"},
      // Marked encrypted, their bytes stored as they are: by the file
      // header's flag, and by an encryption record in the extra area alone.
      {"SECRET4.RAR", m + " rar4-enc $OUT eicar.com=eicar.com"},
      {"SECRET5.RAR", m + " rar5-enc $OUT eicar.com=eicar.com"},
      // A RAR 5 whose main header's size is broken; one whose only member
      // is a FIFO claiming data (a special file has none: no reader writes
      // it out).
      {"NOMAIN5.RAR", m + " rar5 $OUT eicar.com=eicar.com", 0, 12},
      {"FIFO5.RAR", m + " rar5-fifo $OUT eicar.com=eicar.com"},
      // A start header (its CRC right) that puts a 90 GB header after the file.
      {"HUGE.7Z", "7z a -bd -m0=BZip2 $OUT eicar.com && python3 -c \"import sys, struct, zlib; "
                  "b = bytearray(open(sys.argv[1], 'rb').read()); b[20:28] = struct.pack('<Q', 90 << 30); "
                  "b[8:12] = struct.pack('<I', zlib.crc32(bytes(b[12:32]))); open(sys.argv[1], 'wb').write(b)\" $OUT"},
  };
  for (const Case& c : cases) {
    std::string path = t.work + "/" + c.name;
    t.make(path, c.make);
    if (c.cut_to) t.cut(path, c.cut_to);
    if (c.flip_at) t.flip(path, c.flip_at);
  }
  // A damaged one inside an ARJ too.
  t.wrap_in_arj(t.work + "/OUTER.ARJ", t.work + "/CUT5.RAR");

  std::vector<std::string> lines = t.scan_work(2, env);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), summary(int(cases.size()) + 1, 0, int(cases.size()) + 1));
  std::vector<std::string> names = {"OUTER.ARJ/CUT5.RAR"};
  for (const Case& c : cases) names.push_back(c.name);
  for (const std::string& name : names) {
    bool seen = false;
    for (const std::string& l : lines)
      if (starts_with(l, name + ": not examined: ") || starts_with(l, name + "/eicar.com: not examined: "))
        seen = true;
    EXPECT_TRUE(seen) << name << " is not named as not examined in:\n" << ::testing::PrintToString(lines);
  }
  for (const std::string& l : lines) EXPECT_EQ(l.find(kEicarName), std::string::npos) << l;
}

// Through clamd each container gives a finding, alone and inside an ARJ
// archive (which clamd opens and the look after it goes through as in
// process; a finding of clamd's own names the file it was handed). Each in
// a scan of its own, so that the exit code is its own.
TEST_F(ScanUnpackClamd, EveryContainerGivesAFinding) {
  REQUIRE_CLAMD(clamd);
  auto scan_one = [&](const std::string& name) {
    std::vector<std::string> lines = scan_work(-1, env);
    SCOPED_TRACE(name + ":\n" + ::testing::PrintToString(lines));
    bool found = false;
    for (const std::string& l : lines)
      if (starts_with(l, name) && l.size() > std::strlen(kEicarName) &&
          l.compare(l.size() - std::strlen(kEicarName), std::string::npos, kEicarName) == 0)
        found = true;
    EXPECT_EQ(last_exit, 1);
    EXPECT_TRUE(found);
    sh("rm -rf " + work + " && mkdir " + work);
  };
  for (const Container& c : containers()) {
    std::string path = work + "/" + c.name;
    make(path, c.make);
    ASSERT_TRUE(exists(path)) << c.name << " not made by: " << c.make;
    sh("cp " + path + " " + src + "/");
    scan_one(c.name);
    std::string arj = std::string(c.name) + ".ARJ";
    std::replace(arj.begin(), arj.end() - 4, '.', '_');
    wrap_in_arj(work + "/" + arj, src + "/" + c.name);
    scan_one(arj);
  }
  // A RAR inside a RAR; a RAR inside a ZIP (as ARJ.EXE leaves it in the
  // work directory, and inside an ARJ); a RAR inside a tar inside a ZIP.
  make(src + "/inner.rar", maker() + " rar5 $OUT eicar.com=eicar.com");
  make(work + "/NEST.RAR", maker() + " rar4 $OUT inner.rar=inner.rar");
  scan_one("NEST.RAR/inner.rar/eicar.com");
  make(src + "/mid.zip", "zip -q $OUT inner.rar");
  sh("cp " + src + "/mid.zip " + work + "/MID.ZIP");
  scan_one("MID.ZIP/inner.rar/eicar.com");
  wrap_in_arj(work + "/DEEP.ARJ", src + "/mid.zip");
  scan_one("DEEP.ARJ/mid.zip/inner.rar/eicar.com");
  make(src + "/t.tar", "tar cf $OUT inner.rar");
  make(work + "/TAR.ZIP", "zip -q $OUT t.tar");
  scan_one("TAR.ZIP/t.tar/inner.rar/eicar.com");
}

TEST_F(ScanUnpackClamd, WhatNeitherCanOpenIsNotExamined) {
  REQUIRE_CLAMD(clamd);
  what_neither_can_open_is_not_examined(*this, env);
}

// What libarchive cannot decode goes to the reader for its kind: a 7z
// filter and a ZIP method (Shrink, of PKZIP 1.x) it lacks to 7zz, a RAR
// variant it rejects to unar (Debian has no RAR writer: the archive maker
// writes a valid RAR 5 declaring a 1 GB dictionary, which libarchive
// refuses), and a 7z with archive properties to 7zz. Skipped without those
// readers,
// and where libarchive reads one of these itself (nothing would reach the
// reader).
struct Gap {
  const char* name;
  std::string make;
};

// A 7z whose plain header begins with archive properties (one of three
// bytes), which 7-Zip reads and libarchive 3.6 misreads.
const char kWithArchiveProperties[] =
    "python3 -c \"import sys, struct, zlib; b = bytearray(open(sys.argv[1], 'rb').read()); "
    "o, n, c = struct.unpack_from('<QQI', b, 12); h = bytes([1, 2, 0x19, 3]) + b'abc' + bytes([0]) + b[33 + o:32 + o + n]; "
    "b = b[:32 + o] + h; struct.pack_into('<QQI', b, 12, o, len(h), zlib.crc32(h)); "
    "struct.pack_into('<I', b, 8, zlib.crc32(bytes(b[12:32]))); open(sys.argv[1], 'wb').write(b)\" $OUT";

std::vector<Gap> gaps_clean() {
  return {{"RISCV.7Z", "7zz a -bd -mf=RISCV $OUT clean.txt"},
          {"CLEAN1G.RAR", maker() + " rar5-1g $OUT clean.txt=clean.txt"},
          {"CLEAN.ZIP", maker() + " zip-shrink $OUT clean.txt=clean.txt"},
          {"PROPS.7Z", std::string("7zz a -bd -mhc=off $OUT clean.txt && ") + kWithArchiveProperties}};
}
std::vector<Gap> gaps_infected() {
  // A self-extractor: a program's start, then the 7z (a copy of it from
  // its start goes to the reader).
  std::string sfx = "(printf 'MZ'; head -c 100000 /dev/zero) > stub && 7zz a -bd -mf=ARM64 a.7z eicar.com && "
                    "cat stub a.7z > $OUT; rm -f stub a.7z";
  return {{"ARM64.7Z", "7zz a -bd -mf=ARM64 $OUT clean.txt eicar.com"},
          {"SFX64.EXE", sfx},
          {"DICT1G.RAR", maker() + " rar5-1g $OUT clean.txt=clean.txt eicar.com=eicar.com"},
          {"SHRUNK.ZIP", maker() + " zip-shrink $OUT clean.txt=clean.txt eicar.com=eicar.com"}};
}

// Why the readers' tests cannot run here; empty when they can. Makes the
// archives (`clean.txt` beside eicar.com) and checks that libarchive's own
// tool fails on each.
std::string readers_missing(ScanUnpack& t, const std::vector<Gap>& gaps) {
  for (const char* reader : {"/usr/bin/7zz", "/usr/bin/unar"})
    if (access(reader, X_OK) != 0) return std::string(reader) + " is not installed (packages 7zip and unar)";
  if (access("/usr/bin/bsdtar", X_OK) != 0) return "/usr/bin/bsdtar is not installed (package libarchive-tools)";
  write_file(t.src + "/clean.txt", "a plain text file\n");
  for (const Gap& g : gaps) {
    std::string path = t.src + "/" + g.name;
    t.make(path, g.make);
    if (!exists(path)) return std::string(g.name) + " was not made by: " + g.make;
    if (std::system(("bsdtar -xOf " + path + " >/dev/null 2>&1").c_str()) == 0)
      return std::string("libarchive on this machine reads ") + g.name + " itself";
  }
  return "";
}

void what_libarchive_cannot_decode_is_read_by_the_next_reader(ScanUnpack& t,
                                                            const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<Gap> all = gaps_clean();
  for (const Gap& g : gaps_infected()) all.push_back(g);
  std::string missing = readers_missing(t, all);
  if (!missing.empty()) GTEST_SKIP() << missing;
  // Clean ones are clean: everything examined.
  for (const Gap& g : gaps_clean()) sh("cp " + t.src + "/" + g.name + " " + t.work + "/");
  EXPECT_EQ(t.scan_work(0, env), std::vector<std::string>{summary(int(gaps_clean().size()), 0, 0)});
  // EICAR inside each is found, alone and inside an ARJ archive.
  std::vector<std::string> expected;
  for (const Gap& g : gaps_infected()) {
    std::string arj = std::string(g.name);
    std::replace(arj.begin(), arj.end(), '.', '_');
    sh("cp " + t.src + "/" + g.name + " " + t.work + "/");
    t.wrap_in_arj(t.work + "/" + arj + ".ARJ", t.src + "/" + g.name);
    expected.push_back(std::string(g.name) + "/eicar.com: " + kEicarName);
    expected.push_back(arj + ".ARJ/" + g.name + "/eicar.com: " + kEicarName);
  }
  std::sort(expected.begin(), expected.end());
  expected.push_back(summary(int(gaps_clean().size() + 2 * gaps_infected().size()), 8, 0));
  EXPECT_EQ(t.scan_work(1, env), expected);
}

TEST_F(ScanUnpack, WhatLibarchiveCannotDecodeIsReadByTheNextReader) {
  what_libarchive_cannot_decode_is_read_by_the_next_reader(*this, {});
}

TEST_F(ScanUnpackClamd, WhatLibarchiveCannotDecodeIsReadByTheNextReader) {
  REQUIRE_CLAMD(clamd);
  what_libarchive_cannot_decode_is_read_by_the_next_reader(*this, env);
}

// A damaged one of each kind stays not examined, with both readers' words;
// an encrypted one is never sent on; and the next reader keeps to the
// limits.
TEST_F(ScanUnpack, WhatTheNextReaderAlsoFailsOnIsNotExaminedWithBothReadersWords) {
  std::string missing = readers_missing(*this, gaps_clean());
  if (!missing.empty()) GTEST_SKIP() << missing;
  // A byte of the packed data (after the 32-byte start header of the 7z,
  // the 39-byte local header of the ZIP) and of the stored text flipped:
  // each reader's check of the member fails.
  sh("cp " + src + "/RISCV.7Z " + work + "/BADRISCV.7Z && cp " + src + "/CLEAN1G.RAR " + work + "/BAD1G.RAR && cp " +
     src + "/CLEAN.ZIP " + work + "/BADSHRINK.ZIP");
  flip(work + "/BADRISCV.7Z", 40);
  flip(work + "/BADSHRINK.ZIP", 41);
  std::string rar = read_file(work + "/BAD1G.RAR");
  std::size_t at = rar.find("a plain text");
  ASSERT_NE(at, std::string::npos);
  flip(work + "/BAD1G.RAR", at + 4);
  make(work + "/SECRET64.7Z", "7zz a -bd -mf=ARM64 -psecret $OUT eicar.com");
  // The member's size declared 40 bytes more than it has: the next reader
  // calls it OK, but writes less than it says.
  make(work + "/SHORT1G.RAR", maker() + " rar5-1g-overstated $OUT clean.txt=clean.txt");
  std::vector<std::string> lines = scan_work(2);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("BAD1G\\.RAR(/clean\\.txt)?: not examined: [a-z ]+ \\(.*"
                                                    "Declared dictionary size is not supported.*; unar: .+\\)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("BADRISCV\\.7Z(/clean\\.txt)?: not examined: [a-z ]+ \\(.*"
                                                    "codec ID.*; 7zz: .+\\)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("BADSHRINK\\.ZIP(/clean\\.txt)?: not examined: [a-z ]+ \\(.*"
                                                    "Unsupported ZIP compression method.*; 7zz: .+\\)")))
      << lines[2];
  EXPECT_EQ(lines[3], "SECRET64.7Z/eicar.com: not examined: encrypted member");
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("SHORT1G\\.RAR: not examined: cannot be unpacked \\(.*"
                                                    "Declared dictionary size is not supported.*; unar: it wrote 18 "
                                                    "of the 58 bytes it named\\)")))
      << lines[4];
  EXPECT_EQ(lines[5], summary(5, 0, 5));
}

TEST_F(ScanUnpack, TheNextReaderKeepsToTheLimits) {
  std::string missing = readers_missing(*this, {});
  if (!missing.empty()) GTEST_SKIP() << missing;
  write_file(src + "/small.txt", "a small member of twenty");
  // A member of 101 MiB; 10,001 members.
  make(work + "/BIG.7Z", "head -c 105906176 /dev/zero > z && 7zz a -bd -mf=ARM64 $OUT z; rm -f z");
  make(work + "/MANY.RAR", maker() + " rar5-1g $OUT --copies 10001 small.txt=small.txt");
  sh("mkdir " + tmp.path + "/TMP");
  std::vector<std::string> expected = {"BIG.7Z/z: not examined: beyond the unpacker's limits (MaxFileSize)",
                                       "MANY.RAR: not examined: beyond the unpacker's limits (MaxFiles)",
                                       summary(2, 0, 2)};
  EXPECT_EQ(scan_work(2, {{"TMPDIR", tmp.path + "/TMP"}}), expected);
  EXPECT_EQ(std::system(scan_world::nothing_left_in(tmp.path + "/TMP").c_str()), 0) << "temporary files left";
}

// Containers the engine opens that hold nothing it lacks stay clean, and
// the walk leaves no file behind in the temporary directory.
TEST_F(ScanUnpackClamd, OrdinaryContainersStayClean) {
  REQUIRE_CLAMD(clamd);
  write_file(src + "/a.txt", "plain text\n");
  make(work + "/A.ZIP", "zip -q $OUT a.txt");
  make(work + "/A.TGZ", "tar czf $OUT a.txt");
  make(work + "/A.TBZ", "tar cjf $OUT a.txt");
  sh("mkdir -p " + tmp.path + "/TMP");
  EXPECT_EQ(scan_work(0, {env[0], env[1], {"TMPDIR", tmp.path + "/TMP"}}), std::vector<std::string>{summary(3, 0, 0)});
  sh(scan_world::nothing_left_in(tmp.path + "/TMP"));
}

// Marker bytes inside a program or data file make no archive of it.
TEST_F(ScanUnpack, MarkerBytesAloneAreNoArchive) {
  std::string junk(3000, '\x90');
  write_file(work + "/PROG.EXE", "MZ" + junk + std::string("Rar!\x1a\x07\x00", 7) + junk + "7z\xbc\xaf\x27\x1c" + junk);
  write_file(work + "/DATA.BIN", junk + "PK\x05\x06" + junk);
  EXPECT_EQ(scan_work(0), std::vector<std::string>{summary(2, 0, 0)});
}

TEST_F(ScanUnpack, AReadErrorAfterAFindingKeepsTheFindingAndIsNotExamined) {
  write_file(src + "/big.txt", std::string(20000, 'x'));
  make(work + "/MID.RAR", maker() + " rar4 $OUT eicar.com=eicar.com big.txt=big.txt");
  cut(work + "/MID.RAR", 10000);
  std::vector<std::string> lines = scan_work(1);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string("MID.RAR/eicar.com: ") + kEicarName);
  EXPECT_TRUE(starts_with(lines[1], "MID.RAR/big.txt: not examined: read error (")) << lines[1];
  EXPECT_EQ(lines[2], summary(1, 1, 1));
}

// Bombs end as "not examined", within the engine's limits: 100 MiB a
// member, 400 MiB a file, 10000 members, 17 levels; nothing of them is left
// in the temporary directory.
struct Bomb {
  const char* name;
  const char* make;  // run in SRC; MAKER stands for the archive maker
  std::string line;
};

void PrintTo(const Bomb& b, std::ostream* os) { *os << b.name; }

// Makes the bomb in SRC, scans it with `env` and a temporary directory of
// its own, and checks the one line and that nothing is left there.
void bomb_is_not_examined(ScanUnpack& t, const Bomb& b, std::vector<std::pair<std::string, std::string>> env) {
  write_file(t.src + "/small.txt", "a small member of twenty");
  std::string cmd = b.make;
  for (std::size_t at; (at = cmd.find("MAKER")) != std::string::npos;) cmd.replace(at, 5, maker());
  t.make(t.work + "/" + b.name, cmd);
  sh("mkdir " + t.tmp.path + "/TMP");
  env.push_back({"TMPDIR", t.tmp.path + "/TMP"});
  EXPECT_EQ(t.scan_work(2, env), (std::vector<std::string>{b.line, summary(1, 0, 1)}));
  EXPECT_EQ(std::system(scan_world::nothing_left_in(t.tmp.path + "/TMP").c_str()), 0) << "temporary files left";
}

class ScanUnpackBomb : public ScanUnpack, public ::testing::WithParamInterface<Bomb> {};

TEST_P(ScanUnpackBomb, IsNotExaminedAndLeavesNothing) { bomb_is_not_examined(*this, GetParam(), {}); }

// Through clamd the walk keeps to the same limits.
class ScanUnpackBombClamd : public ScanUnpackClamd, public ::testing::WithParamInterface<Bomb> {};

TEST_P(ScanUnpackBombClamd, IsNotExaminedAndLeavesNothing) {
  REQUIRE_CLAMD(clamd);
  bomb_is_not_examined(*this, GetParam(), env);
}

std::string deepest_rar() {
  std::string s = "DEEP.RAR";
  for (int i = 0; i < 17; ++i) s += "/d";
  return s;
}

std::vector<Bomb> bombs() {
  return {
        Bomb{"BIG.ZST", "head -c 105906176 /dev/zero | zstd -q > $OUT",
             "BIG.ZST: not examined: beyond the unpacker's limits (MaxFileSize)"},
        Bomb{"MANY.RAR", "MAKER rar5 $OUT --copies 10001 small.txt=small.txt",
             "MANY.RAR: not examined: beyond the unpacker's limits (MaxFiles)"},
        Bomb{"SIZE.ZIP", "truncate -s 90M z && MAKER zip-xz $OUT --copies 5 z=z; rm -f z",
             "SIZE.ZIP/z.5: not examined: beyond the unpacker's limits (MaxScanSize)"},
        // 18 zstd streams, one inside the other; 18 RARs, one inside the other.
        Bomb{"DEEP.ZST", "cp eicar.com d && for i in $(seq 18); do zstd -q -c d > d2 && mv d2 d; done && mv d $OUT",
             "DEEP.ZST: not examined: beyond the unpacker's limits (MaxRecursion)"},
        Bomb{"DEEP.RAR", "MAKER rar5 $OUT --nest 17 d=eicar.com",
             deepest_rar() + ": not examined: beyond the unpacker's limits (MaxRecursion)"}};
}

std::string bomb_name(const ::testing::TestParamInfo<Bomb>& info) {
  std::string n = info.param.name;
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Limits, ScanUnpackBomb, ::testing::ValuesIn(bombs()), bomb_name);
// MANY.RAR's 10,001 members are one request each to clamd (about 40 s):
// the same limit is counted by the same unpacker as in process.
std::vector<Bomb> bombs_but_many() {
  std::vector<Bomb> all = bombs();
  all.erase(std::remove_if(all.begin(), all.end(), [](const Bomb& b) { return std::string(b.name) == "MANY.RAR"; }),
            all.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(Limits, ScanUnpackBombClamd, ::testing::ValuesIn(bombs_but_many()), bomb_name);

TEST_F(ScanUnpack, NoRoomToKeepAContainerIsNotExamined) {
  if (getuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  make(work + "/RAR5.RAR", maker() + " rar5 $OUT eicar.com=eicar.com");
  std::string full = tmp / "FULL";
  sh("mkdir -p " + full);
  std::string inner = "mount -t tmpfs -o size=64k tmpfs " + full + " && (dd if=/dev/zero of=" + full +
                      "/fill bs=4k 2>/dev/null; true) && TMPDIR=" + full + " exec \"$0\" \"$@\"";
  std::vector<std::string> lines = scan_work(2, {}, {"/usr/bin/unshare", "-m", "sh", "-c", inner});
  std::vector<std::string> expected = {
      "RAR5.RAR: not examined: cannot be kept for unpacking (No space left on device)",
      summary(1, 0, 1),
  };
  EXPECT_EQ(lines, expected);
}

// The engine's temporary files never name a finding; two runs over the
// same files give the same report.
TEST_F(ScanUnpack, NamesAreStableFromRunToRun) {
  if (!exists(std::string(kTestFiles) + "/clam.exe")) GTEST_SKIP() << kTestFiles << " missing (package clamav-testfiles)";
  sh(std::string("cp ") + kTestFiles + "/* " + work + "/");
  // Whole reports, the date and time and the engine's loading time masked.
  std::regex clock("Date: .*  Time: [0-9:]*|, loaded in [0-9.]+ s");
  std::vector<std::string> first = scan_work(1);
  std::string first_report = std::regex_replace(read_file(start + "/REPORT.VIR"), clock, "Date Time");
  scan_work(1);
  std::string second_report = std::regex_replace(read_file(start + "/REPORT.VIR"), clock, "Date Time");
  EXPECT_EQ(first_report, second_report);
  std::regex temporary("[0-9a-fA-F]{32}[^/ ]*\\.tmp");
  for (const std::string& l : first) EXPECT_FALSE(std::regex_search(l, temporary)) << l;
  // Members the engine has no name of its own for, by their place.
  EXPECT_NE(std::find(first.begin(), first.end(), "clam.exe.mbox.uu/[member 1]: ClamAV-Test-File.UNOFFICIAL"),
            first.end())
      << ::testing::PrintToString(first);
}

TEST_F(ScanUnpack, RecordedMemberPathsNameTheFindings) {
  auto record = [&](const std::string& file, const std::string& member) {
    return setxattr((work + "/" + file).c_str(), "user.telmox.member", member.data(), member.size(), 0) == 0;
  };
  write_file(work + "/SETUP.000", harness::eicar());
  if (!record("SETUP.000", "b/setup.exe"))
    GTEST_SKIP() << "the file system of " << work << " refuses user extended attributes (" << std::strerror(errno) << ")";
  write_file(work + "/eicar.com", harness::eicar());
  ASSERT_TRUE(record("eicar.com", "eicar.com"));
  make(work + "/OUTER.000", "zip -q $OUT eicar.com");
  ASSERT_TRUE(record("OUTER.000", "c/outer.zip"));
  write_file(work + "/ODD.COM", harness::eicar());
  ASSERT_TRUE(record("ODD.COM", "odd\nname\x1b[2J"));
  write_file(work + "/PLAIN.COM", harness::eicar());
  make(work + "/SETUP.001", maker() + " rar5 $OUT eicar.com=eicar.com");
  ASSERT_TRUE(record("SETUP.001", "d/setup.rar"));

  std::string e = std::string(": ") + kEicarName;
  std::vector<std::string> expected = {
      "ODD.COM (odd\\x0Aname\\x1B[2J)" + e,
      "OUTER.000 (c/outer.zip)/eicar.com" + e,
      "PLAIN.COM" + e,
      "SETUP.000 (b/setup.exe)" + e,
      "SETUP.001 (d/setup.rar)/eicar.com" + e,
      "eicar.com" + e,
      summary(6, 6, 0),
  };
  EXPECT_EQ(scan_work(1), expected);
}

// TELMOX with the real ARJ.EXE and SCAN.EXE over an ARJ archive that holds
// a RAR with EICAR inside: the viruses-found screen, the finding in the log.
TEST(ScanUnpackTelmox, ARarInsideAnArjShowsTheVirusesFoundScreen) {
  using namespace telmox_test;
  World w;
  for (const char* tool : {"ARJ.EXE", "SCAN.EXE"}) harness::copy_file(harness::bin_dir() + "/" + tool, w.tools + "/" + tool);
  w.settings("MEMCHECK:NO", "0");
  harness::TempDir src;
  write_file(src / "eicar.com", harness::eicar());
  sh("cd " + src.path + " && " + maker() + " rar5 game.rar eicar.com=eicar.com && arj a -y " + w.start +
     "/GAME.ARJ game.rar >/dev/null 2>&1");

  harness::Options o = w.options({"GAME"});
  o.env.push_back({"SCAN_EXE_DATABASE", bundled()});
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  // The tools' own output comes between the banner and the screen.
  std::string screen = viruses_found_screen(w.home_dos());
  EXPECT_TRUE(starts_with(r.console, kBanner)) << harness::escape(r.console);
  ASSERT_GE(r.console.size(), screen.size());
  EXPECT_EQ(r.console.substr(r.console.size() - screen.size()), screen) << harness::escape(r.console);
  EXPECT_NE(r.console.find(std::string("game.rar/eicar.com: ") + kEicarName), std::string::npos);
  std::string log = w.masked_log();
  EXPECT_NE(log.find(std::string("\r\ngame.rar/eicar.com: ") + kEicarName + "\r\n" + summary(2, 1, 0) + "\r\n"),
            std::string::npos)
      << harness::escape(log);
}

}  // namespace
